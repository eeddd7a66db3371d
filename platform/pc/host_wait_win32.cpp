// The Windows sleep of the host wait: one WaitForMultipleObjects() over the sources' handles,
// the signal module's wake-up event and a waitable timer for the earliest timed source, and
// the monotonic clock from the performance counter.
//
// The wait returns the first signalled handle only; the others are asked once more without
// waiting, so that two lines ready at once are both served by one wait. The timer asks for
// high resolution where the host has it: at the default grain (about 16 ms) a 9600-baud line
// that waits for each character would crawl.
#include "platform/pc/host_signal.h"
#include "platform/pc/host_wait_internal.h"

#include <io.h>
#include <windows.h>

#include <vector>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace pc {

namespace {

constexpr std::size_t max_sources = MAXIMUM_WAIT_OBJECTS - 2;  // less the wake-up and timer

// Kept from wait to wait: a wait allocates nothing.
std::vector<HANDLE> handles;
std::vector<wait_detail::Source*> owners;  // the source of each of the first entries

HANDLE timer = nullptr;
bool timer_tried = false;

HANDLE wait_timer() {
    if (!timer_tried) {
        timer_tried = true;
        timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                       TIMER_ALL_ACCESS);
        if (!timer) timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    }
    return timer;
}

bool signalled_now(HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

}  // namespace

WaitId add_wait_handle(void* handle, std::function<void()> on_ready) {
    auto s = std::make_unique<wait_detail::Source>();
    s->kind = wait_detail::Source::Kind::handle;
    s->handle = handle;
    s->on_ready = [run = std::move(on_ready)](short) { run(); };
    return wait_detail::add_source(std::move(s));
}

void wait_detail::host_sleep(const std::vector<Source*>& waited, std::int64_t timeout,
                             std::vector<std::pair<Source*, short>>& ready) {
    handles.clear();
    owners.clear();
    for (Source* s : waited) {
        if (handles.size() >= max_sources) break;
        HANDLE h =
            s->kind == Source::Kind::handle ? HANDLE(s->handle) : HANDLE(_get_osfhandle(s->fd));
        if (h == nullptr || h == INVALID_HANDLE_VALUE) continue;
        handles.push_back(h);
        owners.push_back(s);
    }
    const std::size_t source_handles = handles.size();
    HANDLE wake = HANDLE(signal_wake_handle());
    if (wake) handles.push_back(wake);

    DWORD ms = INFINITE;
    HANDLE armed = nullptr;
    if (timeout == 0) {
        ms = 0;
    } else if (timeout > 0) {
        if (HANDLE t = wait_timer()) {
            LARGE_INTEGER due;
            due.QuadPart = -((timeout + 99) / 100);  // relative, in 100 ns, never early
            if (SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE)) {
                armed = t;
                handles.push_back(t);
            }
        }
        if (!armed) {
            const std::int64_t whole = (timeout + 999999) / 1000000;
            ms = whole >= std::int64_t(INFINITE) ? INFINITE - 1 : DWORD(whole);
        }
    }
    // A descriptor without a handle leaves nothing to wait for: never hang on nothing.
    if (handles.empty() && ms == INFINITE) return;

    DWORD r = handles.empty()
                  ? (Sleep(ms), WAIT_TIMEOUT)
                  : WaitForMultipleObjects(DWORD(handles.size()), handles.data(), FALSE, ms);
    std::size_t first = handles.size();
    if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + handles.size()) first = r - WAIT_OBJECT_0;
    for (std::size_t i = 0; i < source_handles; ++i)
        if (i == first || (first < handles.size() && signalled_now(handles[i])))
            ready.emplace_back(owners[i], short(1));
    if (wake && (first == source_handles || signalled_now(wake))) signal_wake_drain();
    if (armed) {
        CancelWaitableTimer(armed);
        signalled_now(armed);  // an expiry not seen by this wait must not end the next one
    }
}

std::int64_t monotonic_ns() {
    static const std::int64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return std::int64_t(f.QuadPart);
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    const std::int64_t n = c.QuadPart;
    // In two steps: counter * 10^9 would overflow after a few weeks at 10 MHz.
    return n / frequency * 1000000000 + n % frequency * 1000000000 / frequency;
}

}  // namespace pc

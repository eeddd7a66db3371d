// The Windows sleep of the host wait: one WaitForMultipleObjects() over the signal module's
// wake-up event, the sources' handles and a waitable timer for the earliest timed source, and
// the monotonic clock from the performance counter.
//
// Every call on a handle is a call into the host (under Wine, a round trip to its server), and
// a 9600-baud line wakes the program hundreds of times a second: after a wake-up only the
// handle that the wait reported is served. None waits long behind another: the next wait
// lists the sources from the one after the source served last, and the wait reports the
// first signalled handle of its list. The wake-up comes first, so that an ending signal is
// taken up at once. The timer is set only when the time it is to ring changes: one set for
// the same time is still running, or has rung and stays signalled until a wait takes it. It
// asks for high resolution where the host has it: at the default grain (about 16 ms) a
// 9600-baud line that waits for each character would crawl.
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
// Waits shorter than this ring on the high-resolution timer; longer ones end by the wait's
// own time-out in whole milliseconds, rounded up.
constexpr std::int64_t precise_below_ns = 20'000'000;

// Kept from wait to wait: a wait allocates nothing.
std::vector<HANDLE> handles;
std::vector<wait_detail::Source*> owners;  // the source of each handle after the wake-up
WaitId served_last = 0;                    // the next wait lists the sources after it first

HANDLE timer = nullptr;
bool timer_tried = false;
std::int64_t timer_due = -1;  // when the timer set last rings; -1: not set, or taken

HANDLE wait_timer() {
    if (!timer_tried) {
        timer_tried = true;
        timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                       TIMER_ALL_ACCESS);
        if (!timer) timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    }
    return timer;
}

// The handle a source waits on, or nullptr when it has none.
HANDLE handle_of(const wait_detail::Source* s) {
    const HANDLE h = s->kind == wait_detail::Source::Kind::handle ? HANDLE(s->handle)
                                                                  : HANDLE(_get_osfhandle(s->fd));
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

}  // namespace

WaitId add_wait_handle(void* handle, std::function<void()> on_ready) {
    auto s = std::make_unique<wait_detail::Source>();
    s->kind = wait_detail::Source::Kind::handle;
    s->handle = handle;
    s->on_ready = [run = std::move(on_ready)](short) { run(); };
    return wait_detail::add_source(std::move(s));
}

void wait_detail::host_sleep(const std::vector<Source*>& waited, std::int64_t timeout,
                             std::int64_t due, std::vector<std::pair<Source*, short>>& ready) {
    handles.clear();
    owners.clear();
    HANDLE wake = HANDLE(signal_wake_handle());
    if (wake) handles.push_back(wake);
    const std::size_t first_source = handles.size();
    // The sources after the one served last, then the rest: the sources are in the order of
    // their ids.
    std::size_t start = 0;
    while (start < waited.size() && waited[start]->id <= served_last) ++start;
    for (std::size_t k = 0; k < waited.size() && owners.size() < max_sources; ++k) {
        Source* s = waited[(start + k) % waited.size()];
        if (HANDLE h = handle_of(s)) {
            handles.push_back(h);
            owners.push_back(s);
        }
    }

    DWORD ms = INFINITE;
    HANDLE armed = nullptr;
    if (timeout == 0) {
        ms = 0;
    } else if (timeout > 0) {
        // A wait of the timer tick's length is served by the wait's own time-out, which
        // costs no call of its own; the host's grain (about 16 ms) matters only below that.
        HANDLE t = timeout < precise_below_ns ? wait_timer() : nullptr;
        if (t) {
            bool set = timer_due >= 0 && timer_due == due;
            if (!set) {
                LARGE_INTEGER at;
                at.QuadPart = -((timeout + 99) / 100);  // relative, in 100 ns, never early
                set = SetWaitableTimer(t, &at, 0, nullptr, nullptr, FALSE) != 0;
                timer_due = set ? due : -1;
            }
            if (set) {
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

    const DWORD r = handles.empty()
                        ? (Sleep(ms), WAIT_TIMEOUT)
                        : WaitForMultipleObjects(DWORD(handles.size()), handles.data(), FALSE, ms);
    if (r < WAIT_OBJECT_0 || r >= WAIT_OBJECT_0 + handles.size()) return;  // the time is up
    const std::size_t i = r - WAIT_OBJECT_0;
    if (handles[i] == wake && wake != nullptr) {
        signal_wake_drain();
    } else if (armed != nullptr && handles[i] == armed) {
        timer_due = -1;  // taken: the next time is set anew
    } else if (i >= first_source && i - first_source < owners.size()) {
        Source* s = owners[i - first_source];
        ready.emplace_back(s, short(1));
        served_last = s->id;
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

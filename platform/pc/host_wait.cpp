// Default idle routine: the registered sources, and one sleep over every waitable source
// bounded by the earliest timed source. The sleep itself is the host's (host_wait_posix.cpp:
// one ppoll(); host_wait_win32.cpp: one WaitForMultipleObjects()).
//
// The sources live in heap cells of their own, so that a routine keeps its place while it
// runs even when it adds sources. Removal while routines run only marks the cell; cells are
// freed when no wait is under way. The lists of what is waited on and what is ready are kept
// from wait to wait, one set per nesting depth (a routine may itself wait). The host's sleep
// also watches the signal module's wake-up, so that a signal that asks the program to end
// cuts a wait short; the program is ended from here, before and after each sleep.
#include "platform/pc/host_wait.h"

#include "platform/pc/host_signal.h"
#include "platform/pc/host_wait_internal.h"

#include <deque>
#include <memory>
#include <vector>

namespace pc {

using wait_detail::Source;

namespace {

std::vector<std::unique_ptr<Source>> sources;
WaitId next_id = 1;
int depth = 0;             // waits under way (a routine may wait again)
bool removed_any = false;  // cells marked removed, to be freed

// What one wait looks at: reused by the next wait at the same depth.
struct Round {
    std::vector<Source*> waited;  // fd and handle sources handed to the host's sleep
    std::vector<std::pair<Source*, short>> ready;
    std::vector<Source*> due;
};
std::deque<Round> rounds;  // a deque: a nested wait adding a round moves no other

void free_removed() {
    if (depth != 0 || !removed_any) return;
    std::erase_if(sources, [](const std::unique_ptr<Source>& s) { return s->removed; });
    removed_any = false;
}

struct DepthGuard {
    DepthGuard() { ++depth; }
    ~DepthGuard() {
        --depth;
        free_removed();
    }
};

}  // namespace

WaitId wait_detail::add_source(std::unique_ptr<Source> s) {
    WaitId id = s->id = next_id++;
    sources.push_back(std::move(s));
    return id;
}

WaitId add_wait_fd(int fd, short events, std::function<void(short)> on_ready) {
    auto s = std::make_unique<Source>();
    s->kind = Source::Kind::fd;
    s->fd = fd;
    s->events = events;
    s->on_ready = std::move(on_ready);
    return wait_detail::add_source(std::move(s));
}

WaitId add_wait_timer(std::function<std::int64_t()> due, std::function<void()> on_due) {
    auto s = std::make_unique<Source>();
    s->kind = Source::Kind::timer;
    s->due = std::move(due);
    s->run = std::move(on_due);
    return wait_detail::add_source(std::move(s));
}

WaitId add_wait_prepare(std::function<void()> before) {
    auto s = std::make_unique<Source>();
    s->kind = Source::Kind::prepare;
    s->run = std::move(before);
    return wait_detail::add_source(std::move(s));
}

void remove_wait(WaitId id) {
    for (auto& s : sources)
        if (s->id == id) {
            s->removed = true;
            removed_any = true;
        }
    free_removed();
}

void set_wait_events(WaitId id, short events) {
    for (auto& s : sources)
        if (s->id == id && s->kind == Source::Kind::fd) s->events = events;
}

void clear_waits() {
    for (auto& s : sources) s->removed = true;
    removed_any = !sources.empty();
    free_removed();
}

void host_wait(int max_ms) {
    signal_safe_point();
    DepthGuard guard;
    if (rounds.size() < std::size_t(depth)) rounds.emplace_back();
    Round& round = rounds[std::size_t(depth - 1)];

    // By index: a prepare routine may add sources (and so move the cells' pointers).
    for (std::size_t i = 0; i < sources.size(); ++i) {
        Source* s = sources[i].get();
        if (s->kind == Source::Kind::prepare && !s->removed) s->run();
    }

    std::int64_t now = monotonic_ns();
    std::int64_t earliest = -1;
    round.waited.clear();
    for (const auto& s : sources) {
        if (s->removed) continue;
        if (s->kind == Source::Kind::fd || s->kind == Source::Kind::handle) {
            round.waited.push_back(s.get());
        } else if (s->kind == Source::Kind::timer) {
            std::int64_t d = s->due();
            if (d >= 0 && (earliest < 0 || d < earliest)) earliest = d;
        }
    }
    std::int64_t timeout = max_ms < 0 ? -1 : std::int64_t(max_ms) * 1000000;
    std::int64_t due = timeout < 0 ? -1 : now + timeout;
    if (earliest >= 0) {
        std::int64_t ns = earliest <= now ? 0 : earliest - now;
        if (timeout < 0 || ns < timeout) {
            timeout = ns;
            due = earliest;
        }
    }
    if (round.waited.empty() && timeout < 0) return;

    // What is ready and what is due is decided before any routine runs; routines that
    // remove a source are seen through its mark.
    round.ready.clear();
    round.due.clear();
    wait_detail::host_sleep(round.waited, timeout, due, round.ready);
    signal_safe_point();
    now = monotonic_ns();
    for (const auto& s : sources) {
        if (s->removed || s->kind != Source::Kind::timer) continue;
        std::int64_t d = s->due();
        if (d >= 0 && d <= now) round.due.push_back(s.get());
    }
    // By index: a routine may wait again, which uses another round, never this one.
    for (std::size_t i = 0; i < round.ready.size(); ++i) {
        auto [s, revents] = round.ready[i];
        if (!s->removed) s->on_ready(revents);
    }
    for (std::size_t i = 0; i < round.due.size(); ++i)
        if (!round.due[i]->removed) round.due[i]->run();
}

}  // namespace pc

// Default idle routine: one poll() over every registered descriptor, bounded by the earliest
// timed source.
//
// The sources live in heap cells of their own, so that a routine keeps its place while it
// runs even when it adds sources. Removal while routines run only marks the cell; cells are
// freed when no wait is under way. The poll table and the lists of what is ready are kept
// from wait to wait, one set per nesting depth (a routine may itself wait). The signal
// module's wake-up pipe is polled beside the sources, so that a signal that asks the program
// to end cuts a wait short; the program is ended from here, before and after each sleep.
#include "platform/pc/host_wait.h"

#include "platform/pc/host_signal.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <vector>

namespace pc {
namespace {

struct Source {
    enum class Kind { fd, timer, prepare };
    Kind kind = Kind::fd;
    WaitId id = 0;
    int fd = -1;
    short events = 0;
    std::function<void(short)> on_ready;
    std::function<std::int64_t()> due;
    std::function<void()> run;  // on_due of a timer, the routine of a prepare source
    bool removed = false;
};

std::vector<std::unique_ptr<Source>> sources;
WaitId next_id = 1;
int depth = 0;             // waits under way (a routine may wait again)
bool removed_any = false;  // cells marked removed, to be freed

// What one wait looks at: reused by the next wait at the same depth.
struct Round {
    std::vector<pollfd> fds;
    std::vector<Source*> polled;  // the source of each entry of fds
    std::vector<std::pair<Source*, short>> ready;
    std::vector<Source*> due;
};
std::deque<Round> rounds;  // a deque: a nested wait adding a round moves no other

WaitId add(std::unique_ptr<Source> s) {
    WaitId id = s->id = next_id++;
    sources.push_back(std::move(s));
    return id;
}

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

WaitId add_wait_fd(int fd, short events, std::function<void(short)> on_ready) {
    auto s = std::make_unique<Source>();
    s->kind = Source::Kind::fd;
    s->fd = fd;
    s->events = events;
    s->on_ready = std::move(on_ready);
    return add(std::move(s));
}

WaitId add_wait_timer(std::function<std::int64_t()> due, std::function<void()> on_due) {
    auto s = std::make_unique<Source>();
    s->kind = Source::Kind::timer;
    s->due = std::move(due);
    s->run = std::move(on_due);
    return add(std::move(s));
}

WaitId add_wait_prepare(std::function<void()> before) {
    auto s = std::make_unique<Source>();
    s->kind = Source::Kind::prepare;
    s->run = std::move(before);
    return add(std::move(s));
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

std::int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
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
    round.fds.clear();
    round.polled.clear();
    for (const auto& s : sources) {
        if (s->removed) continue;
        if (s->kind == Source::Kind::fd) {
            round.fds.push_back({s->fd, s->events, 0});
            round.polled.push_back(s.get());
        } else if (s->kind == Source::Kind::timer) {
            std::int64_t d = s->due();
            if (d >= 0 && (earliest < 0 || d < earliest)) earliest = d;
        }
    }
    std::int64_t timeout = max_ms < 0 ? -1 : std::int64_t(max_ms) * 1000000;
    if (earliest >= 0) {
        std::int64_t ns = earliest <= now ? 0 : earliest - now;
        if (timeout < 0 || ns < timeout) timeout = ns;
    }
    if (round.fds.empty() && timeout < 0) return;
    const std::size_t source_fds = round.fds.size();
    if (signal_wake_fd() >= 0) round.fds.push_back({signal_wake_fd(), POLLIN, 0});

    const timespec limit{time_t(timeout / 1000000000), long(timeout % 1000000000)};
    int n;
    do {
        n = ppoll(round.fds.data(), nfds_t(round.fds.size()), timeout < 0 ? nullptr : &limit,
                  nullptr);
    } while (n < 0 && errno == EINTR);

    // What is ready and what is due is decided before any routine runs; routines that
    // remove a source are seen through its mark.
    round.ready.clear();
    round.due.clear();
    for (std::size_t i = 0; n > 0 && i < source_fds; ++i)
        if (round.fds[i].revents != 0)
            round.ready.emplace_back(round.polled[i], round.fds[i].revents);
    if (n > 0 && round.fds.size() > source_fds && round.fds[source_fds].revents != 0)
        signal_wake_drain();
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

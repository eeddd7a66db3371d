// Default idle routine: one poll() over every registered descriptor, bounded by the earliest
// timed source.
#include "platform/pc/host_wait.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <vector>

namespace pc {
namespace {

struct FdSource {
    WaitId id;
    int fd;
    short events;
    std::function<void(short)> on_ready;
};
struct TimerSource {
    WaitId id;
    std::function<std::int64_t()> due;
    std::function<void()> on_due;
};

std::vector<FdSource> fd_sources;
std::vector<TimerSource> timer_sources;
WaitId next_id = 1;

}  // namespace

WaitId add_wait_fd(int fd, short events, std::function<void(short)> on_ready) {
    fd_sources.push_back({next_id, fd, events, std::move(on_ready)});
    return next_id++;
}

WaitId add_wait_timer(std::function<std::int64_t()> due, std::function<void()> on_due) {
    timer_sources.push_back({next_id, std::move(due), std::move(on_due)});
    return next_id++;
}

void remove_wait(WaitId id) {
    std::erase_if(fd_sources, [id](const FdSource& s) { return s.id == id; });
    std::erase_if(timer_sources, [id](const TimerSource& s) { return s.id == id; });
}

void clear_waits() {
    fd_sources.clear();
    timer_sources.clear();
}

std::int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void host_wait(int max_ms) {
    std::int64_t now = monotonic_ns();
    std::int64_t earliest = -1;
    for (const auto& t : timer_sources) {
        std::int64_t d = t.due();
        if (d >= 0 && (earliest < 0 || d < earliest)) earliest = d;
    }
    int timeout = max_ms;
    if (earliest >= 0) {
        std::int64_t ms = earliest <= now ? 0 : (earliest - now + 999999) / 1000000;
        if (timeout < 0 || ms < timeout) timeout = int(ms);
    }
    if (fd_sources.empty() && timeout < 0) return;

    std::vector<pollfd> fds;
    fds.reserve(fd_sources.size());
    for (const auto& s : fd_sources) fds.push_back({s.fd, s.events, 0});
    int n;
    do {
        n = poll(fds.data(), nfds_t(fds.size()), timeout);
    } while (n < 0 && errno == EINTR);

    // Copy the routines first: a routine may add or remove sources.
    std::vector<std::pair<std::function<void(short)>, short>> ready;
    for (std::size_t i = 0; n > 0 && i < fds.size(); ++i)
        if (fds[i].revents != 0) ready.emplace_back(fd_sources[i].on_ready, fds[i].revents);
    std::vector<std::function<void()>> due;
    now = monotonic_ns();
    for (const auto& t : timer_sources) {
        std::int64_t d = t.due();
        if (d >= 0 && d <= now) due.push_back(t.on_due);
    }
    for (auto& [fn, rev] : ready) fn(rev);
    for (auto& fn : due) fn();
}

}  // namespace pc

// The POSIX sleep of the host wait: one ppoll() over the sources' descriptors and the signal
// module's wake-up pipe, and the monotonic clock.
#include "platform/pc/host_signal.h"
#include "platform/pc/host_wait_internal.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <vector>

namespace pc {

namespace {
std::vector<pollfd> fds;  // kept from wait to wait: a wait allocates nothing
}  // namespace

void wait_detail::host_sleep(const std::vector<Source*>& waited, std::int64_t timeout, std::int64_t,
                             std::vector<std::pair<Source*, short>>& ready) {
    fds.clear();
    for (Source* s : waited)
        if (s->kind == Source::Kind::fd) fds.push_back({s->fd, s->events, 0});
    const std::size_t source_fds = fds.size();
    if (signal_wake_fd() >= 0) fds.push_back({signal_wake_fd(), POLLIN, 0});

    const timespec limit{time_t(timeout / 1000000000), long(timeout % 1000000000)};
    int n;
    do {
        n = ppoll(fds.data(), nfds_t(fds.size()), timeout < 0 ? nullptr : &limit, nullptr);
    } while (n < 0 && errno == EINTR);

    // The descriptors are in the order of the fd sources of `waited`.
    std::size_t i = 0;
    for (Source* s : waited) {
        if (s->kind != Source::Kind::fd) continue;
        if (n > 0 && fds[i].revents != 0) ready.emplace_back(s, fds[i].revents);
        ++i;
    }
    if (n > 0 && fds.size() > source_fds && fds[source_fds].revents != 0) signal_wake_drain();
}

std::int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace pc

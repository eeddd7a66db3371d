// What the shared half of the host wait (host_wait.cpp) and each host's sleep
// (host_wait_posix.cpp, host_wait_win32.cpp) hold in common: the registered sources and the
// one call that sleeps.
#pragma once

#include "platform/pc/host_wait.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace pc::wait_detail {

struct Source {
    enum class Kind { fd, handle, timer, prepare };
    Kind kind = Kind::fd;
    WaitId id = 0;
    int fd = -1;                          // Kind::fd
    short events = 0;                     // Kind::fd
    void* handle = nullptr;               // Kind::handle (a Win32 waitable handle)
    std::function<void(short)> on_ready;  // fd and handle sources (0 for a handle)
    std::function<std::int64_t()> due;
    std::function<void()> run;  // on_due of a timer, the routine of a prepare source
    bool removed = false;
};

// Adds a source to the registry and gives it its id.
WaitId add_source(std::unique_ptr<Source> s);

// Sleeps until one of `waited` (fd and handle sources, none removed) is ready, a signal
// has been recorded, or `timeout_ns` nanoseconds have passed (-1: no limit), then appends
// ready sources with what they report to `ready` (POSIX: every one; Windows: the one the
// host reported). `due_ns` is the monotonic time at which the timeout ends (-1: none), so
// that a host timer already set for it need not be set again. It runs no routine, so the
// host's scratch table, kept from wait to wait, serves every nesting depth.
void host_sleep(const std::vector<Source*>& waited, std::int64_t timeout_ns, std::int64_t due_ns,
                std::vector<std::pair<Source*, short>>& ready);

}  // namespace pc::wait_detail

// A counting relay between the dump tool and the handheld simulator: the tool gets a
// pseudo-terminal of the relay's own, the relay opens the simulator's device at the line
// rate and copies bytes both ways on a thread of its own, recording when each chunk passed,
// so that the bytes on the line within any stretch of time can be counted afterwards.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/child.h"

namespace runner {

using test_common::now_s;

class Relay {
public:
    // `far_device` is the simulator's device; `rate` the line rate it is set to.
    bool open(const std::string& far_device, speed_t rate, std::string& error) {
        near_master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (near_master_ < 0 || grantpt(near_master_) != 0 || unlockpt(near_master_) != 0) {
            error = "no pseudo-terminal";
            return false;
        }
        near_device_ = ptsname(near_master_);
        // Held open so that the master never reads a hang-up before the tool opens it.
        near_slave_ = ::open(near_device_.c_str(), O_RDWR | O_NOCTTY);
        far_ = ::open(far_device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (near_slave_ < 0 || far_ < 0) {
            error = "cannot open " + far_device;
            return false;
        }
        for (int fd : {near_slave_, far_}) {
            termios t{};
            tcgetattr(fd, &t);
            cfmakeraw(&t);
            cfsetispeed(&t, rate);
            cfsetospeed(&t, rate);
            tcsetattr(fd, TCSANOW, &t);
        }
        thread_ = std::thread([this] { run(); });
        return true;
    }
    ~Relay() { stop(); }

    const std::string& device() const { return near_device_; }

    void stop() {
        if (thread_.joinable()) {
            stop_ = true;
            thread_.join();
        }
        for (int* fd : {&near_master_, &near_slave_, &far_})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }

    // Bytes that passed in each direction between two monotonic times.
    void count(double from, double to, std::uint64_t& to_far, std::uint64_t& to_near) const {
        std::lock_guard<std::mutex> lock(mutex_);
        to_far = to_near = 0;
        for (const Chunk& c : chunks_)
            if (c.time >= from && c.time <= to) (c.to_far ? to_far : to_near) += c.bytes;
    }
    void totals(std::uint64_t& to_far, std::uint64_t& to_near) const {
        count(0, 1e300, to_far, to_near);
    }

private:
    struct Chunk {
        double time;
        std::uint32_t bytes;
        bool to_far;
    };

    void run() {
        std::vector<std::uint8_t> pending[2];  // [0] towards far, [1] towards near
        int from_fd[2] = {near_master_, far_};
        int to_fd[2] = {far_, near_master_};
        while (!stop_) {
            pollfd p[2];
            for (int d = 0; d < 2; ++d) {
                p[d].fd = from_fd[d];
                p[d].events = POLLIN;
                p[d].revents = 0;
            }
            // Write interest goes on the same descriptors: near_master_ is from 0 / to 1.
            if (!pending[1].empty()) p[0].events |= POLLOUT;
            if (!pending[0].empty()) p[1].events |= POLLOUT;
            int r = poll(p, 2, 20);
            if (r < 0 && errno != EINTR) break;
            for (int d = 0; d < 2; ++d) {
                if (p[d].revents & POLLIN) {
                    std::uint8_t buf[4096];
                    ssize_t n = ::read(from_fd[d], buf, sizeof buf);
                    if (n > 0) {
                        pending[d].insert(pending[d].end(), buf, buf + n);
                        std::lock_guard<std::mutex> lock(mutex_);
                        chunks_.push_back({now_s(), std::uint32_t(n), d == 0});
                    }
                }
            }
            for (int d = 0; d < 2; ++d) {
                if (pending[d].empty()) continue;
                ssize_t n = ::write(to_fd[d], pending[d].data(), pending[d].size());
                if (n > 0) pending[d].erase(pending[d].begin(), pending[d].begin() + n);
            }
            if (r == 0) continue;
        }
    }

    int near_master_ = -1, near_slave_ = -1, far_ = -1;
    std::string near_device_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<Chunk> chunks_;
};

}  // namespace runner

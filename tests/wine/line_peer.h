// The other end of Wine's COM1 for a restore: a pseudo-terminal of the test's, raw at 9600
// baud, that collects what the pack writer sends and answers with one byte once the whole
// image is there (the byte the pack writer ends with). Shared by the restore tests of the
// Windows host and of the window.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace wine_e2e {

// The other end of COM1: collects what arrives and, once it has the whole image, answers with
// one byte. Every wait is bounded.
class LinePeer {
public:
    LinePeer() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        char name[128];
        if (ptsname_r(master_, name, sizeof name) != 0) return;
        device_ = name;
        // Held open so that the line stays up between DOSBox's opening and closing of it.
        slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios raw{};
        if (slave_ < 0 || tcgetattr(slave_, &raw) != 0) return;
        cfmakeraw(&raw);
        cfsetispeed(&raw, B9600);
        cfsetospeed(&raw, B9600);
        tcsetattr(slave_, TCSANOW, &raw);
    }
    ~LinePeer() {
        ended_ = true;
        if (thread_.joinable()) thread_.join();
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }
    bool ready() const { return slave_ >= 0; }
    const std::string& device() const { return device_; }

    void serve(std::size_t expected, unsigned char answer) {
        thread_ = std::thread([this, expected, answer] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (received_.size() < expected && !ended_ &&
                   std::chrono::steady_clock::now() < deadline) {
                pollfd p{master_, POLLIN, 0};
                if (poll(&p, 1, 200) <= 0 || (p.revents & POLLIN) == 0) continue;
                char buffer[512];
                const ssize_t n = read(master_, buffer, sizeof buffer);
                if (n > 0) received_.append(buffer, static_cast<std::size_t>(n));
            }
            if (received_.size() >= expected) {
                ssize_t ignored = write(master_, &answer, 1);
                (void)ignored;
            }
        });
    }
    // What arrived; call once the run has ended: nothing more will come.
    std::string received() {
        ended_ = true;
        if (thread_.joinable()) thread_.join();
        return received_;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string device_;
    std::atomic<bool> ended_{false};
    std::thread thread_;
    std::string received_;
};

}  // namespace wine_e2e

// The other end of a serial line for tests of DOS programs in DOSBox: a pseudo-terminal whose
// slave DOSBox opens as COM1; a thread collects what the program sends and, once it has the
// expected number of bytes, answers with one byte.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include <QByteArray>
#include <QString>

namespace platform_win_test {

class SerialPeer {
 public:
  SerialPeer() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) return;
    slaveName_ = QString::fromLocal8Bit(name);
    // Held open so that the line stays up between DOSBox's opening and closing of it.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (slave_ >= 0 && ::tcgetattr(slave_, &raw) == 0) {
      ::cfmakeraw(&raw);
      ::tcsetattr(slave_, TCSANOW, &raw);
    }
  }
  ~SerialPeer() {
    if (thread_.joinable()) thread_.join();
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  bool Ready() const { return slave_ >= 0; }
  const QString& Device() const { return slaveName_; }

  // Collects `expected` bytes, then sends `reply` (nothing when it is empty); gives up after
  // a generous deadline so that a broken run ends the test instead of hanging it.
  void Serve(int expected, std::optional<unsigned char> reply) {
    thread_ = std::thread([this, expected, reply] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (received_.size() < expected && std::chrono::steady_clock::now() < deadline) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0 || (p.revents & POLLIN) == 0) continue;
        char buffer[512];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) received_.append(buffer, static_cast<qsizetype>(n));
      }
      if (reply) {
        const char byte = static_cast<char>(*reply);
        ssize_t ignored = ::write(master_, &byte, 1);
        (void)ignored;
      }
    });
  }
  // What the program sent; call once the program has ended.
  QByteArray Received() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  QString slaveName_;
  std::thread thread_;
  QByteArray received_;
};

}  // namespace platform_win_test

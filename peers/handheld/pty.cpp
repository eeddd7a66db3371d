// The simulator's pseudo-terminal end of the line (pty.h).
#include "peers/handheld/pty.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace handheld {

Pty::~Pty() {
    release_hold();
    if (master_ >= 0) ::close(master_);
}

// A failed open leaves whatever it did open in master_ and hold_, where the destructor finds it;
// master_ may therefore be valid after false.
bool Pty::open(std::string& error) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    const char* name = ::ptsname(master_);
    if (name == nullptr) {
        error = std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    device_ = name;
    // O_NOCTTY keeps this open from making the pseudo-terminal the controlling terminal of the
    // process.
    hold_ = ::open(name, O_RDWR | O_NOCTTY);
    if (hold_ < 0) {
        error = "cannot open " + device_ + ": " + std::strerror(errno);
        return false;
    }
    termios t{};
    if (::tcgetattr(hold_, &t) == 0) {
        ::cfmakeraw(&t);
        ::cfsetispeed(&t, B9600);
        ::cfsetospeed(&t, B9600);
        // CLOCAL ignores the modem control lines and CREAD enables the receiver.
        t.c_cflag |= CLOCAL | CREAD;
        if (::tcsetattr(hold_, TCSANOW, &t) != 0) {
            error = "cannot set " + device_ + " to raw mode: " + std::strerror(errno);
            return false;
        }
    }
    // With O_NONBLOCK, a read of the master that finds no data returns at once with EAGAIN instead
    // of stopping the caller.
    const int flags = ::fcntl(master_, F_GETFL);
    ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    return true;
}

// Setting -1 makes a second call harmless, so the destructor can run this again after an earlier
// release.
void Pty::release_hold() {
    if (hold_ >= 0) ::close(hold_);
    hold_ = -1;
}

// The speed constants are codes whose values need not equal the rate, hence the table. A rate
// missing from it reads as 9600.
long Pty::line_rate() const {
    termios t{};
    if (::tcgetattr(master_, &t) != 0) return 9600;
    switch (::cfgetospeed(&t)) {
    case B50: return 50;
    case B75: return 75;
    case B110: return 110;
    case B150: return 150;
    case B300: return 300;
    case B600: return 600;
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    default: return 9600;
    }
}

}  // namespace handheld

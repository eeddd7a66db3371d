// The POSIX side of a host serial device as a COM port's line: termios staged and
// committed, exclusive use, original settings back at every exit.
#include "platform/pc/host_tty.h"

#include "platform/pc/host_tty_internal.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/pc/host_signal.h"
#include "platform/pc/host_wait.h"

namespace pc {
namespace {

// The devices whose settings must go back at exit, with the bytes transmitted and not yet
// written (the exit hook writes them before it drains). Plain data, so that a signal handler
// can walk it.
constexpr std::size_t output_capacity = 4096;

// While input trickles in, the device is read once per this many characters' time, never
// waiting longer than gather_longest for what has come.
constexpr std::int64_t gather_bytes = 4;
constexpr std::int64_t gather_longest = 5'000'000;
struct Saved {
    int fd = -1;
    termios original{};
    bool low_latency_added = false;  // open() set ASYNC_LOW_LATENCY, which was clear
    std::int64_t character = 0;      // one character's time at the rate set (0: none yet)
    std::size_t output_count = 0;
    std::uint8_t output[output_capacity];
};
constexpr int max_saved = 4;
Saved saved[max_saved];

// Writes the gathered bytes of a device in as few calls as it takes them; nullptr once all
// are out, else why not (what is left then goes with the device). A device that takes them
// more slowly than the rate allows (write_timeout_ms: twice their line time and a margin)
// does not drain; a full output buffer is waited on for at most 100 ms at a time, so that
// room made by part of a line is seen.
const char* write_gathered(Saved& s) {
    const char* failure = nullptr;
    std::size_t done = 0;
    const std::int64_t deadline =
        monotonic_ns() + write_timeout_ms(s.output_count, s.character) * 1000000;
    while (done < s.output_count) {
        ssize_t w = ::write(s.fd, s.output + done, s.output_count - done);
        if (w > 0) {
            done += std::size_t(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const std::int64_t left = deadline - monotonic_ns();
            if (left <= 0) {
                failure = "output does not drain";
                break;
            }
            pollfd p{s.fd, POLLOUT, 0};
            int r;
            do r = poll(&p, 1, int(std::min<std::int64_t>(100, (left + 999999) / 1000000)));
            while (r < 0 && errno == EINTR);
            continue;
        }
        failure = w < 0 ? std::strerror(errno) : "hung up";
        break;
    }
    s.output_count = 0;
    return failure;
}

// The adapter's own flags (TIOCGSERIAL), through a replaceable call so that tests can play an
// adapter that knows them; pseudo-terminals and most USB adapters refuse the request.
int serial_ioctl_host(int fd, unsigned long request, void* arg) { return ioctl(fd, request, arg); }
SerialIoctl serial_ioctl = serial_ioctl_host;

// Takes the low-latency flag away again where open() added it; the rest of the adapter's
// flags are left as they stand. Safe in a signal handler.
void put_low_latency_back(Saved& s) {
    if (!s.low_latency_added) return;
    s.low_latency_added = false;
    serial_struct ss{};
    if (serial_ioctl(s.fd, TIOCGSERIAL, &ss) != 0) return;
    ss.flags &= ~ASYNC_LOW_LATENCY;
    serial_ioctl(s.fd, TIOCSSERIAL, &ss);
}

// Gives the device back as it was found: its settings, the low-latency flag, then exclusive
// use and the lock. Closing alone would not do: on a pseudo-terminal the exclusive flag
// belongs to the pair, which lives on with the far end, and every later open of the device
// would fail with EBUSY. On a device that has hung up the calls fail at once and change
// nothing. Safe in a signal handler.
void give_back(Saved& s) {
    int r;
    do r = tcsetattr(s.fd, TCSANOW, &s.original);
    while (r < 0 && errno == EINTR);
    put_low_latency_back(s);
    ioctl(s.fd, TIOCNXCL);
    flock(s.fd, LOCK_UN);
}

// From a signal handler: at once, without waiting for output.
void restore_saved_now() {
    for (auto& s : saved)
        if (s.fd >= 0) give_back(s);
}

// At exit: the last frame still in the device's buffer goes out first.
void restore_saved_at_exit() {
    for (auto& s : saved) {
        if (s.fd < 0) continue;
        write_gathered(s);
        int r;
        do r = tcdrain(s.fd);
        while (r < 0 && errno == EINTR);
        give_back(s);
    }
}

// The ends that skip atexit (a crash, or a signal while no program above ends itself in
// order) put the settings back through the signal module.
void install_exit_hooks() {
    static bool installed = false;
    if (!installed) {
        installed = true;
        std::atexit(restore_saved_at_exit);
    }
    signal_restore_add(restore_saved_now);
    signals_install();
}

int remember(int fd, const termios& original) {
    for (int i = 0; i < max_saved; ++i)
        if (saved[i].fd < 0) {
            saved[i].original = original;
            saved[i].low_latency_added = false;
            saved[i].character = 0;
            saved[i].output_count = 0;
            saved[i].fd = fd;
            return i;
        }
    return -1;
}

Saved* saved_of(int fd) {
    for (auto& s : saved)
        if (s.fd == fd) return &s;
    return nullptr;
}

// The termios speed nearest to a rate.
speed_t speed_for(std::uint32_t rate) {
    struct Row {
        std::uint32_t rate;
        speed_t speed;
    };
    static const Row rows[] = {{50, B50},        {75, B75},       {110, B110},     {134, B134},
                               {150, B150},      {200, B200},     {300, B300},     {600, B600},
                               {1200, B1200},    {1800, B1800},   {2400, B2400},   {4800, B4800},
                               {9600, B9600},    {19200, B19200}, {38400, B38400}, {57600, B57600},
                               {115200, B115200}};
    const Row* best = &rows[0];
    for (const Row& r : rows) {
        std::uint32_t d = r.rate > rate ? r.rate - rate : rate - r.rate;
        std::uint32_t bd = best->rate > rate ? best->rate - rate : rate - best->rate;
        if (d < bd) best = &r;
    }
    return best->speed;
}

ssize_t read_retrying(int fd, void* buf, std::size_t n) {
    ssize_t r;
    do r = ::read(fd, buf, n);
    while (r < 0 && errno == EINTR);
    return r;
}

int tcsetattr_retrying(int fd, const termios& t) {
    int r;
    do r = tcsetattr(fd, TCSANOW, &t);
    while (r < 0 && errno == EINTR);
    return r;
}

}  // namespace

std::shared_ptr<HostTty> HostTty::open(const std::string& path, std::string& error) {
    int fd;
    do fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    int r;
    do r = flock(fd, LOCK_EX | LOCK_NB);
    while (r < 0 && errno == EINTR);
    if (r < 0) {
        error = std::strerror(errno == EWOULDBLOCK ? EBUSY : errno);
        ::close(fd);
        return nullptr;
    }
    termios original{};
    if (tcgetattr(fd, &original) < 0) {
        error = std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    if (ioctl(fd, TIOCEXCL) < 0 && errno == EBUSY) {
        error = std::strerror(EBUSY);
        ::close(fd);
        return nullptr;
    }
    install_exit_hooks();
    int slot = remember(fd, original);
    if (slot < 0) {
        error = "too many serial devices open";
        ioctl(fd, TIOCNXCL);
        ::close(fd);
        return nullptr;
    }

    // Every acknowledgement waits on the adapter's latency timer: ask for the short one.
    // Adapters and pseudo-terminals that do not know the request are left as they are.
    // What was changed is noted, so that exactly that goes back.
    serial_struct ss{};
    if (serial_ioctl(fd, TIOCGSERIAL, &ss) == 0 && !(ss.flags & ASYNC_LOW_LATENCY)) {
        ss.flags |= ASYNC_LOW_LATENCY;
        if (serial_ioctl(fd, TIOCSSERIAL, &ss) == 0) saved[slot].low_latency_added = true;
    }

    // Raw 8N1 without flow control, reads that never wait; the rate follows at configure.
    termios staged = original;
    cfmakeraw(&staged);
    staged.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
    staged.c_cflag |= CS8 | CREAD | CLOCAL;
    staged.c_iflag &= ~(IXON | IXOFF | IXANY);
    staged.c_cc[VMIN] = 0;
    staged.c_cc[VTIME] = 0;
    if (tcsetattr_retrying(fd, staged) < 0) {
        error = std::strerror(errno);
        if (Saved* s = saved_of(fd)) {
            put_low_latency_back(*s);
            s->fd = -1;
        }
        ioctl(fd, TIOCNXCL);
        ::close(fd);
        return nullptr;
    }

    std::shared_ptr<HostTty> tty(new HostTty());
    tty->path_ = path;
    tty->fd_ = fd;
    tty->slot_ = slot;
    tty->check_handlers_ = true;
    HostTty* self = tty.get();
    tty->wait_id_ = add_wait_fd(fd, POLLIN, [self](short revents) { self->on_ready(revents); });
    // Before each sleep: what was transmitted since the last one leaves in one write.
    tty->prepare_id_ = add_wait_prepare([self] {
        self->check_handlers_ = true;
        self->flush();
    });
    tty->gather_id_ =
        add_wait_timer([self] { return self->gather_until_; }, [self] { self->on_gather_due(); });
    return tty;
}

void HostTty::unregister() {
    if (wait_id_) remove_wait(wait_id_);
    if (prepare_id_) remove_wait(prepare_id_);
    if (gather_id_) remove_wait(gather_id_);
    wait_id_ = prepare_id_ = gather_id_ = 0;
    gather_until_ = -1;
    gathering_ = false;
}

void HostTty::close() {
    if (fd_ < 0) return;
    flush();
    if (fd_ < 0) return;  // lost while the last bytes went out
    unregister();
    int r;
    do r = tcdrain(fd_);
    while (r < 0 && errno == EINTR);
    // The slot stays until all is given back: a signal in between finds it and finishes.
    if (Saved* s = saved_of(fd_)) {
        give_back(*s);
        s->fd = -1;
    }
    ::close(fd_);
    fd_ = -1;
    slot_ = -1;
    input_head_ = input_count_ = 0;
}

void HostTty::lost(const char* reason) {
    note_lost(reason);
    // What was not written is dropped. A device that hung up takes nothing back; one that
    // only failed (output that does not drain) is still there for the next program and gets
    // its settings back and its exclusive use ended, or it would stay busy.
    if (Saved* s = saved_of(fd_)) {
        s->output_count = 0;
        give_back(*s);
        s->fd = -1;
    }
    unregister();
    ::close(fd_);
    fd_ = -1;
    slot_ = -1;
    input_head_ = input_count_ = 0;
    wake();  // the UART sees its carrier fall now, not at the program's next port access
}

void HostTty::flush() {
    if (fd_ < 0 || saved[slot_].output_count == 0) return;
    if (const char* failure = write_gathered(saved[slot_])) lost(failure);
}

void HostTty::on_ready(short revents) {
    if (fd_ < 0) return;
    if (revents & (POLLIN | POLLHUP | POLLERR)) {
        take_input(true, (revents & (POLLHUP | POLLERR)) != 0);
        return;
    }
    if (revents & POLLNVAL) lost("hung up");
}

void HostTty::on_gather_due() {
    gather_until_ = -1;
    if (fd_ < 0) return;
    if (!take_input(false, false) && fd_ >= 0) watch_every_byte();  // the line fell silent
}

void HostTty::watch_every_byte() {
    gather_until_ = -1;
    if (!gathering_) return;
    gathering_ = false;
    set_wait_events(wait_id_, POLLIN);
}

bool HostTty::take_input(bool polled, bool hung_up) {
    std::uint8_t buf[4096];
    ssize_t n = read_retrying(fd_, buf, sizeof buf);
    if (n > 0) {
        keep_input(buf, std::size_t(n));
        // Bytes at the line rate: look again after a few of them have come. A burst (a
        // device that hands over what it has gathered itself) is followed at once.
        if (byte_ns_ > 0 && n <= gather_bytes + 2) {
            if (!gathering_) {
                gathering_ = true;
                set_wait_events(wait_id_, 0);
            }
            gather_until_ = monotonic_ns() + std::min(gather_bytes * byte_ns_, gather_longest);
        } else {
            watch_every_byte();
        }
        wake();
        return true;
    }
    // Raw mode reads return 0 when nothing waits; only after poll() said so is 0 a hang-up.
    if (n == 0 && !polled) return false;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !hung_up) return false;
    lost(n == 0 || hung_up ? "hung up" : std::strerror(errno));
    return false;
}

bool HostTty::output_full() const { return saved[slot_].output_count == output_capacity; }

void HostTty::gather(std::uint8_t byte) {
    Saved& s = saved[slot_];
    s.output[s.output_count++] = byte;
}

bool HostTty::set_line(std::uint16_t divisor, std::uint8_t line_control) {
    termios t{};
    if (tcgetattr(fd_, &t) < 0) return false;
    speed_t speed = speed_for(115200u / divisor);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD);
    t.c_cflag |= sizes[line_control & 0x03];
    if (line_control & 0x04) t.c_cflag |= CSTOPB;
    if (line_control & 0x08) {
        t.c_cflag |= PARENB;
        if (!(line_control & 0x10)) t.c_cflag |= PARODD;
    }
    return tcsetattr_retrying(fd_, t) == 0;
}

void HostTty::follow_rate() { saved[slot_].character = byte_ns_; }

void HostTty::set_modem_lines(bool dtr, bool rts) {
    flush();  // bytes sent before DTR drops reach the far end before it sees the drop
    if (fd_ < 0) return;
    // Pseudo-terminals have no modem lines; the requests fail there and change nothing.
    int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    int off = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
    if (on) ioctl(fd_, TIOCMBIS, &on);
    if (off) ioctl(fd_, TIOCMBIC, &off);
}

std::string host_device_for(int com) {
    int index = com == 0 ? 0 : 1;
    const char* named = std::getenv(host_device_variable(index));
    if (named && *named) return named;
    std::vector<std::string> adapters;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/dev/serial/by-id", ec), end; !ec && it != end;
         it.increment(ec))
        adapters.push_back(it->path().string());
    std::sort(adapters.begin(), adapters.end());
    if (std::size_t(index) < adapters.size()) return adapters[std::size_t(index)];
    return index == 0 ? "/dev/ttyS0" : "/dev/ttyS1";
}

void print_note(const std::string& utf8_line) { std::fputs(utf8_line.c_str(), stderr); }

std::string program_text(const std::string& utf8) { return utf8; }

SerialIoctl set_serial_ioctl(SerialIoctl call) {
    SerialIoctl before = serial_ioctl;
    serial_ioctl = call ? call : serial_ioctl_host;
    return before;
}

}  // namespace pc

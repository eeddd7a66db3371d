// A host serial device as the line of a COM port (a USB serial adapter, a built-in port or a
// pseudo-terminal).
//
// How this works. The device is opened without becoming the controlling terminal, held for
// exclusive use (flock and TIOCEXCL), and its settings are read once and kept. The UART's
// settings are staged on a copy (raw mode, 8N1, the rate from the divisor, receiver on, no
// flow control) and committed in one tcsetattr; DTR and RTS follow the modem control
// register; low latency is asked for where the adapter's driver allows it (and noted, when
// the flag was clear, so that exactly that is taken back). The original settings go back,
// and exclusive use and the lock end, when the line is closed and at every exit: atexit
// (function 4Ch and a signal that ends the program in order both end through it), and, for
// a crash or a signal that nobody above ends the program for, the restore routine that the
// line registers with the signal module (host_signal.h). Exclusive use is ended by hand:
// closing does not end it on a pseudo-terminal whose far end stays open, and the next open
// would fail with EBUSY. Every read, write and drain is retried on EINTR. Input is read when
// poll() says so (through host_wait), a whole chunk at a time, and handed to the UART byte
// by byte from memory. What the UART transmits is gathered and written in one call when the
// program next waits (or before the rate or the modem lines change, at close and at exit),
// so that a frame costs one write and not one per byte. While bytes trickle in at the line
// rate (one per read), the descriptor is looked at only every few byte times, so that a
// 9600-baud line wakes the program about 240 times a second instead of 960; a line that
// falls silent, or brings more at once, is watched at every byte again. Whether the signal
// module's handler still stands in front is checked when the line is opened and at the
// first write after each wait, not at every byte. A device that hangs up or fails (POLLHUP,
// EIO, a removed adapter) leaves the port without a line; one that only failed is given
// back first, as at close. Either way the line keeps the host's reason and drops its modem
// inputs, so that the UART sees its carrier fall at once and the program need not retry
// into a line that is no more.
//
// On Windows the device is a COM port (`COM7`, `\\.\COM12`), exclusive by nature; its DCB
// and timeouts are read once and kept, the staged DCB is committed in one SetCommState, and
// both go back at close and at every exit as above. Input comes through an overlapped read
// of one byte, whose event is a source of the host wait; once that byte has come, what follows
// is read without waiting on a periodic timer every few byte times, as above, until a read
// finds the line silent (a read that waits for many bytes would wake the host at each one).
// Output is gathered the same way and leaves in one overlapped write, which the next write, a
// line change or the close waits for. A read or write that fails with the handle's error (the
// adapter removed) loses the line as above.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/pc/line.h"

namespace pc {

class HostTty : public LineBackend {
public:
    // Opens `path`; on failure returns nullptr and sets `error` to the system's reason
    // ("Permission denied"; on Windows "Access is denied."). Nothing of the device is changed
    // on failure.
    static std::shared_ptr<HostTty> open(const std::string& path, std::string& error);
    ~HostTty() override;

    const std::string& path() const { return path_; }
    bool is_open() const { return fd_ >= 0; }
    // Gives the original settings back, drops the lock and closes; safe to call twice.
    void close();

    bool transmit(std::uint8_t byte) override;
    bool receive(std::uint8_t& byte) override;
    void configure(std::uint16_t divisor, std::uint8_t line_control) override;
    void set_modem_lines(bool dtr, bool rts) override;
    std::uint8_t modem_status() override;
    const char* lost_reason() const override;

    // Writes what the UART has transmitted and not yet handed to the device.
    void flush();

    // Input kept for the UART; more is dropped, as a receiver that is not read overruns.
    static constexpr std::size_t input_limit = 65536;

private:
    HostTty() = default;
    void on_ready(short revents);
    void on_gather_due();
    void watch_every_byte();
    // Takes what the device holds; false when there was nothing (or the line is lost).
    // `polled`: poll() reported the descriptor; `hung_up`: with a hang-up or an error.
    bool take_input(bool polled, bool hung_up);
    // Keeps bytes the device gave for the UART, as far as input_limit leaves room.
    void keep_input(const std::uint8_t* data, std::size_t n);
    // Lets the device go after the host reported it gone, keeping `reason` for the program.
    void lost(const char* reason);
    // Both hosts' part of it: the line on stderr ("lost DEVICE: reason") and the reason kept.
    void note_lost(const char* reason);
    void unregister();
    void start_read();  // Windows: the next overlapped read of one byte, or the line is lost
    // Each host's side of transmit and configure (host_tty.cpp holds what both share): whether
    // the gathered output is full, one byte added to it, and the device set to a new rate and
    // frame (false when it refuses), its write time-out following the rate.
    bool output_full() const;
    void gather(std::uint8_t byte);
    bool set_line(std::uint16_t divisor, std::uint8_t line_control);
    void follow_rate();


    std::string path_;
    int fd_ = -1;    // on Windows a C runtime descriptor over the port's handle
    int slot_ = -1;  // where the saved settings and the gathered output are kept
    int wait_id_ = 0;
    int prepare_id_ = 0;
    int gather_id_ = 0;
    std::int64_t byte_ns_ = 0;        // one character on the line at the configured rate
    bool gathering_ = false;          // the descriptor is read on the timer, not on poll
    std::int64_t gather_until_ = -1;  // while gathering: when to look at the device next
    bool check_handlers_ = false;     // set by each wait: the next write checks them
    std::array<std::uint8_t, input_limit> input_{};
    std::size_t input_head_ = 0;  // next byte for the UART
    std::size_t input_count_ = 0;
    std::uint16_t divisor_ = 0;
    std::uint8_t line_control_ = 0xFF;
    bool lost_ = false;
    std::string lost_reason_;
};

// The device for COM1 (0) or COM2 (1): PAKDUMP_COM1 / PAKDUMP_COM2 when set; otherwise the
// first (second) entry of /dev/serial/by-id in name order; otherwise /dev/ttyS0 (/dev/ttyS1).
// On Windows: the variable when set, otherwise COM1 (COM2).
std::string host_device_for(int com);
// Name of the variable that chooses the device of a port ("PAKDUMP_COM1").
const char* host_device_variable(int com);

// Opens the port's host device and attaches it; prints one line on stderr either naming the
// device in use or "cannot open DEVICE: reason (set PAKDUMP_COM1)". False on failure, with
// nothing attached: the caller decides what the port is then (the UART model takes it as
// absent, as on a PC without that card).
bool attach_host_line(int com);

// The call through which the adapter's own flags are read and set (TIOCGSERIAL and
// TIOCSSERIAL, for the low-latency flag); a test puts in one that plays an adapter that
// knows them. Returns the call that stood before. POSIX only.
using SerialIoctl = int (*)(int fd, unsigned long request, void* arg);
SerialIoctl set_serial_ioctl(SerialIoctl call);

}  // namespace pc

// The simulator's end of the line: a pseudo-terminal whose device the PC side opens as its
// serial port.
//
// How this works. The master side is opened with posix_openpt and put in raw mode (no echo,
// no line editing, 8 bits, 9600 baud until the PC side sets its own rate; the settings are
// the device's, shared by both sides). Until the PC side has sent its first byte the
// simulator keeps the device open itself, so that reading the master waits instead of
// failing; after that, a read that fails with EIO (or a hang-up) means the PC side closed it.
#pragma once

#include <string>

namespace handheld {

class Pty {
public:
    Pty() = default;
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // Opens the pair; false with `error` ("cannot open a pseudo-terminal: reason").
    bool open(std::string& error);
    int master() const { return master_; }
    // The device name of the PC's side ("/dev/pts/7").
    const std::string& device() const { return device_; }
    // Closes the simulator's own hold on the device, once the PC side has it open.
    void release_hold();
    bool holding() const { return hold_ >= 0; }
    // The line rate that the PC side set, in bits per second (9600 when it is not known).
    long line_rate() const;

private:
    int master_ = -1;
    int hold_ = -1;
    std::string device_;
};

}  // namespace handheld

// What both hosts share of a host serial device as a COM port's line: the input kept for the
// UART, the choice of variable, the one line on stderr that says what the port is on, and
// what a lost line tells the UART (no modem inputs) and the program (the host's reason).
#include "platform/pc/host_tty.h"

#include "platform/pc/host_signal.h"
#include "platform/pc/host_tty_internal.h"

#include <algorithm>
#include <string>

namespace pc {

std::int64_t character_ns(std::uint16_t divisor, std::uint8_t line_control) {
    const int bits = 1 + 5 + (line_control & 0x03) + ((line_control & 0x08) ? 1 : 0) +
                     ((line_control & 0x04) ? 2 : 1);
    return std::int64_t(bits) * 1000000000 * divisor / 115200;
}

std::int64_t write_ms_per_character(std::int64_t character) {
    // 8N1 at 300 baud (divisor 384): the slowest line the link runs.
    if (character <= 0) character = character_ns(384, 0x03);
    return (2 * character + 999999) / 1000000;
}

std::int64_t write_timeout_ms(std::size_t bytes, std::int64_t character) {
    return std::int64_t(bytes) * write_ms_per_character(character) + write_margin_ms;
}

HostTty::~HostTty() { close(); }

void HostTty::keep_input(const std::uint8_t* data, std::size_t n) {
    // A driver that stopped reading (port closed) loses input here, as the chip's receiver
    // would overrun; the limit keeps memory bounded.
    const std::size_t keep = std::min(input_limit - input_count_, n);
    for (std::size_t i = 0; i < keep; ++i)
        input_[(input_head_ + input_count_ + i) % input_limit] = data[i];
    input_count_ += keep;
}

bool HostTty::receive(std::uint8_t& byte) {
    if (input_count_ == 0) return false;
    byte = input_[input_head_];
    input_head_ = (input_head_ + 1) % input_limit;
    --input_count_;
    return true;
}

bool HostTty::transmit(std::uint8_t byte) {
    if (fd_ < 0) return true;  // no line: the byte goes nowhere
    if (check_handlers_) {
        check_handlers_ = false;
        if (!signals_in_front()) signals_install();
    }
    if (output_full()) {
        flush();
        if (fd_ < 0) return true;
    }
    gather(byte);
    return true;
}

void HostTty::configure(std::uint16_t divisor, std::uint8_t line_control) {
    if (fd_ < 0 || divisor == 0) return;
    if (divisor == divisor_ && line_control == line_control_) return;
    flush();  // what was sent before the change goes at the old settings
    if (fd_ < 0) return;
    if (!set_line(divisor, line_control)) return;
    divisor_ = divisor;
    line_control_ = line_control;
    byte_ns_ = character_ns(divisor, line_control);
    follow_rate();  // the write time-out follows the rate
}

std::uint8_t HostTty::modem_status() { return lost_ ? 0x00 : 0xB0; }

const char* HostTty::lost_reason() const { return lost_ ? lost_reason_.c_str() : nullptr; }

void HostTty::note_lost(const char* reason) {
    print_note("lost " + path_ + ": " + reason + "\n");
    lost_ = true;
    lost_reason_ = program_text(reason);
}

const char* host_device_variable(int com) { return com == 0 ? "PAKDUMP_COM1" : "PAKDUMP_COM2"; }

bool attach_host_line(int com) {
    int index = com == 0 ? 0 : 1;
    std::string device = host_device_for(index);
    std::string error;
    auto tty = HostTty::open(device, error);
    if (!tty) {
        print_note("cannot open " + device + ": " + error + " (set " + host_device_variable(index) +
                   ")\n");
        return false;
    }
    print_note("COM" + std::to_string(index + 1) + " on " + device + "\n");
    attach_line(index, tty);
    return true;
}

}  // namespace pc

// The in-process peer.
#include "platform/pc/line_peer.h"

#include "platform/pc/uart.h"

namespace pc {

void LinePeer::inject(std::uint8_t byte) {
    input_.push_back(byte);
    wake();
}

void LinePeer::inject(const std::uint8_t* bytes, std::size_t length) {
    input_.insert(input_.end(), bytes, bytes + length);
    wake();
}

void LinePeer::inject(const std::vector<std::uint8_t>& bytes) {
    inject(bytes.data(), bytes.size());
}

std::vector<std::uint8_t> LinePeer::take_sent() {
    std::vector<std::uint8_t> out;
    out.swap(sent_);
    return out;
}

void LinePeer::hold_transmitter(bool hold) {
    held_ = hold;
    if (!hold) wake();
}

void LinePeer::set_modem_status(std::uint8_t bits) {
    modem_status_ = bits & 0xF0;
    wake();
}

void LinePeer::lose(const std::string& reason) {
    lost_ = true;
    lost_reason_ = reason;
    set_modem_status(0);
}

void LinePeer::raise_line_errors(std::uint8_t bits) {
    line_errors_ |= bits & 0x1E;
    wake();
}

std::uint8_t LinePeer::take_line_errors() {
    std::uint8_t e = line_errors_;
    line_errors_ = 0;
    return e;
}

bool LinePeer::transmit(std::uint8_t byte) {
    if (held_) return false;
    sent_.push_back(byte);
    if (on_transmit) on_transmit(byte);
    return true;
}

bool LinePeer::receive(std::uint8_t& byte) {
    if (input_.empty()) return false;
    byte = input_.front();
    input_.pop_front();
    return true;
}

void LinePeer::configure(std::uint16_t divisor, std::uint8_t line_control) {
    divisor_ = divisor;
    line_control_ = line_control;
}

void LinePeer::set_modem_lines(bool dtr, bool rts) {
    dtr_ = dtr;
    rts_ = rts;
}

std::shared_ptr<LinePeer> attach_peer(int com) {
    auto peer = std::make_shared<LinePeer>();
    attach_line(com, peer);
    return peer;
}

}  // namespace pc

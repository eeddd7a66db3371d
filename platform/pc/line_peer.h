// The in-process peer: the other end of a COM port inside a test. The test sees every byte
// the UART transmits (a callback as each goes out, and a record), injects bytes for the UART
// to receive, and sees DTR, RTS and the line settings. Holding the transmitter keeps bytes in
// THR, as a line that does not take them yet, so that the transmit ring fills.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/pc/line.h"

namespace pc {

class LinePeer : public LineBackend {
public:
    // Runs for each byte as the UART sends it; it may inject an answer at once.
    std::function<void(std::uint8_t)> on_transmit;

    // Bytes for the UART to receive, in order; they move into RBR one at a time.
    void inject(std::uint8_t byte);
    void inject(const std::uint8_t* bytes, std::size_t length);
    void inject(const std::vector<std::uint8_t>& bytes);
    std::size_t waiting() const { return input_.size(); }

    // Every byte sent since attaching (or since the last take_sent).
    const std::vector<std::uint8_t>& sent() const { return sent_; }
    std::vector<std::uint8_t> take_sent();

    bool dtr() const { return dtr_; }
    bool rts() const { return rts_; }
    std::uint16_t divisor() const { return divisor_; }
    std::uint8_t line_control() const { return line_control_; }

    // While held, the UART's transmitter keeps its byte.
    void hold_transmitter(bool hold);

    // Modem inputs (MSR bits 7..4) and line errors (LSR bits 4..1) for the UART to see.
    void set_modem_status(std::uint8_t bits);
    void raise_line_errors(std::uint8_t bits);
    std::uint8_t modem_status() override { return modem_status_; }
    std::uint8_t take_line_errors() override;
    // The far end goes as a host device's does when the host reports it gone: every modem
    // input drops and the line keeps `reason`.
    void lose(const std::string& reason);
    const char* lost_reason() const override { return lost_ ? lost_reason_.c_str() : nullptr; }

    bool transmit(std::uint8_t byte) override;
    bool receive(std::uint8_t& byte) override;
    void configure(std::uint16_t divisor, std::uint8_t line_control) override;
    void set_modem_lines(bool dtr, bool rts) override;

private:
    std::deque<std::uint8_t> input_;
    std::vector<std::uint8_t> sent_;
    bool dtr_ = false, rts_ = false, held_ = false;
    std::uint16_t divisor_ = 0;
    std::uint8_t line_control_ = 0;
    std::uint8_t modem_status_ = 0xB0;
    std::uint8_t line_errors_ = 0;
    bool lost_ = false;
    std::string lost_reason_;
};

// Creates a peer and attaches it to COM1 (0) or COM2 (1).
std::shared_ptr<LinePeer> attach_peer(int com);

}  // namespace pc

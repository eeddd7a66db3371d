// What lies at the other end of a UART's wire. One backend per COM port: a host serial
// device (host_tty.h), an in-process peer for tests (line_peer.h), or no line at all (bytes
// go nowhere, nothing arrives).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace pc {

class LineBackend {
public:
    virtual ~LineBackend() = default;
    // A byte the UART sends. False holds it: the transmitter stays busy and the byte is
    // offered again after the backend calls wake().
    virtual bool transmit(std::uint8_t byte) = 0;
    // Next byte for the receive buffer register; false when none waits.
    virtual bool receive(std::uint8_t& byte) = 0;
    // The divisor (115200 / rate) and the line control byte (DLAB clear), at every change.
    virtual void configure(std::uint16_t divisor, std::uint8_t line_control) {
        (void)divisor;
        (void)line_control;
    }
    // DTR and RTS as the modem control register sets them, at every change.
    virtual void set_modem_lines(bool dtr, bool rts) {
        (void)dtr;
        (void)rts;
    }

    // Modem status inputs as MSR bits 7..4 (DCD, RI, DSR, CTS); asked at every exchange.
    // A line whose far end has gone drops them all, as a cable pulled out does: the chip
    // then sees its carrier fall.
    virtual std::uint8_t modem_status() { return 0xB0; }
    // Why the line has gone, in the host's words ("hung up", "Input/output error"), once the
    // host has reported it; nullptr while the line lives. The program can tell that the
    // carrier fell, not why: this is where it asks.
    virtual const char* lost_reason() const { return nullptr; }
    // Line errors since the last call, as LSR bits 4..1 (break, framing, parity, overrun).
    virtual std::uint8_t take_line_errors() { return 0; }

    // Set by the UART when the backend is attached.
    void set_wakeup(std::function<void()> wakeup) { wakeup_ = std::move(wakeup); }

protected:
    // Tells the UART that bytes wait or that a held byte may go now.
    void wake() {
        if (wakeup_) wakeup_();
    }

private:
    std::function<void()> wakeup_;
};

// Attaches a backend to COM1 (0) or COM2 (1), replacing what was there.
void attach_line(int com, std::shared_ptr<LineBackend> line);
// Leaves the port without a line.
void detach_line(int com);
// The port's backend, or nullptr without a line (or before one is decided).
std::shared_ptr<LineBackend> line_of(int com);

}  // namespace pc

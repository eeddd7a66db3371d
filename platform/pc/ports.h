// The I/O port bus of the PC model: two 8250 UARTs (COM1 at 0x3F8, COM2 at 0x2F8) and the
// interrupt controller (0x20, 0x21). Every port access is also a point where a pending
// interrupt is taken, as between two instructions on the PC.
#pragma once

#include <cstdint>

namespace pc {

std::uint8_t port_in(std::uint16_t port);
void port_out(std::uint16_t port, std::uint8_t value);

// Back to power-on: both UARTs cleared with no line decided yet (a host tty is opened when
// the driver first programs the port, unless a test attached a line), host ttys closed with
// their settings given back, the controller mask at 0xB8, the clock on the host.
void board_reset();

}  // namespace pc

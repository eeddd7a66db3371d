// Inside the PC model: the pieces that the port bus, the controller, the clock and the
// UARTs share. Not for code above this layer.
#pragma once

#include <cstdint>

namespace pc::board {

// Makes sure the board is wired to the current CPU: the controller is the CPU's interrupt
// source, the BIOS tick handler stands in vector 8 and the host clock runs when chosen.
// Cheap; called at every entry into the board.
void ensure();

// The controller's side for the CPU.
int pic_pending();
void pic_acknowledge(int vector);
void pic_write(std::uint16_t port, std::uint8_t value);
std::uint8_t pic_read(std::uint16_t port);
void pic_reset();

// The clock's side for the board.
void clock_reset();
void clock_wire();

// The UARTs' side for the bus.
std::uint8_t uart_read(int com, std::uint16_t offset);
void uart_write(int com, std::uint16_t offset, std::uint8_t value);
void uart_reset_all();

}  // namespace pc::board

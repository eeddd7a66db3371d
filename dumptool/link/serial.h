// Serial port driver: programs the 8250 UART of COM1 or COM2, receives and transmits through
// two interrupt-driven rings and keeps the link timer on the PC's timer tick. Its modem
// status interrupt watches the carrier: a line whose carrier falls has gone (the far end
// hung up, the adapter was pulled), and waiting for a byte on it ends at once.
//
// The frames and the protocol engine use only serial_put_byte, serial_wait_byte, timer_start,
// timer_expired and serial_lost_reason; the dump driver uses serial_setup and serial_close.
// uart_handler and tick_handler run at interrupt level, with CPU interrupts disabled; the
// main program disables interrupts around every access to the ring indices and tx_active.
#pragma once

#include <cstdint>
#include <iterator>

#include "platform/pc/cpu.h"

// One row of the accepted rates; the table ends with a row whose text is empty.
struct RateEntry {
    const char* text;
    std::uint8_t rate_code;
    std::uint16_t rate_multiplier;  // scales every link time-out to the line rate
};
// UART divisors (115200 / rate), indexed by the rate code. A new rate is one entry here and
// one row in rate_table; the sizes follow.
inline constexpr std::uint16_t rate_divisor[] = {384, 192, 96, 48, 24, 12};
inline constexpr int rate_count = int(std::size(rate_divisor));
inline constexpr RateEntry rate_table[] = {
    {"300", 0, 32}, {"600", 1, 16}, {"1200", 2, 8}, {"2400", 3, 4},
    {"4800", 4, 2}, {"9600", 5, 1}, {"", 0, 0},
};
static_assert(std::size(rate_table) == rate_count + 1, "one row a rate code, then the end row");

// I/O addresses of one port's UART registers, its interrupt vector and the bits it clears in
// the interrupt controller's mask.
struct PortEntry {
    std::uint16_t lcr, dll, dlm, ier, thr, lsr, rbr, mcr, msr, iir;
    std::uint8_t vector;
    std::uint8_t pic_mask;  // ANDed into port 0x21
};
extern const PortEntry port_table[2];

// A ring: head is the next position to write, tail the position last read. Empty when
// tail + 1 equals head (modulo ring_size); holds at most ring_size - 1 unread bytes.
constexpr std::uint16_t ring_size = 540;
struct Ring {
    std::uint8_t data[ring_size];
    std::uint16_t head;
    std::uint16_t tail;
};
extern Ring rx_ring;
extern Ring tx_ring;
extern bool tx_active;  // bytes wait in tx_ring for the transmitter-empty interrupt

extern std::uint16_t rate_multiplier;
// The link timer: the countdown is written only by timer_start and tick_handler.
extern std::uint16_t timer_countdown;
extern bool timer_armed;

// The selected port (nullptr until the first serial_open) and what serial_open saved.
extern const PortEntry* serial_port;
extern pc::FarPtr saved_port_vector;
extern std::uint8_t saved_pic_mask;
extern pc::FarPtr saved_tick_vector;
// Set by serial_open when no UART answers at the port's addresses (the line control register
// does not read back what was written, as on a PC without that card): nothing can come over
// the line, so the link gives up at once instead of retrying its connect.
extern bool serial_port_absent;
// Set by the modem status interrupt when the carrier (DCD) falls while the port is open; a
// line without carrier from the start never sets it. Cleared by serial_open.
extern bool serial_line_lost;
// What serial_wait_byte returns on a lost line once the ring is empty.
constexpr int serial_line_dead = -2;

// Rate text and port (0 = COM1, any other value = COM2): 0 when the port is open, 1 after
// "Invalid baud rate" when the text is not accepted (nothing is opened then).
int serial_setup(const char* rate_text, int port);
// Opens the port at the rate of `rate_code` (index into rate_divisor).
void serial_open(int port, int rate_code);
// Waits until tx_ring is drained, then gives the port's interrupt, the controller mask and
// the timer tick back. A second call restores the same saved values again; a call before any
// serial_open does nothing.
void serial_close();
// Queues or transmits one byte; never waits.
void serial_put_byte(std::uint8_t byte);
// Next received byte (0..255), or -1 when rx_ring is empty; never waits.
int serial_get_byte();
// Next received byte, halting until one arrives; -1 when the link timer is armed and has
// expired while rx_ring is empty, serial_line_dead at once when the line is lost and the
// ring empty. Otherwise, without an armed timer, it waits without limit.
int serial_wait_byte();
// Why the line was lost, as the far end's host told it ("hung up"); a plain text when it
// said nothing.
const char* serial_lost_reason();
// Arms the link timer for units x rate_multiplier units (two fifths of a tick each); a
// product of 0 disarms it.
void timer_start(std::uint16_t units);
// True when the timer is armed and its countdown has reached 0.
bool timer_expired();

// Interrupt-level routines (installed on the port's vector and on interrupt 8).
void uart_handler(pc::CpuRegs& regs);
void tick_handler(pc::CpuRegs& regs);

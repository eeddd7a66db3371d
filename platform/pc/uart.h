// The 8250 UART model: the registers as the chip has them. What lies at the other end of the
// wire is a LineBackend (line.h); the chip only hands it transmitted bytes, the divisor and
// line control, and the modem lines, and takes received bytes from it one at a time, whenever
// the receive buffer register is free.
#pragma once

#include <cstdint>

namespace pc {

constexpr std::uint16_t com_base[2] = {0x3F8, 0x2F8};
constexpr int com_irq[2] = {4, 3};

namespace uart_reg {
// Offsets from the port's base address.
constexpr std::uint16_t rbr = 0;  // R: receive buffer (DLAB 0)
constexpr std::uint16_t thr = 0;  // W: transmit holding (DLAB 0)
constexpr std::uint16_t dll = 0;  // R/W: divisor latch low (DLAB 1)
constexpr std::uint16_t ier = 1;  // R/W: interrupt enable (DLAB 0): 0 data, 1 THRE, 2 line, 3 modem
constexpr std::uint16_t dlm = 1;  // R/W: divisor latch high (DLAB 1)
constexpr std::uint16_t iir = 2;  // R: interrupt identification: bit 0 = 1 nothing pending,
                                  //    bits 2..1 cause (3 line, 2 data, 1 THRE, 0 modem)
constexpr std::uint16_t lcr = 3;  // R/W: line control: 1..0 word length, 2 stop bits, 5..3
                                  //    parity, 6 break, 7 DLAB
constexpr std::uint16_t mcr = 4;  // R/W: modem control: 0 DTR, 1 RTS, 2 OUT1, 3 OUT2, 4 loop
constexpr std::uint16_t lsr = 5;  // R: line status: 0 DR, 1 OE, 2 PE, 3 FE, 4 BI, 5 THRE, 6 TEMT
constexpr std::uint16_t msr = 6;  // R: modem status: 0..3 deltas, 4 CTS, 5 DSR, 6 RI, 7 DCD
constexpr std::uint16_t scr = 7;  // R/W: scratch
}  // namespace uart_reg

namespace uart_bit {
constexpr std::uint8_t ier_data = 0x01, ier_thre = 0x02, ier_line = 0x04, ier_modem = 0x08;
constexpr std::uint8_t ier_all = ier_data | ier_thre | ier_line | ier_modem;  // what IER keeps
constexpr std::uint8_t iir_none = 0x01;
constexpr std::uint8_t iir_modem = 0x00, iir_thre = 0x02, iir_data = 0x04, iir_line = 0x06;
// Line control: 8 data bits (word length 3), one stop bit, no parity; DLAB opens the divisor.
constexpr std::uint8_t lcr_word8 = 0x03;
constexpr std::uint8_t lcr_dlab = 0x80;
constexpr std::uint8_t mcr_dtr = 0x01, mcr_rts = 0x02, mcr_out1 = 0x04, mcr_out2 = 0x08,
                       mcr_loop = 0x10;
constexpr std::uint8_t mcr_all = mcr_dtr | mcr_rts | mcr_out1 | mcr_out2 | mcr_loop;  // kept
constexpr std::uint8_t lsr_dr = 0x01, lsr_oe = 0x02, lsr_pe = 0x04, lsr_fe = 0x08, lsr_bi = 0x10,
                       lsr_thre = 0x20, lsr_temt = 0x40;
// The line errors: overrun, parity, framing, break; they clear when LSR is read.
constexpr std::uint8_t lsr_errors = lsr_oe | lsr_pe | lsr_fe | lsr_bi;
constexpr std::uint8_t msr_dcts = 0x01, msr_ddsr = 0x02, msr_teri = 0x04, msr_ddcd = 0x08;
constexpr std::uint8_t msr_cts = 0x10, msr_dsr = 0x20, msr_ri = 0x40, msr_dcd = 0x80;
// The deltas (changes since the last read, which clears them) and the lines themselves.
constexpr std::uint8_t msr_deltas = msr_dcts | msr_ddsr | msr_teri | msr_ddcd;
constexpr std::uint8_t msr_lines = msr_cts | msr_dsr | msr_ri | msr_dcd;
// What a read returns where no chip answers on the bus, and an unprogrammed line control.
constexpr std::uint8_t bus_float = 0xFF;
}  // namespace uart_bit

// The registers of one UART as they stand, read without the side effects of port_in.
struct UartState {
    std::uint8_t rbr = 0, ier = 0, iir = 0x01, lcr = 0, mcr = 0, lsr = 0x60, msr = 0, scr = 0;
    std::uint8_t dll = 0, dlm = 0;
    bool rbr_full = false;  // a received byte waits in RBR
    bool thr_full = false;  // a byte waits in THR (transmitter held by the line)
    bool thre_pending = false;
    bool interrupt_line = false;  // the chip's INTR output gated by OUT2
};
UartState uart_state(int com);

}  // namespace pc

// Serial port driver over the PC's 8250 UART, interrupt controller and timer tick.
#include "dumptool/link/serial.h"

#include <cstring>

#include "dumptool/control/teardown.h"
#include "platform/pc/line.h"
#include "platform/pc/ports.h"
#include "platform/pc/uart.h"
#include "support/format.h"

const PortEntry port_table[2] = {
    // lcr    dll    dlm    ier    thr    lsr    rbr    mcr    msr    iir    vector mask
    {0x3FB, 0x3F8, 0x3F9, 0x3F9, 0x3F8, 0x3FD, 0x3F8, 0x3FC, 0x3FE, 0x3FA, 0x0C, 0xEF},
    {0x2FB, 0x2F8, 0x2F9, 0x2F9, 0x2F8, 0x2FD, 0x2F8, 0x2FC, 0x2FE, 0x2FA, 0x0B, 0xF7},
};

Ring rx_ring{{}, 1, 0};
Ring tx_ring{{}, 1, 0};
bool tx_active = false;
std::uint16_t rate_multiplier = 1;
std::uint16_t timer_countdown = 0;
bool timer_armed = false;

const PortEntry* serial_port = nullptr;
pc::FarPtr saved_port_vector = 0;
std::uint8_t saved_pic_mask = 0;
pc::FarPtr saved_tick_vector = 0;
bool serial_port_absent = false;
bool serial_line_lost = false;

namespace {

// The machine the port was opened on. A test that starts a new machine leaves the saved
// vectors of the old one behind; they mean nothing there.
std::uint32_t opened_generation = 0;

constexpr std::uint16_t pic_command = 0x20;
constexpr std::uint16_t pic_mask = 0x21;
constexpr std::uint8_t pic_eoi = 0x20;
constexpr std::uint8_t tick_vector = 0x08;

// IIR values the handler dispatches on.
constexpr std::uint8_t iir_modem_status = pc::uart_bit::iir_modem;
constexpr std::uint8_t iir_tx_empty = pc::uart_bit::iir_thre;
constexpr std::uint8_t iir_rx_data = pc::uart_bit::iir_data;
constexpr std::uint8_t iir_line_status = pc::uart_bit::iir_line;

// The line as the link runs it: 8 data bits, one stop bit, no parity.
constexpr std::uint8_t line_control = pc::uart_bit::lcr_word8;
// DTR, RTS and OUT2 (which gates the chip's interrupt onto the controller).
constexpr std::uint8_t modem_control =
    pc::uart_bit::mcr_dtr | pc::uart_bit::mcr_rts | pc::uart_bit::mcr_out2;
// Received data, transmitter empty and modem status (for the carrier); the line status
// cause stays off.
constexpr std::uint8_t interrupts_used =
    pc::uart_bit::ier_data | pc::uart_bit::ier_thre | pc::uart_bit::ier_modem;

std::uint16_t ring_next(std::uint16_t i) { return std::uint16_t((i + 1) % ring_size); }

void ring_reset(Ring& r) {
    r.head = 1;
    r.tail = 0;
}

// DOS 35h get interrupt vector: ES:BX.
pc::FarPtr dos_get_vector(std::uint8_t number) {
    pc::CpuRegs regs;
    regs.ax = std::uint16_t(0x3500 | number);
    pc::cpu_interrupt(0x21, regs);
    return pc::make_far(regs.es, regs.bx);
}

// DOS 25h set interrupt vector from DS:DX.
void dos_set_vector(std::uint8_t number, pc::FarPtr target) {
    pc::CpuRegs regs;
    regs.ax = std::uint16_t(0x2500 | number);
    regs.ds = pc::far_segment(target);
    regs.dx = pc::far_offset(target);
    pc::cpu_interrupt(0x21, regs);
}

void dispatch(std::uint8_t iir) {
    switch (iir) {
    case iir_modem_status: {
        // Reading MSR clears its deltas; only a fall of the carrier matters here.
        const std::uint8_t msr = pc::port_in(serial_port->msr);
        if ((msr & pc::uart_bit::msr_ddcd) && !(msr & pc::uart_bit::msr_dcd))
            serial_line_lost = true;
        break;
    }
    case iir_tx_empty: {
        std::uint16_t next = ring_next(tx_ring.tail);
        if (next == tx_ring.head) {
            tx_active = false;
        } else {
            pc::port_out(serial_port->thr, tx_ring.data[next]);
            tx_ring.tail = next;
        }
        break;
    }
    case iir_rx_data: {
        std::uint8_t b = pc::port_in(serial_port->rbr);
        // A full ring keeps its 539 unread bytes; the byte that finds no room is dropped.
        if (rx_ring.head == rx_ring.tail) break;
        rx_ring.data[rx_ring.head] = b;
        rx_ring.head = ring_next(rx_ring.head);
        break;
    }
    case iir_line_status: pc::port_in(serial_port->lsr); break;
    default: break;  // no entry: FIFO bits or nothing pending
    }
}

}  // namespace

int serial_setup(const char* rate_text, int port) {
    rate_multiplier = 1;
    if (rate_text && *rate_text) {
        for (const RateEntry* row = rate_table; *row->text; ++row) {
            if (std::strcmp(row->text, rate_text) == 0) {
                rate_multiplier = row->rate_multiplier;
                serial_open(port, row->rate_code);
                return 0;
            }
        }
    }
    console_print("Invalid baud rate");
    return 1;
}

void serial_open(int port, int rate_code) {
    pc::cpu_cli();
    ring_reset(rx_ring);
    ring_reset(tx_ring);
    tx_active = false;
    serial_line_lost = false;
    pc::cpu_sti();
    serial_port = &port_table[port == 0 ? 0 : 1];
    const PortEntry& p = *serial_port;
    std::uint16_t divisor =
        rate_divisor[rate_code >= 0 && rate_code < rate_count ? rate_code : rate_count - 1];

    pc::port_out(p.lcr, pc::uart_bit::lcr_dlab | line_control);
    pc::port_out(p.dll, std::uint8_t(divisor & 0xFF));
    pc::port_out(p.dlm, std::uint8_t(divisor >> 8));
    // The line control register reads back what was written; an empty bus reads 0xFF.
    const std::uint8_t lcr = pc::port_in(p.lcr);
    serial_port_absent = lcr != (pc::uart_bit::lcr_dlab | line_control);
    pc::port_out(p.lcr, lcr & std::uint8_t(~pc::uart_bit::lcr_dlab));
    pc::port_out(p.mcr, modem_control);

    pc::cpu_cli();
    pc::port_in(p.msr);  // a change from before the open is no news: its deltas go
    pc::port_out(p.ier, interrupts_used);
    saved_port_vector = dos_get_vector(p.vector);
    dos_set_vector(p.vector, pc::code_token(uart_handler));
    saved_pic_mask = pc::port_in(pic_mask);
    pc::port_out(pic_mask, saved_pic_mask & p.pic_mask);
    pc::cpu_sti();

    pc::port_out(p.mcr, pc::port_in(p.mcr) | pc::uart_bit::mcr_dtr);

    saved_tick_vector = dos_get_vector(tick_vector);
    dos_set_vector(tick_vector, pc::code_token(tick_handler));
    opened_generation = pc::cpu_generation();
}

void serial_close() {
    // Never opened: there is nothing of ours to give back.
    if (!serial_port) return;
    if (opened_generation != pc::cpu_generation()) {
        serial_port = nullptr;
        return;
    }
    const PortEntry& p = *serial_port;
    for (;;) {
        pc::cpu_cli();
        bool draining = tx_active;
        pc::cpu_sti();
        if (!draining) break;
        pc::cpu_halt();
    }
    pc::cpu_cli();
    pc::port_out(p.ier, 0);
    pc::port_out(p.mcr, pc::port_in(p.mcr) & std::uint8_t(~pc::uart_bit::mcr_dtr));
    pc::port_out(pic_mask, saved_pic_mask);
    dos_set_vector(p.vector, saved_port_vector);
    dos_set_vector(tick_vector, saved_tick_vector);
    pc::cpu_sti();
}

namespace {
// The abort steps close the port through this slot whenever the driver is in the program.
const bool close_port_on_abort = [] {
    abort_teardown.close_port = serial_close;
    return true;
}();
}  // namespace

void serial_put_byte(std::uint8_t byte) {
    if (!serial_port) return;  // no port opened: the byte has nowhere to go
    pc::cpu_cli();
    if (tx_active) {
        tx_ring.data[tx_ring.head] = byte;
        tx_ring.head = ring_next(tx_ring.head);
    } else if (pc::port_in(serial_port->lsr) & pc::uart_bit::lsr_thre) {
        pc::port_out(serial_port->thr, byte);
    } else {
        tx_ring.data[tx_ring.head] = byte;
        tx_ring.head = ring_next(tx_ring.head);
        tx_active = true;
    }
    pc::cpu_sti();
}

int serial_get_byte() {
    pc::cpu_cli();
    std::uint16_t next = ring_next(rx_ring.tail);
    int result = -1;
    if (next != rx_ring.head) {
        rx_ring.tail = next;
        result = rx_ring.data[next];
    }
    pc::cpu_sti();
    return result;
}

int serial_wait_byte() {
    for (;;) {
        int b = serial_get_byte();
        if (b != -1) return b;
        // The interrupt sets the flag; a lost line never brings another byte.
        if (serial_line_lost) return serial_line_dead;
        if (timer_expired()) return -1;
        pc::cpu_halt();
    }
}

// The chip shows only that the carrier fell; the line behind it knows why (the host's words
// for a device that hung up or failed), and says so for the message.
const char* serial_lost_reason() {
    const int com = serial_port == &port_table[1] ? 1 : 0;
    const auto line = pc::line_of(com);
    const char* reason = line ? line->lost_reason() : nullptr;
    return reason ? reason : "the carrier fell";
}

void timer_start(std::uint16_t units) {
    std::uint16_t product = std::uint16_t(units * rate_multiplier);
    if (product == 0) {
        timer_armed = false;
        return;
    }
    // The countdown first: the flag never goes up beside an old, expired countdown.
    timer_countdown = std::uint16_t((2u * product) / 5u + 1u);
    timer_armed = true;
}

bool timer_expired() { return timer_armed && timer_countdown == 0; }

void uart_handler(pc::CpuRegs&) {
    pc::port_out(pic_command, pic_eoi);
    std::uint8_t iir = pc::port_in(serial_port->iir);
    for (;;) {
        dispatch(iir);
        iir = pc::port_in(serial_port->iir);
        if (iir & pc::uart_bit::iir_none) break;
    }
}

void tick_handler(pc::CpuRegs& regs) {
    if (timer_countdown != 0) --timer_countdown;
    pc::call_far(saved_tick_vector, regs);
}

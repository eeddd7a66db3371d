// The 8250 UART model and the port bus.
#include "platform/pc/uart.h"

#include <array>
#include <memory>

#include "platform/pc/board.h"
#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/host_tty.h"
#include "platform/pc/line.h"
#include "platform/pc/pic.h"
#include "platform/pc/ports.h"

namespace pc {
namespace {

using namespace uart_bit;

class Uart {
public:
    explicit Uart(int com) : com_(com) {}

    // `none`: the chip is there with nothing on its wire; `absent`: there is no chip (a COM
    // port whose host device could not be opened, as on a PC without that card).
    enum class Line { undecided, attached, none, absent };

    void reset() {
        if (line_) line_->set_wakeup(nullptr);
        line_.reset();
        choice_ = Line::undecided;
        s_ = UartState{};
        configured_divisor_ = 0;
        configured_lcr_ = bus_float;
        pumping_ = again_ = false;
    }

    void attach(std::shared_ptr<LineBackend> line) {
        if (line_) line_->set_wakeup(nullptr);
        line_ = std::move(line);
        choice_ = line_ ? Line::attached : Line::none;
        configured_divisor_ = 0;
        configured_lcr_ = bus_float;
        if (line_) {
            line_->set_wakeup([this] {
                // A wake from inside our own exchange (a peer answering as a byte goes out)
                // is served when that exchange ends, by the port access that started it.
                bool inside = pumping_;
                pump();
                if (!inside) cpu_deliver_pending();
            });
            if (s_.lcr != 0 || s_.dll != 0 || s_.dlm != 0) configure();
            line_->set_modem_lines(s_.mcr & mcr_dtr, s_.mcr & mcr_rts);
        }
        s_.msr = line_ ? (line_->modem_status() & msr_lines) : 0;
        pump();
    }

    std::shared_ptr<LineBackend> line() const { return line_; }
    UartState state() const { return s_; }

    std::uint8_t read(std::uint16_t offset) {
        if (choice_ == Line::absent) return bus_float;  // nothing on the bus answers
        std::uint8_t v = bus_float;
        bool dlab = (s_.lcr & lcr_dlab) != 0;
        switch (offset) {
        case uart_reg::rbr:
            if (dlab) return s_.dll;
            v = s_.rbr;
            s_.rbr_full = false;
            break;
        case uart_reg::ier: return dlab ? s_.dlm : s_.ier;
        case uart_reg::iir:
            v = identify();
            // Reading the identification that reports THRE clears that indication.
            if (v == iir_thre) s_.thre_pending = false;
            break;
        case uart_reg::lcr: return s_.lcr;
        case uart_reg::mcr: return s_.mcr;
        case uart_reg::lsr:
            v = line_status();
            s_.lsr &= std::uint8_t(~lsr_errors);  // error bits clear on reading
            break;
        case uart_reg::msr:
            v = s_.msr;
            s_.msr &= msr_lines;  // deltas clear on reading
            break;
        case uart_reg::scr: return s_.scr;
        }
        pump();
        return v;
    }

    void write(std::uint16_t offset, std::uint8_t value) {
        if (choice_ == Line::undecided) decide_line();
        if (choice_ == Line::absent) return;
        bool dlab = (s_.lcr & lcr_dlab) != 0;
        switch (offset) {
        case uart_reg::thr:
            if (dlab) {
                s_.dll = value;
            } else {
                thr_ = value;
                s_.thr_full = true;
                s_.thre_pending = false;
            }
            break;
        case uart_reg::ier:
            if (dlab) {
                s_.dlm = value;
            } else {
                bool thre_was = (s_.ier & ier_thre) != 0;
                s_.ier = value & ier_all;
                // Enabling the THRE interrupt while THR is empty raises it at once.
                if (!thre_was && (s_.ier & ier_thre) && !s_.thr_full) s_.thre_pending = true;
            }
            break;
        case uart_reg::lcr:
            s_.lcr = value;
            if (!(value & lcr_dlab)) configure();
            break;
        case uart_reg::mcr: {
            std::uint8_t old = s_.mcr;
            s_.mcr = value & mcr_all;
            if (line_ && ((old ^ s_.mcr) & (mcr_dtr | mcr_rts)))
                line_->set_modem_lines(s_.mcr & mcr_dtr, s_.mcr & mcr_rts);
            break;
        }
        case uart_reg::scr: s_.scr = value; break;
        default: break;  // IIR, LSR and MSR are read-only
        }
        pump();
    }

    // Moves bytes between the chip and its line, then sets the interrupt line.
    void pump() {
        if (pumping_) {
            again_ = true;  // a backend answered from inside transmit(): go round again
            return;
        }
        pumping_ = true;
        do {
            again_ = false;
            if (s_.thr_full) {
                if (!line_ || line_->transmit(thr_)) {
                    s_.thr_full = false;
                    s_.thre_pending = true;
                }
            }
            if (!s_.rbr_full && line_) {
                std::uint8_t b;
                if (line_->receive(b)) {
                    s_.rbr = b;
                    s_.rbr_full = true;
                }
            }
            if (line_) {
                s_.lsr |= line_->take_line_errors() & lsr_errors;
                std::uint8_t now = line_->modem_status() & msr_lines;
                std::uint8_t changed = now ^ (s_.msr & msr_lines);
                // TERI: ring indicator's trailing edge only.
                std::uint8_t deltas = std::uint8_t(
                    ((changed & msr_cts) ? msr_dcts : 0) | ((changed & msr_dsr) ? msr_ddsr : 0) |
                    ((changed & msr_ri) && !(now & msr_ri) ? msr_teri : 0) |
                    ((changed & msr_dcd) ? msr_ddcd : 0));
                s_.msr = std::uint8_t(now | (s_.msr & msr_deltas) | deltas);
            }
        } while (again_);
        pumping_ = false;
        s_.lsr = line_status();
        s_.iir = identify();
        s_.interrupt_line = (s_.mcr & mcr_out2) && !(s_.iir & iir_none);
        pic::set_line(com_irq[com_], s_.interrupt_line);
    }

private:
    std::uint8_t line_status() const {
        std::uint8_t v = s_.lsr & lsr_errors;
        if (s_.rbr_full) v |= lsr_dr;
        if (!s_.thr_full) v |= lsr_thre | lsr_temt;
        return v;
    }

    // The pending cause of the highest priority: line status, received data, THRE, modem.
    std::uint8_t identify() const {
        if ((s_.ier & ier_line) && (s_.lsr & lsr_errors)) return iir_line;
        if ((s_.ier & ier_data) && s_.rbr_full) return iir_data;
        if ((s_.ier & ier_thre) && s_.thre_pending) return iir_thre;
        if ((s_.ier & ier_modem) && (s_.msr & msr_deltas)) return iir_modem;
        return iir_none;
    }

    void configure() {
        if (!line_) return;
        std::uint16_t divisor = std::uint16_t(s_.dll | (s_.dlm << 8));
        std::uint8_t format = s_.lcr & std::uint8_t(~lcr_dlab);
        if (divisor == configured_divisor_ && format == configured_lcr_) return;
        configured_divisor_ = divisor;
        configured_lcr_ = format;
        line_->configure(divisor, format);
    }

    // The first time the driver programs a port without a line chosen by a test, the port's
    // host device is opened. A device that cannot be opened leaves no chip on the bus: the
    // driver finds the port absent, as it would on a PC without that card.
    void decide_line() {
        choice_ = Line::none;
        if (!attach_host_line(com_)) choice_ = Line::absent;
    }

    int com_;
    UartState s_;
    std::uint8_t thr_ = 0;
    std::shared_ptr<LineBackend> line_;
    Line choice_ = Line::undecided;
    std::uint16_t configured_divisor_ = 0;
    std::uint8_t configured_lcr_ = bus_float;
    bool pumping_ = false, again_ = false;
};

// Never destroyed: a host tty must not be closed after the poll table it sits in is gone at
// exit; the exit hook gives its settings back instead.
std::array<Uart, 2>& all_uarts() {
    static auto* uarts = new std::array<Uart, 2>{Uart(0), Uart(1)};
    return *uarts;
}
std::uint32_t wired_generation = ~0u;

int com_of(int com) { return com == 0 ? 0 : 1; }
Uart& uart_of(int com) { return all_uarts()[std::size_t(com_of(com))]; }

}  // namespace

UartState uart_state(int com) { return uart_of(com).state(); }

void attach_line(int com, std::shared_ptr<LineBackend> line) {
    board::ensure();
    Uart& u = uart_of(com);
    if (!line) {
        detach_line(com);
        return;
    }
    u.attach(std::move(line));
}

void detach_line(int com) {
    board::ensure();
    uart_of(com).attach(nullptr);
}

std::shared_ptr<LineBackend> line_of(int com) { return uart_of(com).line(); }

namespace board {

void ensure() {
    if (wired_generation == cpu_generation()) return;
    wired_generation = cpu_generation();
    set_interrupt_source({pic_pending, pic_acknowledge});
    clock_wire();
}

std::uint8_t uart_read(int com, std::uint16_t offset) { return uart_of(com).read(offset); }
void uart_write(int com, std::uint16_t offset, std::uint8_t value) {
    uart_of(com).write(offset, value);
}
void uart_reset_all() {
    for (auto& u : all_uarts()) u.reset();
}

}  // namespace board

std::uint8_t port_in(std::uint16_t port) {
    board::ensure();
    std::uint8_t v = bus_float;  // nothing on the bus answers
    if (port >= com_base[0] && port < com_base[0] + 8)
        v = board::uart_read(0, std::uint16_t(port - com_base[0]));
    else if (port >= com_base[1] && port < com_base[1] + 8)
        v = board::uart_read(1, std::uint16_t(port - com_base[1]));
    else if (port == pic::command_port || port == pic::mask_port) v = board::pic_read(port);
    cpu_deliver_pending();
    return v;
}

void port_out(std::uint16_t port, std::uint8_t value) {
    board::ensure();
    if (port >= com_base[0] && port < com_base[0] + 8)
        board::uart_write(0, std::uint16_t(port - com_base[0]), value);
    else if (port >= com_base[1] && port < com_base[1] + 8)
        board::uart_write(1, std::uint16_t(port - com_base[1]), value);
    else if (port == pic::command_port || port == pic::mask_port) board::pic_write(port, value);
    cpu_deliver_pending();
}

void board_reset() {
    board::uart_reset_all();
    board::pic_reset();
    board::clock_reset();
    wired_generation = ~0u;
    board::ensure();
}

}  // namespace pc

// The interrupt controller: request, in-service and mask registers; IRQ 0 has the highest
// priority; non-specific end of interrupt.
#include "platform/pc/pic.h"

#include "platform/pc/board.h"

namespace pc {
namespace {

std::uint8_t irr = 0;  // requests latched and not yet taken
std::uint8_t isr = 0;  // requests taken and not yet ended
std::uint8_t imr = pic::power_on_mask;
std::uint8_t levels = 0;  // the devices' lines as they stand

}  // namespace

namespace pic {

void set_line(int irq, bool level) {
    board::ensure();
    std::uint8_t bit = std::uint8_t(1u << irq);
    bool was = (levels & bit) != 0;
    if (level && !was) irr |= bit;
    // A line that falls before the CPU took it withdraws the request.
    if (!level && was) irr &= std::uint8_t(~bit);
    levels = level ? (levels | bit) : (levels & ~bit);
}

void pulse(int irq) {
    board::ensure();
    irr |= std::uint8_t(1u << irq);
}

std::uint8_t mask() { return imr; }
std::uint8_t requests() { return irr; }
std::uint8_t in_service() { return isr; }

}  // namespace pic

namespace board {

int pic_pending() {
    for (int i = 0; i < 8; ++i) {
        std::uint8_t bit = std::uint8_t(1u << i);
        // Something of this or a higher priority is still in service: nothing goes through.
        if (isr & bit) return -1;
        if ((irr & bit) && !(imr & bit)) return pic::vector_base + i;
    }
    return -1;
}

void pic_acknowledge(int vector) {
    int irq = vector - pic::vector_base;
    if (irq < 0 || irq > 7) return;
    irr &= std::uint8_t(~(1u << irq));
    isr |= std::uint8_t(1u << irq);
}

void pic_write(std::uint16_t port, std::uint8_t value) {
    if (port == pic::mask_port) {
        imr = value;
    } else if (port == pic::command_port && value == pic::eoi) {
        for (int i = 0; i < 8; ++i)
            if (isr & (1u << i)) {
                isr &= std::uint8_t(~(1u << i));
                break;
            }
    }
}

std::uint8_t pic_read(std::uint16_t port) {
    if (port == pic::mask_port) return imr;
    return irr;  // OCW3 default read: the request register
}

void pic_reset() {
    irr = isr = levels = 0;
    imr = pic::power_on_mask;
}

}  // namespace board
}  // namespace pc

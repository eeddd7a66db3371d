// The interrupt controller (8259): IRQ n reaches vector 8 + n. A request is latched on the
// rising edge of the device's line, served only while its mask bit (port 0x21) is clear and
// no request of the same or a higher priority (lower IRQ number) is in service, and stays in
// service until an end-of-interrupt command (0x20 written to port 0x20).
#pragma once

#include <cstdint>

namespace pc::pic {

constexpr std::uint16_t command_port = 0x20;  // W: OCW2 (0x20 = non-specific EOI)
constexpr std::uint16_t mask_port = 0x21;     // R/W: IMR, bit n set = IRQ n masked
constexpr std::uint8_t eoi = 0x20;
constexpr std::uint8_t vector_base = 8;
constexpr std::uint8_t power_on_mask = 0xB8;  // timer, keyboard and cascade unmasked

// A device's interrupt line: a rising edge latches the request.
void set_line(int irq, bool level);
// One edge: the line goes up and down again (the timer's pulse).
void pulse(int irq);

std::uint8_t mask();        // IMR
std::uint8_t requests();    // IRR
std::uint8_t in_service();  // ISR

}  // namespace pc::pic

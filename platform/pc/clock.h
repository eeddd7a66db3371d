// The timer tick: IRQ 0, interrupt 8, 18.2 times a second. On the host clock the ticks come
// through host_wait (the default idle routine); on the stepped clock only clock_step makes
// them, so that a test's idle routine decides when time passes. The BIOS handler on
// interrupt 8 counts the tick and sends the end-of-interrupt command.
#pragma once

#include <cstdint>

#include "platform/pc/cpu.h"

namespace pc {

constexpr double tick_hz = 1193182.0 / 65536.0;  // 18.2065 Hz

void clock_use_host();     // the default after board_reset
void clock_use_stepped();  // ticks only from clock_step
bool clock_is_stepped();

// Makes `ticks` ticks one after the other: each raises IRQ 0 and is taken at once while the
// CPU flag is set (with the flag clear only one stays pending, as on the PC).
void clock_step(unsigned ticks = 1);

// Ticks the BIOS handler has counted (the BIOS tick count).
std::uint32_t bios_tick_count();
// The BIOS handler of interrupt 8 (installed on vector 8 while it is empty).
FarPtr bios_tick_handler();

}  // namespace pc

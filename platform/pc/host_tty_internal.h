// What both hosts' sides of the serial line (host_tty_posix.cpp, host_tty_win32.cpp) share.
#pragma once

#include <cstdint>

namespace pc {

// One character's time on the line in nanoseconds: start, data, parity and stop bits at
// 115200 / divisor bits a second.
std::int64_t character_ns(std::uint16_t divisor, std::uint8_t line_control);

}  // namespace pc

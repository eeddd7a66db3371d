// The keyboard services as the tool calls them: 07h direct input and 0Bh input status
// through interrupt 21h, for the tests of the DOS layer's keyboard.
#pragma once

#include <cstdint>

#include "platform/pc/cpu.h"

namespace test_common {

inline pc::CpuRegs dos_call(std::uint16_t ax) {
    pc::CpuRegs regs;
    regs.ax = ax;
    pc::cpu_interrupt(0x21, regs);
    return regs;
}
inline std::uint8_t direct_input() { return dos_call(0x0700).al(); }
inline std::uint8_t input_status() { return dos_call(0x0B00).al(); }

}  // namespace test_common

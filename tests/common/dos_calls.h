// Calls of interrupt 21h as the DOS layer's tests make them: a function number in AX, the other
// registers as given, the carry flag clear before the call.
#pragma once

#include <cstdint>

#include "platform/pc/cpu.h"

namespace test_common {

inline pc::CpuRegs call(std::uint16_t ax, pc::CpuRegs r = {}) {
    r.ax = ax;
    r.flags = 0;
    pc::cpu_interrupt(0x21, r);
    return r;
}

// A function that takes a name (DS:DX, here the host pointer beside it), with CX, DX and BX.
inline pc::CpuRegs call_name(std::uint16_t ax, const char* name, std::uint16_t cx = 0,
                             std::uint16_t dx = 0, std::uint16_t bx = 0) {
    pc::CpuRegs r;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    r.ptr = const_cast<char*>(name);
    return call(ax, r);
}

}  // namespace test_common

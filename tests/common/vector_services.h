// The few DOS services that the serial driver asks for (get and set vector, console writes),
// for programs that drive it on the PC model without the DOS machine: unit tests, fuzz
// targets, benchmarks. Console text goes into `console` when one is given.
#pragma once

#include <string>

#include "platform/pc/cpu.h"

namespace test_common {

inline void vector_services(pc::CpuRegs& r, std::string* console = nullptr) {
    switch (r.ah()) {
    case 0x25: pc::set_vector(r.al(), pc::make_far(r.ds, r.dx)); break;
    case 0x35: {
        const pc::FarPtr v = pc::get_vector(r.al());
        r.es = pc::far_segment(v);
        r.bx = pc::far_offset(v);
        break;
    }
    case 0x40:
        if (console != nullptr) console->append(static_cast<const char*>(r.ptr), r.cx);
        r.ax = r.cx;
        break;
    default:
        r.set_carry(true);
        r.ax = 1;
        return;
    }
    r.set_carry(false);
}

}  // namespace test_common

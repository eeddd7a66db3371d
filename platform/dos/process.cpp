// Process services: 30h version, 4Ah resize the memory block, 4Ch terminate, 35h/25h get
// and set an interrupt vector, 62h get the PSP.
#include "platform/dos/machine_state.h"

#include <cstdio>
#include <cstdlib>

namespace dos {
namespace {

using detail::machine;

// 30h get version: AL major, AH minor; BX and CX (OEM and serial number) zero.
void get_version(pc::CpuRegs& regs) {
    const MachineConfig& c = machine().config;
    regs.ax = std::uint16_t(c.version_major | (c.version_minor << 8));
    regs.bx = 0;
    regs.cx = 0;
    succeed(regs);
}

// 4Ah resize memory block: ES the block (the program's, at the PSP), BX the paragraphs
// wanted. Too large: error 8 with the largest possible size in BX. Another block: error 9.
void resize_block(pc::CpuRegs& regs) {
    detail::Machine& m = machine();
    if (regs.es != detail::psp_seg) {
        fail(regs, 9);
        return;
    }
    std::uint16_t largest = std::uint16_t(m.top_of_memory - detail::psp_seg);
    if (regs.bx > largest) {
        regs.bx = largest;
        fail(regs, 8);
        return;
    }
    m.block_paragraphs = regs.bx;
    succeed(regs);
}

// 4Ch terminate with return code AL: the terminate hooks run (last registered first), the
// console is flushed, and the process ends so that the host's exit handlers run too.
[[noreturn]] void terminate(pc::CpuRegs& regs) {
    int code = regs.al();
    detail::Machine& m = machine();
    for (auto it = m.terminate_hooks.rbegin(); it != m.terminate_hooks.rend(); ++it)
        if (*it) (*it)();
    std::fflush(stdout);
    std::fflush(stderr);
    if (m.config.exit_throws) throw ProgramExit{code};
    std::exit(code);
}

void terminate_entry(pc::CpuRegs& regs) { terminate(regs); }

// 35h get vector: AL the number; ES:BX the far pointer.
void get_vector(pc::CpuRegs& regs) {
    pc::FarPtr v = pc::get_vector(regs.al());
    regs.es = pc::far_segment(v);
    regs.bx = pc::far_offset(v);
    succeed(regs);
}

// 25h set vector: AL the number, DS:DX the far pointer.
void set_vector(pc::CpuRegs& regs) {
    pc::set_vector(regs.al(), pc::make_far(regs.ds, regs.dx));
    succeed(regs);
}

// 62h get PSP: BX the segment of the program segment prefix.
void get_psp(pc::CpuRegs& regs) {
    regs.bx = detail::psp_seg;
    succeed(regs);
}

}  // namespace

void on_terminate(std::function<void()> hook) {
    machine().terminate_hooks.push_back(std::move(hook));
}

void install_process_services() {
    register_function(0x30, "30h get version", get_version);
    register_function(0x4A, "4Ah resize memory block", resize_block);
    register_function(0x4C, "4Ch terminate", terminate_entry);
    register_function(0x35, "35h get vector", get_vector);
    register_function(0x25, "25h set vector", set_vector);
    register_function(0x62, "62h get PSP", get_psp);
}

}  // namespace dos

// Process services: 30h version, 4Ah resize the memory block, 4Ch terminate, 35h/25h get
// and set an interrupt vector, 62h get the PSP; and the end of the program for a host
// signal (a hang-up, a termination request, output to a pipe whose reader has gone).
//
// A signal is only recorded when it comes (platform/pc/host_signal.h). The program is ended
// for it at the next point where that is safe: the entry of an interrupt 21h call (this file
// stands in front of the dispatcher), a pass of the key wait of 07h, or a host wait. There
// the program's own end routine runs (the support library registers one that runs the exit
// list and ends through 4Ch with 128 + the signal number); without one, 4Ch is issued here
// with that code. Either way the terminate hooks and the host's exit handlers put the
// terminal and the serial line back. Once 4Ch has begun, a signal changes nothing.
#include "platform/dos/machine_state.h"

#include "platform/pc/host_signal.h"

#include <cstdio>
#include <cstdlib>

namespace dos {
namespace {

using detail::machine;

HostSignalEnd program_signal_end = nullptr;
bool terminating = false;   // 4Ch has begun
pc::FarPtr dispatcher = 0;  // what stood in vector 21h before the signal check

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
    terminating = true;
    detail::Machine& m = machine();
    for (auto it = m.terminate_hooks.rbegin(); it != m.terminate_hooks.rend(); ++it)
        if (*it) (*it)();
    std::fflush(stdout);
    std::fflush(stderr);
    if (m.config.exit_throws) throw ProgramExit{code};
    std::exit(code);
}

void terminate_entry(pc::CpuRegs& regs) { terminate(regs); }

// The pending host signal, at a safe point: the program's end routine, which returns only
// when the program is already on its way out (then that ending goes on); without one, 4Ch
// with 128 + the signal number.
void end_for_signal(int sig) {
    if (terminating) return;
    if (program_signal_end) {
        program_signal_end(sig);
        return;
    }
    pc::CpuRegs regs;
    regs.ax = std::uint16_t(0x4C00 | ((128 + sig) & 0xFF));
    terminate(regs);
}

// In front of the dispatcher: every DOS call is a point where a pending signal ends the
// program (the splitter, for one, calls DOS all the time and seldom waits).
void checked_dispatch(pc::CpuRegs& regs) {
    pc::signal_safe_point();
    pc::call_far(dispatcher, regs);
}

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

void on_host_signal(HostSignalEnd end) { program_signal_end = end; }

void install_process_services() {
    program_signal_end = nullptr;
    terminating = false;
    pc::signals_reset();
    pc::set_signal_end(end_for_signal);
    pc::signals_install();
    dispatcher = pc::get_vector(0x21);
    pc::set_vector(0x21, pc::code_token(checked_dispatch));

    register_function(0x30, "30h get version", get_version);
    register_function(0x4A, "4Ah resize memory block", resize_block);
    register_function(0x4C, "4Ch terminate", terminate_entry);
    register_function(0x35, "35h get vector", get_vector);
    register_function(0x25, "25h set vector", set_vector);
    register_function(0x62, "62h get PSP", get_psp);
}

}  // namespace dos

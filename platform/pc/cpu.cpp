// The CPU: interrupt flag, vectors, code tokens and interrupt delivery.
#include "platform/pc/cpu.h"

#include "platform/pc/host_wait.h"

#include <array>
#include <vector>

namespace pc {
namespace {

std::array<FarPtr, 256> vectors{};
std::vector<CodeRoutine> routines;
bool interrupt_flag = true;
InterruptSource source;
IdleRoutine idle;
int delivering = 0;
std::uint32_t generation = 0;

void default_idle() { host_wait(-1); }

// Runs one hardware interrupt as the CPU does: flags pushed, IF cleared, handler, IRET.
void take_interrupt(std::uint8_t number) {
    CpuRegs regs;
    regs.flags = flags::interrupt;
    cpu_interrupt(number, regs);
}

}  // namespace

FarPtr code_token(CodeRoutine routine) {
    routines.push_back(std::move(routine));
    return make_far(code_segment, std::uint16_t(routines.size()));
}

bool is_code_token(FarPtr p) {
    return far_segment(p) == code_segment && far_offset(p) >= 1 && far_offset(p) <= routines.size();
}

void call_far(FarPtr target, CpuRegs& regs) {
    if (!is_code_token(target)) return;
    // Copy: the routine may register further routines and move the table.
    CodeRoutine r = routines[far_offset(target) - 1];
    if (r) r(regs);
}

FarPtr get_vector(std::uint8_t number) { return vectors[number]; }
void set_vector(std::uint8_t number, FarPtr target) { vectors[number] = target; }

void cpu_interrupt(std::uint8_t number, CpuRegs& regs) {
    bool saved = interrupt_flag;
    interrupt_flag = false;
    call_far(vectors[number], regs);
    interrupt_flag = saved;
    if (interrupt_flag) cpu_deliver_pending();
}

void cpu_cli() { interrupt_flag = false; }

void cpu_sti() {
    interrupt_flag = true;
    cpu_deliver_pending();
}

bool cpu_interrupts_enabled() { return interrupt_flag; }

void set_interrupt_source(InterruptSource s) { source = std::move(s); }

void cpu_deliver_pending() {
    // A handler that re-enables interrupts must not recurse without bound.
    if (!source.pending || delivering > 4) return;
    ++delivering;
    while (interrupt_flag) {
        int v = source.pending();
        if (v < 0) break;
        if (source.acknowledge) source.acknowledge(v);
        take_interrupt(std::uint8_t(v));
    }
    --delivering;
}

void cpu_halt() {
    // Something already pending: HLT returns at once after taking it.
    if (interrupt_flag && source.pending && source.pending() >= 0) {
        cpu_deliver_pending();
        return;
    }
    if (idle) idle();
    else default_idle();
    cpu_deliver_pending();
}

void set_idle_routine(IdleRoutine r) { idle = std::move(r); }

void cpu_reset() {
    vectors.fill(0);
    routines.clear();
    interrupt_flag = true;
    source = {};
    idle = nullptr;
    delivering = 0;
    ++generation;
}

std::uint32_t cpu_generation() { return generation; }

}  // namespace pc

// The processor as the dump tool sees it: the interrupt flag, the 256 interrupt vectors and
// the delivery of hardware interrupts.
//
// How this works. There is one process-wide CPU. A vector holds a far pointer to code; code
// is a host routine registered in a table, and its far pointer is a token (segment 0xF000,
// offset = table index + 1), so that get vector / set vector work as on the PC and a saved
// vector can be restored or chained to. A software interrupt (`cpu_interrupt`) runs the
// routine of a vector with the flag clear and puts the flag back afterwards, as INT and IRET
// do. Devices raise interrupt requests through an interrupt source (the interrupt controller
// of this layer); a pending request is delivered only while the flag is set, at the points
// where the program gives the CPU a chance: `cpu_sti`, every port access, `cpu_halt`.
// `cpu_halt` waits until something happens: it runs the idle routine, which by default
// waits on the host's file descriptors and the timer tick, and in tests is stepped by hand.
#pragma once

#include <cstdint>
#include <functional>

namespace pc {

// A far pointer: segment in the high word, offset in the low word.
using FarPtr = std::uint32_t;

constexpr FarPtr make_far(std::uint16_t segment, std::uint16_t offset) {
    return (FarPtr(segment) << 16) | offset;
}
constexpr std::uint16_t far_segment(FarPtr p) { return std::uint16_t(p >> 16); }
constexpr std::uint16_t far_offset(FarPtr p) { return std::uint16_t(p & 0xFFFF); }

// Flags word bits that the program looks at.
namespace flags {
constexpr std::uint16_t carry = 0x0001;
constexpr std::uint16_t zero = 0x0040;
constexpr std::uint16_t interrupt = 0x0200;
}  // namespace flags

// The registers a routine sees. `ptr` carries the host address where DS:DX, DS:SI or ES:DI
// would carry a data address on the PC (the one documented difference of these layers).
struct CpuRegs {
    std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;
    std::uint16_t es = 0, ds = 0;
    std::uint16_t flags = 0;
    void* ptr = nullptr;
    // The second address of a function that takes two (ES:DI beside DS:DX, as in 56h rename).
    void* ptr2 = nullptr;

    std::uint8_t al() const { return std::uint8_t(ax & 0xFF); }
    std::uint8_t ah() const { return std::uint8_t(ax >> 8); }
    void set_al(std::uint8_t v) { ax = std::uint16_t((ax & 0xFF00) | v); }
    void set_ah(std::uint8_t v) { ax = std::uint16_t((ax & 0x00FF) | (v << 8)); }
    std::uint8_t bl() const { return std::uint8_t(bx & 0xFF); }
    std::uint8_t bh() const { return std::uint8_t(bx >> 8); }
    std::uint8_t dl() const { return std::uint8_t(dx & 0xFF); }
    std::uint8_t dh() const { return std::uint8_t(dx >> 8); }
    void set_dl(std::uint8_t v) { dx = std::uint16_t((dx & 0xFF00) | v); }
    bool carry() const { return (flags & flags::carry) != 0; }
    void set_carry(bool on) {
        flags = std::uint16_t(on ? (flags | flags::carry) : (flags & ~flags::carry));
    }
};

// A routine that can stand in an interrupt vector.
using CodeRoutine = std::function<void(CpuRegs&)>;

// Segment of every code token.
constexpr std::uint16_t code_segment = 0xF000;

// Registers a routine and returns its token; the token stays valid until `cpu_reset`.
FarPtr code_token(CodeRoutine routine);
// True when the far pointer is a token of a registered routine.
bool is_code_token(FarPtr p);
// Runs the routine of a token (a far call or a jump into a chained handler). A far pointer
// that is no token does nothing, like jumping to an IRET.
void call_far(FarPtr target, CpuRegs& regs);

// Interrupt vectors.
FarPtr get_vector(std::uint8_t number);
void set_vector(std::uint8_t number, FarPtr target);

// Software interrupt: runs the vector's routine with the interrupt flag clear, then puts the
// caller's flag back. The routine's flags word (carry) comes back in regs.flags.
void cpu_interrupt(std::uint8_t number, CpuRegs& regs);

// The interrupt flag. `cpu_sti` delivers what is pending at once.
void cpu_cli();
void cpu_sti();
bool cpu_interrupts_enabled();

// Where hardware interrupt requests come from (the interrupt controller): `pending` returns
// the vector number of the request to serve now, or -1, without changing anything;
// `acknowledge` is called with that number when the CPU takes the interrupt.
struct InterruptSource {
    std::function<int()> pending;
    std::function<void(int)> acknowledge;
};
void set_interrupt_source(InterruptSource source);

// Delivers pending hardware interrupts while the flag is set. Called at every point where a
// real CPU would take an interrupt between two instructions (port access, sti, halt).
void cpu_deliver_pending();

// Halts until the next interrupt: runs the idle routine once (unless an interrupt is already
// pending), then delivers what is pending. Waiting loops call this instead of spinning.
void cpu_halt();

// The idle routine of `cpu_halt`. The default one waits on the host (see host_wait.h).
using IdleRoutine = std::function<void()>;
void set_idle_routine(IdleRoutine idle);

// Back to power-on: all vectors 0, no tokens, flag set, no source, default idle routine.
void cpu_reset();
// Counts the resets, so that devices find out that their source and tokens are gone.
std::uint32_t cpu_generation();

}  // namespace pc

// DOS calls: one software interrupt with a register record, and the DOS function call that
// maps a DOS failure to a library error code.
#include "support/dos_call.h"

#include "platform/pc/cpu.h"
#include "support/errors.h"
#include "support/startup.h"

#include <type_traits>

std::int32_t last_dos_error = 0;

namespace {

// Moves a record into the CPU registers and back. Interrupts are masked only while the
// registers are loaded and stored, as the interrupt itself runs with the caller's flag.
struct MaskedCopy {
    bool was_enabled = pc::cpu_interrupts_enabled();
    MaskedCopy() { pc::cpu_cli(); }
    ~MaskedCopy() {
        if (was_enabled) pc::cpu_sti();
    }
};

// The general registers and the two addresses, from a record into the CPU registers or back.
template <class To, class From>
void copy_registers(To& to, const From& from) {
    to.ax = from.ax;
    to.bx = from.bx;
    to.cx = from.cx;
    to.dx = from.dx;
    to.si = from.si;
    to.di = from.di;
    to.ptr = from.ptr;
    to.ptr2 = from.ptr2;
}

// As copy_registers, with ES and DS as well when both sides hold them.
template <class To, class From>
void copy_record(To& to, const From& from) {
    copy_registers(to, from);
    if constexpr (std::is_same_v<From, SegmentRecord> || std::is_same_v<To, SegmentRecord>) {
        to.es = from.es;
        to.ds = from.ds;
    }
}

std::uint16_t issue(std::uint8_t number, pc::CpuRegs& regs) {
    regs.flags = pc::cpu_interrupts_enabled() ? pc::flags::interrupt : 0;
    pc::cpu_interrupt(number, regs);
    return regs.flags;
}

// The library code for a DOS error number; 83 (fail on critical error) is handled apart.
std::int16_t code_for_dos_error(std::uint16_t dos_error) {
    switch (dos_error) {
    case 2: return E_NOT_FOUND;       // file not found
    case 3: return E_BAD_PATH;        // path not found
    case 4: return E_NO_MEMORY;       // too many open files
    case 5: return E_ACCESS;          // access denied
    case 8: return E_NO_MEMORY;       // insufficient memory
    case 15: return E_BAD_DRIVE;      // invalid drive
    case 18: return E_NOT_FOUND;      // no more files
    case 19: return E_WRITE_PROTECT;  // write-protected
    case 21: return E_NOT_READY;      // drive not ready
    case 26: return E_BAD_MEDIA;      // media type not recognised
    case 29: return E_WRITE_FAULT;    // write fault
    case 30: return E_READ_FAULT;     // read fault
    case 31: return E_FAILURE;        // general failure
    case 80: return E_EXISTS;         // file exists
    default: return E_DOS;
    }
}

// The library code for a critical-error code that the interrupt 24h handler recorded.
std::int16_t code_for_critical_error(std::uint16_t critical) {
    switch (critical) {
    case 0: return E_ACCESS;         // write-protected disk
    case 1: return E_BAD_MEDIA;      // unknown unit
    case 2: return E_BAD_DRIVE;      // drive not ready
    case 3: return E_NOT_SUPPORTED;  // unknown command
    case 10: return E_WRITE_FAULT;
    case 11: return E_READ_FAULT;
    default: return E_DOS;
    }
}

// Turns a completed DOS call into 0 or a library error code.
std::int16_t dos_result(std::uint16_t flags, std::uint16_t ax) {
    if (!(flags & pc::flags::carry)) return 0;
    if (ax == 6) unrecoverable_error(0x8020);  // an invalid handle means corrupt slot data
    if (ax == 83) {
        std::int16_t code = code_for_critical_error(std::uint16_t(last_dos_error & 0xFFFF));
        last_dos_error &= 0xFFFF;
        return code;
    }
    last_dos_error = std::int16_t(ax);
    return code_for_dos_error(ax);
}

// Issues the interrupt with the record's registers and stores them back; the flags after it.
template <class Record>
std::uint16_t interrupt_with(std::uint8_t number, const Record& in, Record& out) {
    pc::CpuRegs regs;
    {
        MaskedCopy masked;
        copy_record(regs, in);
    }
    std::uint16_t flags = issue(number, regs);
    {
        MaskedCopy masked;
        copy_record(out, regs);
    }
    return flags;
}

// A DOS call through interrupt 21h: 0 or the library code for its failure.
template <class Record>
std::int16_t dos_with(const Record& in, Record& out) {
    last_dos_error = 0;
    std::uint16_t flags = interrupt_with(0x21, in, out);
    return dos_result(flags, out.ax);
}

}  // namespace

std::uint16_t call_interrupt(std::uint8_t number, const RegisterRecord& in, RegisterRecord& out) {
    return interrupt_with(number, in, out);
}

std::uint16_t call_interrupt_segments(std::uint8_t number, const SegmentRecord& in,
                                      SegmentRecord& out) {
    return interrupt_with(number, in, out);
}

std::int16_t call_dos(const RegisterRecord& in, RegisterRecord& out) { return dos_with(in, out); }

std::int16_t call_dos_segments(const SegmentRecord& in, SegmentRecord& out) {
    return dos_with(in, out);
}

// The abort path and the tool's break handlers. The link library's operations end through
// `fatal_abort` and its engine runs the abort steps; the steps reach back into the link only
// through the teardown slots, which the link fills when it is part of the program.
#include "dumptool/control/abort.h"

#include "dumptool/control/teardown.h"
#include "platform/pc/cpu.h"
#include "support/dos_call.h"
#include "support/startup.h"

namespace {

constexpr std::uint8_t VECTOR_CTRL_C = 0x23;
constexpr std::uint8_t VECTOR_CRITICAL_ERROR = 0x24;
constexpr std::uint8_t CRITICAL_FAIL = 3;  // answer of a critical-error handler: fail the call

pc::FarPtr saved_critical_error = 0;
pc::FarPtr saved_ctrl_c = 0;
bool handlers_saved = false;

// Set while the abort steps run. The engine's abort action can be reached again from the
// disconnect of the abort steps (a disconnect request in state 2); the second pass then
// leaves the link alone instead of recursing without end.
bool aborting = false;

// DOS 35h get interrupt vector.
pc::FarPtr dos_get_vector(std::uint8_t number) {
    SegmentRecord r;
    r.ax = std::uint16_t(0x3500 | number);
    call_dos_segments(r, r);
    return pc::make_far(r.es, r.bx);
}

// DOS 25h set interrupt vector.
void dos_set_vector(std::uint8_t number, pc::FarPtr target) {
    SegmentRecord r;
    r.ax = std::uint16_t(0x2500 | number);
    r.ds = pc::far_segment(target);
    r.dx = pc::far_offset(target);
    call_dos_segments(r, r);
}

void critical_error_handler(pc::CpuRegs& regs) { regs.set_al(CRITICAL_FAIL); }
void ctrl_c_handler(pc::CpuRegs&) {}

}  // namespace

void install_break_handlers() {
    saved_critical_error = dos_get_vector(VECTOR_CRITICAL_ERROR);
    saved_ctrl_c = dos_get_vector(VECTOR_CTRL_C);
    handlers_saved = true;
    dos_set_vector(VECTOR_CRITICAL_ERROR, pc::code_token(critical_error_handler));
    dos_set_vector(VECTOR_CTRL_C, pc::code_token(ctrl_c_handler));
}

void restore_break_handlers() {
    if (!handlers_saved) return;
    dos_set_vector(VECTOR_CRITICAL_ERROR, saved_critical_error);
    dos_set_vector(VECTOR_CTRL_C, saved_ctrl_c);
}

void abort_steps(std::uint16_t exit_code) {
    // Cleared again when the program's end unwinds through here (tests end with an exception).
    struct AbortingScope {
        bool first;
        AbortingScope() : first(!aborting) { aborting = true; }
        ~AbortingScope() {
            if (first) aborting = false;
        }
    } scope;

    if (scope.first) {
        console_print("\nFatal error - Aborting");
        if (abort_teardown.disconnect) abort_teardown.disconnect();
    }
    if (abort_teardown.close_port) abort_teardown.close_port();
    restore_break_handlers();
    library_exit(exit_code);
}

void fatal_abort_list(const char* format, FormatArgs args) {
    console_print_list(format, args);
    abort_steps(fatal_exit_code);
}

void fatal_abort(const char* format, std::initializer_list<FormatArg> args) {
    fatal_abort_list(format, FormatArgs(args.begin(), args.size()));
}

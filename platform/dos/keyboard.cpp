// Keyboard services and the break vectors: 07h direct console input without echo, 0Bh input
// status, and the default handlers of interrupts 23h (Ctrl-C) and 24h (critical error).
//
// How this works. Keys wait in a queue of DOS key bytes: a plain key is its character code,
// an extended key two bytes, 0 and the scan code. With a captured console the queue is
// `scripted_keys()`, which tests fill with such bytes. Otherwise keys come from the host's
// standard input, which the host side (keyboard_posix.cpp, keyboard_win32.cpp) opens the
// first time a program asks for a key: raw (no echo, no line input) on a terminal or
// console, put back at every exit; function, cursor and editing keys become extended keys;
// from a pipe or a file byte by byte as they are. The input is registered as a wait source
// of the host, so a program that waits for a key halts the CPU (`pc::cpu_halt`) and the
// serial line's interrupts are served while it waits.
// Input at its end acts as the ESC key held down, so that no wait for a key lasts for ever
// on a closed input: 07h gives ESC at once, and 0Bh reports an ESC waiting whenever the
// program has waited (a host wait) since the input ended or since it last took that ESC. A
// program that empties the keyboard buffer (0Bh and 07h until no key waits) therefore finds
// one ESC and returns; one that polls for a key between waits finds it.
// A host signal that ends the program is acted on at each pass of the wait of 07h.
//
// Ctrl-C (byte 3 at the head of the queue) and Ctrl-Break (SIGINT on POSIX, the console's
// break event on Windows, once keys are read from the host) are taken out of the input and
// issue interrupt 23h; its default handler ends the program through function 4Ch, a handler
// that returns lets the program go on.
#include <deque>

#include "platform/dos/keyboard_host.h"
#include "platform/dos/machine_state.h"
#include "platform/pc/host_signal.h"
#include "platform/pc/host_wait.h"

namespace dos {
namespace keyboard {
namespace {

// With a captured console and no scripted key left, 07h gives the test's idle routine this
// many halts to supply one before it counts the input as ended.
constexpr int scripted_wait_halts = 100000;

std::deque<std::uint8_t> received;  // DOS key bytes taken from the host
bool host_eof = false;
bool scan_next = false;        // the next byte delivered is the scan code of an extended key
pc::WaitId ended_wait = 0;     // after the end of input: notes each wait of the program
bool ended_esc_ready = false;  // the ended input's ESC waits for 0Bh

std::deque<std::uint8_t>& key_queue() {
    return detail::machine().config.capture_console ? scripted_keys() : received;
}

}  // namespace

std::deque<std::uint8_t>& host_keys() { return received; }

void host_input_ended() {
    host_eof = true;
    if (!ended_wait) ended_wait = pc::add_wait_prepare([] { ended_esc_ready = true; });
}

bool host_input_at_end() { return host_eof; }

namespace {

// ---- Scan codes ---------------------------------------------------------------------------------
// Scan codes of the PC keyboard.
constexpr std::uint8_t scan_f1 = 0x3B, scan_shift_f1 = 0x54, scan_ctrl_f1 = 0x5E,
                       scan_alt_f1 = 0x68;
constexpr std::uint8_t scan_f11[4] = {0x85, 0x87, 0x89, 0x8B};  // plain, Shift, Ctrl, Alt
constexpr std::uint8_t scan_f12[4] = {0x86, 0x88, 0x8A, 0x8C};

// Scan codes of the gray keys: plain (Shift too), Ctrl, Alt.
constexpr std::uint8_t gray_scan[10][3] = {
    {0x47, 0x77, 0x97}, {0x48, 0x8D, 0x98}, {0x49, 0x84, 0x99}, {0x4B, 0x73, 0x9B},
    {0x4D, 0x74, 0x9D}, {0x4F, 0x75, 0x9F}, {0x50, 0x91, 0xA0}, {0x51, 0x76, 0xA1},
    {0x52, 0x92, 0xA2}, {0x53, 0x93, 0xA3},
};
// Alt and a letter, A..Z.
constexpr std::uint8_t alt_letter_scans[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

}  // namespace

std::uint8_t function_key_scan(int index, int column) {  // index 0..11 for F1..F12
    if (index == 10) return scan_f11[column];
    if (index == 11) return scan_f12[column];
    static constexpr std::uint8_t base[4] = {scan_f1, scan_shift_f1, scan_ctrl_f1, scan_alt_f1};
    return std::uint8_t(base[column] + index);
}

std::uint8_t gray_key_scan(Gray g, int column) {
    static constexpr int pick[4] = {0, 0, 1, 2};
    return gray_scan[g][pick[column]];
}

std::uint8_t alt_letter_scan(char lower_letter) { return alt_letter_scans[lower_letter - 'a']; }

// ---- Interrupt 23h ----------------------------------------------------------------------------
void issue_break() {
    pc::CpuRegs regs;
    pc::cpu_interrupt(0x23, regs);
}

namespace {

// Default Ctrl-C handler: ends the program (function 4Ch, return code 0, as DOS does).
void default_ctrl_c(pc::CpuRegs&) {
    pc::CpuRegs regs;
    regs.ax = 0x4C00;
    pc::cpu_interrupt(0x21, regs);
}

// Default critical-error handler: fails the call instead of asking the user.
void default_critical_error(pc::CpuRegs& regs) { regs.set_al(3); }

// Takes Ctrl-C out of the head of the queue and issues interrupt 23h for it. A scan code
// that follows an extended key's 0 is never a Ctrl-C.
void take_breaks() {
    std::deque<std::uint8_t>& q = key_queue();
    while (!scan_next && !q.empty() && q.front() == KEY_CTRL_C) {
        q.pop_front();
        issue_break();
    }
}

bool input_ended() { return detail::machine().config.capture_console ? false : host_eof; }

// Takes in what the host has without waiting.
void pump_host_input() {
    if (detail::machine().config.capture_console) return;
    host_pump();
}

// The ended input's ESC is offered at 0Bh (see the top of this file).
bool ended_esc_waiting() { return input_ended() && ended_esc_ready; }

// ---- Services ---------------------------------------------------------------------------------

// 07h direct console input without echo: AL the next key byte, waiting for it.
void direct_input(pc::CpuRegs& regs) {
    int empty_halts = 0;
    for (;;) {
        pc::signal_safe_point();
        pump_host_input();
        take_breaks();
        std::deque<std::uint8_t>& q = key_queue();
        if (!q.empty()) {
            const std::uint8_t b = q.front();
            q.pop_front();
            scan_next = !scan_next && b == 0;
            regs.set_al(b);
            return;
        }
        if (input_ended() ||
            (detail::machine().config.capture_console && ++empty_halts > scripted_wait_halts)) {
            scan_next = false;
            ended_esc_ready = false;
            regs.set_al(KEY_ESC);
            return;
        }
        pc::cpu_halt();
    }
}

// 0Bh input status: AL 0xFF when a key waits, 0 otherwise.
void input_status(pc::CpuRegs& regs) {
    pump_host_input();
    take_breaks();
    regs.set_al(key_queue().empty() && !ended_esc_waiting() ? 0x00 : 0xFF);
}

// A new machine: no key waits, the input not yet opened.
void reset() {
    host_reset();
    if (ended_wait) pc::remove_wait(ended_wait);
    ended_wait = 0;
    ended_esc_ready = false;
    received.clear();
    host_eof = false;
    scan_next = false;
}

}  // namespace
}  // namespace keyboard

void install_keyboard_services() {
    keyboard::reset();

    register_function(0x07, "07h direct console input", keyboard::direct_input);
    register_function(0x0B, "0Bh input status", keyboard::input_status);
    pc::set_vector(0x23, pc::code_token(keyboard::default_ctrl_c));
    pc::set_vector(0x24, pc::code_token(keyboard::default_critical_error));
}

}  // namespace dos

// Keyboard services and the break vectors: 07h direct console input without echo, 0Bh input
// status, and the default handlers of interrupts 23h (Ctrl-C) and 24h (critical error).
//
// How this works. Keys wait in a queue of DOS key bytes: a plain key is its character code,
// an extended key two bytes, 0 and the scan code. With a captured console the queue is
// `scripted_keys()`, which tests fill with such bytes. Otherwise keys come from stdin, which
// is opened the first time a program asks for a key:
// - on a terminal, in raw mode (no echo, no line editing, no signals), put back at every
//   exit: function 4Ch, the host's exit, and, through the restore routine registered with
//   the host's signal module, a crash or a signal that ends the process at once. Terminal
//   escape sequences
//   become extended keys (F1..F12 with Shift, Ctrl and Alt, cursor and editing keys, Alt and
//   a letter); an ESC that no sequence follows within 50 ms is the ESC key (27); the
//   terminal's backspace (0x7F) is the PC's backspace (8);
// - from a pipe or a file, byte by byte as they are.
// stdin is registered as a wait source of the host, so a program that waits for a key halts
// the CPU (`pc::cpu_halt`) and the serial line's interrupts are served while it waits.
// Input at its end (end of file, or EIO from a terminal that hung up) acts as the ESC key
// held down, so that no wait for a key lasts for ever on a closed input: 07h gives ESC at
// once, and 0Bh reports an ESC waiting whenever the program has waited (a host wait) since
// the input ended or since it last took that ESC. A program that empties the keyboard
// buffer (0Bh and 07h until no key waits) therefore finds one ESC and returns; one that
// polls for a key between waits finds it.
// A host signal that ends the program is acted on at each pass of the wait of 07h.
//
// Ctrl-C (byte 3 at the head of the queue) and Ctrl-Break (SIGINT, once keys are read from
// the host) are taken out of the input and issue interrupt 23h; its default handler ends the
// program through function 4Ch, a handler that returns lets the program go on.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <string>

#include "platform/dos/machine_state.h"
#include "platform/pc/host_signal.h"
#include "platform/pc/host_wait.h"

namespace dos {
namespace {

constexpr std::uint8_t KEY_CTRL_C = 3;
constexpr std::uint8_t KEY_ESC = 27;
constexpr std::uint8_t KEY_BACKSPACE = 8;
constexpr std::uint8_t TERMINAL_BACKSPACE = 0x7F;
constexpr int escape_wait_ms = 50;
constexpr std::size_t max_sequence = 32;  // longest escape sequence taken as one key
// With a captured console and no scripted key left, 07h gives the test's idle routine this
// many halts to supply one before it counts the input as ended.
constexpr int scripted_wait_halts = 100000;

// ---- Host input state ------------------------------------------------------------------------
std::deque<std::uint8_t> host_keys;  // DOS key bytes read from stdin
bool host_started = false;
bool host_eof = false;
bool scan_next = false;  // the next byte delivered is the scan code of an extended key
pc::WaitId stdin_wait = 0;
pc::WaitId break_wait = 0;
pc::WaitId ended_wait = 0;     // after the end of input: notes each wait of the program
bool ended_esc_ready = false;  // the ended input's ESC waits for 0Bh
std::string escape_pending;    // bytes of an escape sequence not yet complete

// Terminal settings: saved when raw mode starts, put back at every exit.
termios saved_termios{};
volatile sig_atomic_t terminal_raw = 0;
int raw_fd = -1;  // the terminal that was made raw (stdin may be replaced later)
bool restore_registered = false;

// Ctrl-Break: SIGINT writes into a pipe that the host wait watches.
int break_pipe[2] = {-1, -1};

std::deque<std::uint8_t>& key_queue() {
    return detail::machine().config.capture_console ? scripted_keys() : host_keys;
}

void restore_terminal() {
    if (terminal_raw) {
        tcsetattr(raw_fd, TCSAFLUSH, &saved_termios);
        terminal_raw = 0;
        close(raw_fd);
        raw_fd = -1;
    }
}

// From a signal handler (a crash, or a signal that ends the process at once): only the mode
// goes back; the descriptor is left to the end of the process.
void restore_terminal_now() {
    if (terminal_raw) tcsetattr(raw_fd, TCSAFLUSH, &saved_termios);
    terminal_raw = 0;
}

void break_signal(int) {
    const char b = 1;
    if (break_pipe[1] >= 0) {
        ssize_t r = write(break_pipe[1], &b, 1);
        (void)r;
    }
}

// ---- Interrupt 23h ----------------------------------------------------------------------------
void issue_break() {
    pc::CpuRegs regs;
    pc::cpu_interrupt(0x23, regs);
}

// Default Ctrl-C handler: ends the program (function 4Ch, return code 0, as DOS does).
void default_ctrl_c(pc::CpuRegs&) {
    pc::CpuRegs regs;
    regs.ax = 0x4C00;
    pc::cpu_interrupt(0x21, regs);
}

// Default critical-error handler: fails the call instead of asking the user.
void default_critical_error(pc::CpuRegs& regs) { regs.set_al(3); }

// ---- Escape sequences -------------------------------------------------------------------------
// Scan codes of the PC keyboard.
constexpr std::uint8_t scan_f1 = 0x3B, scan_shift_f1 = 0x54, scan_ctrl_f1 = 0x5E,
                       scan_alt_f1 = 0x68;
constexpr std::uint8_t scan_f11[4] = {0x85, 0x87, 0x89, 0x8B};  // plain, Shift, Ctrl, Alt
constexpr std::uint8_t scan_f12[4] = {0x86, 0x88, 0x8A, 0x8C};

enum Gray { G_HOME, G_UP, G_PGUP, G_LEFT, G_RIGHT, G_END, G_DOWN, G_PGDN, G_INS, G_DEL };
// Scan codes of the gray keys: plain (Shift too), Ctrl, Alt.
constexpr std::uint8_t gray_scan[10][3] = {
    {0x47, 0x77, 0x97}, {0x48, 0x8D, 0x98}, {0x49, 0x84, 0x99}, {0x4B, 0x73, 0x9B},
    {0x4D, 0x74, 0x9D}, {0x4F, 0x75, 0x9F}, {0x50, 0x91, 0xA0}, {0x51, 0x76, 0xA1},
    {0x52, 0x92, 0xA2}, {0x53, 0x93, 0xA3},
};
// Alt and a letter, A..Z.
constexpr std::uint8_t alt_letter_scan[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

// xterm modifier parameter (2 Shift, 3 Alt, 5 Ctrl ...) to a column: 0 plain, 1 Shift,
// 2 Ctrl, 3 Alt.
int modifier_column(int param) {
    if (param < 2) return 0;
    const int bits = param - 1;
    if (bits & 4) return 2;
    if (bits & 2) return 3;
    return 1;
}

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

// Final byte of a cursor sequence (CSI or SS3) to a gray key or function key.
std::uint8_t final_byte_scan(char final, int column) {
    switch (final) {
    case 'A': return gray_key_scan(G_UP, column);
    case 'B': return gray_key_scan(G_DOWN, column);
    case 'C': return gray_key_scan(G_RIGHT, column);
    case 'D': return gray_key_scan(G_LEFT, column);
    case 'H': return gray_key_scan(G_HOME, column);
    case 'F': return gray_key_scan(G_END, column);
    case 'P': return function_key_scan(0, column);
    case 'Q': return function_key_scan(1, column);
    case 'R': return function_key_scan(2, column);
    case 'S': return function_key_scan(3, column);
    default: return 0;
    }
}

// "CSI number ~" keys.
std::uint8_t tilde_scan(int number, int column) {
    switch (number) {
    case 1:
    case 7: return gray_key_scan(G_HOME, column);
    case 2: return gray_key_scan(G_INS, column);
    case 3: return gray_key_scan(G_DEL, column);
    case 4:
    case 8: return gray_key_scan(G_END, column);
    case 5: return gray_key_scan(G_PGUP, column);
    case 6: return gray_key_scan(G_PGDN, column);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return function_key_scan(number - 11, column);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return function_key_scan(number - 12, column);
    case 23:
    case 24: return function_key_scan(number - 13, column);
    default: return 0;
    }
}

enum class Parse { Incomplete, Key, Drop, LoneEscape };

// Looks at an escape sequence at the start of `s` (s[0] is ESC). On Key or Drop, `length`
// is the number of bytes it takes; on Key, `scan` the scan code.
Parse parse_escape(const std::string& s, std::size_t& length, std::uint8_t& scan) {
    if (s.size() < 2) return Parse::Incomplete;
    const char kind = s[1];
    if (kind == '[') {
        // Linux console function keys: ESC [ [ A..E.
        if (s.size() >= 3 && s[2] == '[') {
            if (s.size() < 4) return Parse::Incomplete;
            length = 4;
            if (s[3] >= 'A' && s[3] <= 'E') {
                scan = function_key_scan(s[3] - 'A', 0);
                return Parse::Key;
            }
            return Parse::Drop;
        }
        // CSI: parameters 0x30..0x3F, intermediates 0x20..0x2F, final byte 0x40..0x7E.
        int params[2] = {0, 0};
        int count = 0;
        std::size_t i = 2;
        for (; i < s.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (c >= '0' && c <= '9') {
                if (count < 2 && params[count] < 1000)
                    params[count] = params[count] * 10 + (c - '0');
            } else if (c == ';') {
                ++count;
            } else if (c >= 0x20 && c <= 0x3F) {
                // other parameter or intermediate bytes: kept out of the key
            } else {
                break;
            }
        }
        if (i >= s.size()) {
            if (i < max_sequence) return Parse::Incomplete;
            length = i;  // no terminal sends this much: not a key
            return Parse::Drop;
        }
        const char final = s[i];
        length = i + 1;
        if (static_cast<unsigned char>(final) < 0x40 || static_cast<unsigned char>(final) > 0x7E)
            return Parse::Drop;
        const int column = modifier_column(params[1]);
        if (final == '~') scan = tilde_scan(params[0], column);
        else if (final == 'Z') scan = 0x0F;  // Shift-Tab
        else scan = final_byte_scan(final, column);
        return scan ? Parse::Key : Parse::Drop;
    }
    if (kind == 'O') {
        // SS3, optionally with a modifier digit: ESC O P, ESC O 2 P.
        std::size_t i = 2;
        int modifier = 0;
        if (i < s.size() && s[i] >= '0' && s[i] <= '9') modifier = s[i++] - '0';
        if (i >= s.size()) return Parse::Incomplete;
        length = i + 1;
        scan = final_byte_scan(s[i], modifier_column(modifier));
        return scan ? Parse::Key : Parse::Drop;
    }
    // Alt and a letter arrives as ESC and the letter.
    const char lower = (kind >= 'A' && kind <= 'Z') ? char(kind - 'A' + 'a') : kind;
    if (lower >= 'a' && lower <= 'z') {
        length = 2;
        scan = alt_letter_scan[lower - 'a'];
        return Parse::Key;
    }
    return Parse::LoneEscape;
}

bool stdin_readable_within(int ms) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int n;
    do {
        n = poll(&p, 1, ms);
    } while (n < 0 && errno == EINTR);
    return n > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void stop_reading_stdin() {
    host_eof = true;
    if (stdin_wait) pc::remove_wait(stdin_wait);
    stdin_wait = 0;
    if (!ended_wait) ended_wait = pc::add_wait_prepare([] { ended_esc_ready = true; });
}

// Reads what stdin has now (at least one byte is ready); false at end of input.
bool read_stdin_chunk(std::string& out) {
    char buf[256];
    ssize_t n;
    do {
        n = read(STDIN_FILENO, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno == EAGAIN) return true;
    if (n <= 0) return false;
    out.append(buf, std::size_t(n));
    return true;
}

// Turns terminal bytes into DOS key bytes.
void translate_terminal() {
    while (!escape_pending.empty()) {
        const unsigned char c = static_cast<unsigned char>(escape_pending[0]);
        if (c != KEY_ESC) {
            host_keys.push_back(c == TERMINAL_BACKSPACE ? KEY_BACKSPACE : c);
            escape_pending.erase(0, 1);
            continue;
        }
        std::size_t length = 0;
        std::uint8_t scan = 0;
        Parse p = parse_escape(escape_pending, length, scan);
        while (p == Parse::Incomplete && !host_eof && stdin_readable_within(escape_wait_ms)) {
            if (!read_stdin_chunk(escape_pending)) stop_reading_stdin();
            p = parse_escape(escape_pending, length, scan);
        }
        switch (p) {
        case Parse::Key:
            host_keys.push_back(0);
            host_keys.push_back(scan);
            escape_pending.erase(0, length);
            break;
        case Parse::Drop: escape_pending.erase(0, length); break;
        case Parse::Incomplete:
        case Parse::LoneEscape:
            host_keys.push_back(KEY_ESC);
            escape_pending.erase(0, 1);
            break;
        }
    }
}

void on_stdin_ready(short) {
    std::string chunk;
    if (!read_stdin_chunk(chunk)) stop_reading_stdin();
    if (terminal_raw) {
        escape_pending += chunk;
        translate_terminal();
    } else {
        host_keys.insert(host_keys.end(), chunk.begin(), chunk.end());
    }
}

void on_break_ready(short) {
    char buf[16];
    ssize_t n = read(break_pipe[0], buf, sizeof buf);
    if (n > 0) issue_break();
}

void enter_raw_mode() {
    if (tcgetattr(STDIN_FILENO, &saved_termios) != 0) return;
    termios raw = saved_termios;
    raw.c_iflag &= tcflag_t(~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON));
    raw.c_lflag &= tcflag_t(~(ECHO | ECHONL | ICANON | ISIG | IEXTEN));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    raw_fd = dup(STDIN_FILENO);
    if (raw_fd < 0) return;
    if (tcsetattr(raw_fd, TCSANOW, &raw) != 0) {
        close(raw_fd);
        raw_fd = -1;
        return;
    }
    terminal_raw = 1;
    if (!restore_registered) {
        restore_registered = true;
        std::atexit(restore_terminal);
    }
    pc::signal_restore_add(restore_terminal_now);
    pc::signals_install();
    on_terminate(restore_terminal);
}

// Opens stdin the first time a program asks for a key.
void start_host_input() {
    if (host_started || detail::machine().config.capture_console) return;
    host_started = true;
    if (isatty(STDIN_FILENO)) enter_raw_mode();
    stdin_wait = pc::add_wait_fd(STDIN_FILENO, POLLIN, on_stdin_ready);

    if (break_pipe[0] < 0 && pipe(break_pipe) == 0) {
        for (int fd : break_pipe) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        struct sigaction sa {};
        sa.sa_handler = break_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGINT, &sa, nullptr);
    }
    if (break_pipe[0] >= 0) break_wait = pc::add_wait_fd(break_pipe[0], POLLIN, on_break_ready);
}

// Takes in what the host has without waiting.
void pump_host_input() {
    if (detail::machine().config.capture_console) return;
    start_host_input();
    if (!host_eof && stdin_readable_within(0)) on_stdin_ready(POLLIN);
    if (break_pipe[0] >= 0) {
        pollfd p{break_pipe[0], POLLIN, 0};
        if (poll(&p, 1, 0) > 0) on_break_ready(POLLIN);
    }
}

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

}  // namespace

void install_keyboard_services() {
    restore_terminal();  // a new machine starts with the terminal as the user left it
    if (stdin_wait) pc::remove_wait(stdin_wait);
    if (break_wait) pc::remove_wait(break_wait);
    if (ended_wait) pc::remove_wait(ended_wait);
    stdin_wait = break_wait = ended_wait = 0;
    ended_esc_ready = false;
    host_keys.clear();
    escape_pending.clear();
    host_started = false;
    host_eof = false;
    scan_next = false;

    register_function(0x07, "07h direct console input", direct_input);
    register_function(0x0B, "0Bh input status", input_status);
    pc::set_vector(0x23, pc::code_token(default_ctrl_c));
    pc::set_vector(0x24, pc::code_token(default_critical_error));
}

}  // namespace dos

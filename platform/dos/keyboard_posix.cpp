// The keyboard's host side over POSIX: keys from stdin (keyboard.cpp says what the program
// sees).
//
// On a terminal stdin is put in raw mode (no echo, no line editing, no signals), put back at
// every exit: function 4Ch, the host's exit, and, through the restore routine registered
// with the host's signal module, a crash or a signal that ends the process at once.
// Terminal escape sequences become extended keys (F1..F12 with Shift, Ctrl and Alt, cursor
// and editing keys, Alt and a letter); an ESC that no sequence follows within 50 ms is the
// ESC key (27); the terminal's backspace (0x7F) is the PC's backspace (8). From a pipe or a
// file the bytes come as they are. Input at its end is end of file, or EIO from a terminal
// that hung up. Ctrl-Break is SIGINT, which writes into a pipe that the host wait watches.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/dos/keyboard_host.h"
#include "platform/dos/machine_state.h"
#include "platform/pc/host_signal.h"
#include "platform/pc/host_wait.h"

namespace dos::keyboard {
namespace {

constexpr std::uint8_t TERMINAL_BACKSPACE = 0x7F;
constexpr int escape_wait_ms = 50;
constexpr std::size_t max_sequence = 32;  // longest escape sequence taken as one key

bool host_started = false;
pc::WaitId stdin_wait = 0;
pc::WaitId break_wait = 0;
std::string escape_pending;  // bytes of an escape sequence not yet complete

// Terminal settings: saved when raw mode starts, put back at every exit.
termios saved_termios{};
volatile sig_atomic_t terminal_raw = 0;
int raw_fd = -1;  // the terminal that was made raw (stdin may be replaced later)
bool restore_registered = false;

// Ctrl-Break: SIGINT writes into a pipe that the host wait watches.
int break_pipe[2] = {-1, -1};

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

// ---- Escape sequences -------------------------------------------------------------------------
// xterm modifier parameter (2 Shift, 3 Alt, 5 Ctrl ...) to a column: 0 plain, 1 Shift,
// 2 Ctrl, 3 Alt.
int modifier_column(int param) {
    if (param < 2) return 0;
    const int bits = param - 1;
    if (bits & 4) return 2;
    if (bits & 2) return 3;
    return 1;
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
        scan = alt_letter_scan(lower);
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
    if (stdin_wait) pc::remove_wait(stdin_wait);
    stdin_wait = 0;
    host_input_ended();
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
            host_keys().push_back(c == TERMINAL_BACKSPACE ? KEY_BACKSPACE : c);
            escape_pending.erase(0, 1);
            continue;
        }
        std::size_t length = 0;
        std::uint8_t scan = 0;
        Parse p = parse_escape(escape_pending, length, scan);
        while (p == Parse::Incomplete && !host_input_at_end() &&
               stdin_readable_within(escape_wait_ms)) {
            if (!read_stdin_chunk(escape_pending)) stop_reading_stdin();
            p = parse_escape(escape_pending, length, scan);
        }
        switch (p) {
        case Parse::Key:
            host_keys().push_back(0);
            host_keys().push_back(scan);
            escape_pending.erase(0, length);
            break;
        case Parse::Drop: escape_pending.erase(0, length); break;
        case Parse::Incomplete:
        case Parse::LoneEscape:
            host_keys().push_back(KEY_ESC);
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
        host_keys().insert(host_keys().end(), chunk.begin(), chunk.end());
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
    if (host_started) return;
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

}  // namespace

void host_pump() {
    start_host_input();
    if (!host_input_at_end() && stdin_readable_within(0)) on_stdin_ready(POLLIN);
    if (break_pipe[0] >= 0) {
        pollfd p{break_pipe[0], POLLIN, 0};
        if (poll(&p, 1, 0) > 0) on_break_ready(POLLIN);
    }
}

void host_reset() {
    restore_terminal();  // a new machine starts with the terminal as the user left it
    if (stdin_wait) pc::remove_wait(stdin_wait);
    if (break_wait) pc::remove_wait(break_wait);
    stdin_wait = break_wait = 0;
    escape_pending.clear();
    host_started = false;
}

}  // namespace dos::keyboard

// The keyboard's host side over Win32: keys from standard input (keyboard.cpp says what the
// program sees).
//
// On a console, input is read as key events through the console API with line input, echo
// and processed input off, so Ctrl-C arrives as the key 3 (which the shared half turns into
// interrupt 23h); the console's mode is put back at every exit (function 4Ch, the host's
// exit, and from the signal module's restore routines on a close of the console or a
// crash). Function, cursor and editing keys, Shift-Tab and Alt with a letter become extended
// keys (0, scan code), other keys their character in code page 850. Ctrl-Break is the
// console's break event, which the signal module hands over as a Win32 event.
//
// When standard input is a pipe or a file the console API fails: a reader thread reads the
// handle as a file into a buffer and sets an event that the host wait watches; the bytes
// come as they are, and the end of the input (or a failed read) ends the input as on POSIX.
// The thread outlives a new machine, as the unread bytes of a POSIX pipe outlive it.
#include <windows.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/dos/codepage.h"
#include "platform/dos/keyboard_host.h"
#include "platform/dos/keyboard_win32.h"
#include "platform/dos/machine_state.h"
#include "platform/pc/host_signal.h"
#include "platform/pc/host_wait.h"

namespace dos::keyboard {
namespace {

bool host_started = false;
pc::WaitId input_wait = 0;
pc::WaitId break_wait = 0;
HANDLE break_event = nullptr;

// ---- The console -------------------------------------------------------------------------------
HANDLE console_in = nullptr;
DWORD saved_mode = 0;
volatile LONG console_raw = 0;
bool restore_registered = false;

// With the extended flags the saved quick-edit and insert bits are put back as they were.
void restore_console() {
    if (InterlockedExchange(&console_raw, 0) != 0)
        SetConsoleMode(console_in, saved_mode | ENABLE_EXTENDED_FLAGS);
}

// From the signal module's handler: the same call, which is safe there.
void restore_console_now() { restore_console(); }

bool enter_raw_mode(HANDLE in) {
    if (!GetConsoleMode(in, &saved_mode)) return false;
    const DWORD raw =
        (saved_mode & ~DWORD(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT)) |
        ENABLE_EXTENDED_FLAGS;
    if (!SetConsoleMode(in, raw & ~DWORD(ENABLE_QUICK_EDIT_MODE))) return false;
    console_in = in;
    InterlockedExchange(&console_raw, 1);
    if (!restore_registered) {
        restore_registered = true;
        std::atexit(restore_console);
    }
    pc::signal_restore_add(restore_console_now);
    on_terminate(restore_console);
    return true;
}

// 0 plain, 1 Shift, 2 Ctrl, 3 Alt: Ctrl before Alt before Shift, as the terminal's keys.
int modifier_column(DWORD state) {
    if (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) return 2;
    if (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) return 3;
    if (state & SHIFT_PRESSED) return 1;
    return 0;
}

// The scan code of an extended key, or 0 when the key is none.
std::uint8_t extended_scan(WORD vk, DWORD state) {
    const int column = modifier_column(state);
    if (vk >= VK_F1 && vk <= VK_F12) return function_key_scan(vk - VK_F1, column);
    switch (vk) {
    case VK_HOME: return gray_key_scan(G_HOME, column);
    case VK_UP: return gray_key_scan(G_UP, column);
    case VK_PRIOR: return gray_key_scan(G_PGUP, column);
    case VK_LEFT: return gray_key_scan(G_LEFT, column);
    case VK_RIGHT: return gray_key_scan(G_RIGHT, column);
    case VK_END: return gray_key_scan(G_END, column);
    case VK_DOWN: return gray_key_scan(G_DOWN, column);
    case VK_NEXT: return gray_key_scan(G_PGDN, column);
    case VK_INSERT: return gray_key_scan(G_INS, column);
    case VK_DELETE: return gray_key_scan(G_DEL, column);
    case VK_TAB: return column == 1 ? 0x0F : 0;  // Shift-Tab
    default: return 0;
    }
}

// The character of a key that some consoles deliver without one (Wine's gives ESC so).
std::uint8_t control_key(WORD vk) {
    switch (vk) {
    case VK_ESCAPE: return KEY_ESC;
    case VK_BACK: return KEY_BACKSPACE;
    case VK_TAB: return 9;
    case VK_RETURN: return 13;
    default: return 0;
    }
}

}  // namespace

std::string key_bytes(bool down, unsigned short vk, wchar_t character, unsigned long state) {
    if (!down) return std::string();
    const bool alt = (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
    const bool ctrl = (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0;
    if (alt && !ctrl && vk >= 'A' && vk <= 'Z')
        return std::string{'\0', char(alt_letter_scan(char('a' + (vk - 'A'))))};
    if (const std::uint8_t scan = extended_scan(vk, state)) return std::string{'\0', char(scan)};
    if (character != 0) {
        const int c = codepage::from_unicode(char32_t(character));
        if (c < 0) return std::string();  // the code page lacks it: no DOS key
        return std::string(1, char(c));
    }
    if (const std::uint8_t c = control_key(vk)) return std::string(1, char(c));
    return std::string();  // a modifier key alone
}

namespace {

void take_key(const KEY_EVENT_RECORD& k) {
    const std::string bytes =
        key_bytes(k.bKeyDown != 0, k.wVirtualKeyCode, k.uChar.UnicodeChar, k.dwControlKeyState);
    if (bytes.empty()) return;
    const WORD repeat = k.wRepeatCount == 0 ? 1 : k.wRepeatCount;
    for (WORD i = 0; i < repeat; ++i)
        host_keys().insert(host_keys().end(), bytes.begin(), bytes.end());
}

void stop_reading_input() {
    if (input_wait) pc::remove_wait(input_wait);
    input_wait = 0;
    host_input_ended();
}

// Takes every event the console holds now.
void read_console() {
    for (;;) {
        DWORD waiting = 0;
        if (!GetNumberOfConsoleInputEvents(console_in, &waiting)) {
            stop_reading_input();
            return;
        }
        if (waiting == 0) return;
        INPUT_RECORD records[32];
        DWORD got = 0;
        if (!ReadConsoleInputW(console_in, records, 32, &got)) {
            stop_reading_input();
            return;
        }
        for (DWORD i = 0; i < got; ++i)
            if (records[i].EventType == KEY_EVENT) take_key(records[i].Event.KeyEvent);
    }
}

// ---- A pipe or a file ------------------------------------------------------------------------
struct Reader {
    std::mutex lock;
    std::string bytes;  // read, not yet taken
    bool ended = false;
    HANDLE ready = nullptr;  // manual reset: set while bytes or the end wait
};
Reader* reader = nullptr;  // made once, kept for the process

void read_input_thread(HANDLE in, Reader* r) {
    char buffer[4096];
    for (;;) {
        DWORD n = 0;
        const BOOL ok = ReadFile(in, buffer, sizeof buffer, &n, nullptr);
        std::lock_guard<std::mutex> hold(r->lock);
        if (!ok || n == 0) {
            r->ended = true;
            SetEvent(r->ready);
            return;
        }
        r->bytes.append(buffer, n);
        SetEvent(r->ready);
    }
}

void take_read_bytes() {
    if (reader == nullptr || host_input_at_end()) return;
    bool ended = false;
    {
        std::lock_guard<std::mutex> hold(reader->lock);
        host_keys().insert(host_keys().end(), reader->bytes.begin(), reader->bytes.end());
        reader->bytes.clear();
        ended = reader->ended;
        if (!ended) ResetEvent(reader->ready);
    }
    if (ended) stop_reading_input();
}

void start_reader(HANDLE in) {
    if (reader == nullptr) {
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (ready == nullptr) {
            host_input_ended();
            return;
        }
        reader = new Reader;
        reader->ready = ready;
        std::thread(read_input_thread, in, reader).detach();
    }
    input_wait = pc::add_wait_handle(reader->ready, take_read_bytes);
}

// ---- Both ------------------------------------------------------------------------------------
void start_host_input() {
    if (host_started) return;
    host_started = true;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE) {
        host_input_ended();
    } else if (enter_raw_mode(in)) {
        input_wait = pc::add_wait_handle(in, read_console);
    } else {
        start_reader(in);
    }
    break_event = static_cast<HANDLE>(pc::signal_catch_breaks());
    if (break_event != nullptr) break_wait = pc::add_wait_handle(break_event, issue_break);
}

}  // namespace

void host_pump() {
    start_host_input();
    if (!host_input_at_end()) {
        if (console_raw) read_console();
        else take_read_bytes();
    }
    // A Ctrl-Break is taken up by the wait that sees its event (break_wait): asking the event
    // here too would cost a call into the host at every poll of the keyboard.
}

void host_reset() {
    restore_console();  // a new machine starts with the console as the user left it
    if (input_wait) pc::remove_wait(input_wait);
    if (break_wait) pc::remove_wait(break_wait);
    input_wait = break_wait = 0;
    host_started = false;
}

}  // namespace dos::keyboard

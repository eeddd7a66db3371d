// What the keyboard services (keyboard.cpp) and their host side (keyboard_posix.cpp,
// keyboard_win32.cpp) share. Used by those files only.
#pragma once

#include <cstdint>
#include <deque>

namespace dos::keyboard {

// ---- The shared part, for the host side ----------------------------------------------------
// DOS key bytes taken from the host: a plain key is its character code, an extended key two
// bytes, 0 and the scan code.
std::deque<std::uint8_t>& host_keys();
// The host's input is at its end: from now on it acts as the ESC key held down.
void host_input_ended();
bool host_input_at_end();
// Issues interrupt 23h (Ctrl-Break).
void issue_break();

// Scan codes of the PC keyboard. `column` 0 plain, 1 Shift, 2 Ctrl, 3 Alt.
std::uint8_t function_key_scan(int index, int column);  // index 0..11 for F1..F12
enum Gray { G_HOME, G_UP, G_PGUP, G_LEFT, G_RIGHT, G_END, G_DOWN, G_PGDN, G_INS, G_DEL };
std::uint8_t gray_key_scan(Gray g, int column);
std::uint8_t alt_letter_scan(char lower_letter);  // 'a'..'z'

constexpr std::uint8_t KEY_CTRL_C = 3;
constexpr std::uint8_t KEY_ESC = 27;
constexpr std::uint8_t KEY_BACKSPACE = 8;

// ---- The host side ---------------------------------------------------------------------------
// Takes in what the host has now, without waiting; the first call opens the host's input
// (and registers it as a wait source, so that a halt of the CPU wakes for a key).
void host_pump();
// A new machine: the host's console or terminal put back as the user left it, its wait
// sources removed; the next host_pump opens the input again.
void host_reset();

}  // namespace dos::keyboard

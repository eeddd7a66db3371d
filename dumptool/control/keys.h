// The tool's keyboard routines: reading a key without echo through DOS direct console input
// (function 07h), polling through DOS input status (function 0Bh), and discarding the keys
// that wait. They sit below the link library, whose `link_connect` polls for ESC.
//
// Key codes: a plain key gives its character code, backspace gives 0x7F; of the extended
// keys (DOS delivers 0, then the scan code) the function keys, shifted function keys and
// the cursor and editing keys give 0xB0..0xCC (key_table in keys.cpp); other extended
// keys are skipped.
#pragma once

#include <cstdint>

constexpr int KEY_ESC = 27;
constexpr int KEY_BACKSPACE = 0x7F;
constexpr int KEY_F1 = 0xB0;
constexpr int KEY_SHIFT_F1 = 0xBA;
constexpr int KEY_PGUP = 0xC4;
constexpr int KEY_PGDN = 0xC5;
constexpr int KEY_HOME = 0xC6;
constexpr int KEY_END = 0xC7;
constexpr int KEY_DEL = 0xC8;
constexpr int KEY_LEFT = 0xC9;
constexpr int KEY_RIGHT = 0xCA;
constexpr int KEY_UP = 0xCB;
constexpr int KEY_DOWN = 0xCC;

// Translation of an extended key's scan code; 0 for a key that is skipped.
int translate_scan_code(std::uint8_t scan);

// Waits for the next key and returns its code.
int read_key();
// 0 when no key waits; otherwise the code of the waiting key. Keys that are skipped do not
// count as waiting.
int poll_key();
// Discards every key that waits and returns without waiting for another.
void flush_keys();

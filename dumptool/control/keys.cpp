// Keyboard routines over DOS direct console input (07h) and input status (0Bh), declared
// with the driver in dumptool/control/keys.h. Built into the link library, whose
// `link_connect` polls for ESC, so that it links without the driver.
#include "dumptool/control/keys.h"

#include "support/dos_call.h"

namespace {

// Extended keys that the tool knows, by scan code; every other extended key is skipped.
struct KeyRange {
    std::uint8_t first_scan;
    std::uint8_t last_scan;
    int first_code;
};
constexpr KeyRange key_table[] = {
    {0x3B, 0x44, 0xB0},  // F1..F10
    {0x54, 0x5D, 0xBA},  // Shift-F1..Shift-F10
    {0x49, 0x49, 0xC4},  // PgUp
    {0x51, 0x51, 0xC5},  // PgDn
    {0x47, 0x47, 0xC6},  // Home
    {0x4F, 0x4F, 0xC7},  // End
    {0x53, 0x53, 0xC8},  // Del
    {0x4B, 0x4B, 0xC9},  // Left
    {0x4D, 0x4D, 0xCA},  // Right
    {0x48, 0x48, 0xCB},  // Up
    {0x50, 0x50, 0xCC},  // Down
};

constexpr std::uint8_t DOS_BACKSPACE = 8;

// 07h direct console input without echo: the next byte from the keyboard, waiting for it.
std::uint8_t console_input() {
    RegisterRecord r;
    r.ax = 0x0700;
    call_dos(r, r);
    return std::uint8_t(r.ax & 0xFF);
}

// 0Bh input status: true when a key waits.
bool key_waiting() {
    RegisterRecord r;
    r.ax = 0x0B00;
    call_dos(r, r);
    return (r.ax & 0xFF) != 0;
}

// Reads one key (both bytes of an extended key) and translates it; 0 for a skipped key.
int read_translated() {
    const std::uint8_t c = console_input();
    if (c == 0) return translate_scan_code(console_input());
    if (c == DOS_BACKSPACE) return KEY_BACKSPACE;
    return c;
}

}  // namespace

int translate_scan_code(std::uint8_t scan) {
    for (const KeyRange& k : key_table)
        if (scan >= k.first_scan && scan <= k.last_scan)
            return k.first_code + (scan - k.first_scan);
    return 0;
}

int read_key() {
    for (;;) {
        const int k = read_translated();
        if (k != 0) return k;
    }
}

// A skipped key that was waiting is read and dropped; poll_key then looks again, so that it
// never waits for a key that is not there yet.
int poll_key() {
    while (key_waiting()) {
        const int k = read_translated();
        if (k != 0) return k;
    }
    return 0;
}

// Reads whole keys (an extended key's scan code waits with it) but does not translate them,
// so that a skipped extended key cannot make it wait for another one.
void flush_keys() {
    while (key_waiting()) {
        if (console_input() == 0) console_input();
    }
}

// Console key events to DOS key bytes on Windows: characters in code page 850, function,
// cursor and editing keys with their modifiers as extended keys, Alt and a letter, and the
// keys that a console may give without a character.
#include <windows.h>

#include "platform/dos/keyboard_win32.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using dos::keyboard::key_bytes;

std::string extended(std::uint8_t scan) { return std::string{'\0', char(scan)}; }

TEST(Win32Keys, EventsBecomeDosKeyBytes) {
    const struct {
        const char* what;
        unsigned short vk;
        wchar_t character;
        unsigned long state;
        std::string bytes;
    } cases[] = {
        {"a letter", 'A', L'a', 0, "a"},
        {"a letter beyond ASCII in code page 850", 0xDE, L'\u00C4', SHIFT_PRESSED, "\x8E"},
        {"a character code page 850 lacks", 0, L'\u20AC', 0, ""},
        {"ESC with its character", VK_ESCAPE, 27, 0, "\x1B"},
        {"ESC without one (Wine's console)", VK_ESCAPE, 0, 0, "\x1B"},
        {"backspace without a character", VK_BACK, 0, 0, "\x08"},
        {"enter", VK_RETURN, L'\r', 0, "\r"},
        {"Ctrl-C as a key", 'C', 3, LEFT_CTRL_PRESSED, "\x03"},
        {"F1", VK_F1, 0, 0, extended(0x3B)},
        {"Shift-F1", VK_F1, 0, SHIFT_PRESSED, extended(0x54)},
        {"Ctrl-F10", VK_F10, 0, RIGHT_CTRL_PRESSED, extended(0x67)},
        {"Alt-F12", VK_F12, 0, LEFT_ALT_PRESSED, extended(0x8C)},
        {"up", VK_UP, 0, ENHANCED_KEY, extended(0x48)},
        {"Ctrl-left", VK_LEFT, 0, LEFT_CTRL_PRESSED | ENHANCED_KEY, extended(0x73)},
        {"page down", VK_NEXT, 0, 0, extended(0x51)},
        {"delete", VK_DELETE, 0, 0, extended(0x53)},
        {"Shift-Tab", VK_TAB, L'\t', SHIFT_PRESSED, extended(0x0F)},
        {"tab", VK_TAB, L'\t', 0, "\t"},
        {"Alt-X", 'X', L'x', LEFT_ALT_PRESSED, extended(0x2D)},
        {"AltGr with a letter is its character", 'Q', L'@', LEFT_CTRL_PRESSED | RIGHT_ALT_PRESSED,
         "@"},
        {"a modifier key alone", VK_SHIFT, 0, SHIFT_PRESSED, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(key_bytes(true, c.vk, c.character, c.state), c.bytes) << c.what;
        EXPECT_EQ(key_bytes(false, c.vk, c.character, c.state), "") << c.what << ": released";
    }
}

}  // namespace

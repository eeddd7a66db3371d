// Formatted console output, the character class and case tables, and the small text
// routines that the rest of the library shares.
//
// A format's arguments travel as a typed list: each directive takes the next argument and
// uses it only when its kind matches (a 16-bit number, a 32-bit number or a text), so that
// a missing or mistyped argument gives 0 or an empty text instead of reading garbage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

struct FormatArg {
    enum class Kind : std::uint8_t { Word, Long, Text };
    Kind kind;
    std::uint32_t value;
    const char* text;

    // A text argument (the common case) converts implicitly.
    constexpr FormatArg(const char* s) : kind(Kind::Text), value(0), text(s) {}
    constexpr FormatArg(Kind k, std::uint32_t v) : kind(k), value(v), text(nullptr) {}
};

// A 16-bit argument (%d, %u, %x, %c ...) and a 32-bit argument (the long marker).
constexpr FormatArg arg_word(int v) { return FormatArg(FormatArg::Kind::Word, std::uint16_t(v)); }
constexpr FormatArg arg_long(long long v) {
    return FormatArg(FormatArg::Kind::Long, std::uint32_t(v));
}

using FormatArgs = std::span<const FormatArg>;

// Expands the format and writes it with CR LF (console_print) or as it is (console_print_raw)
// in one DOS write.
void console_print(const char* format, std::initializer_list<FormatArg> args = {});
void console_print_raw(const char* format, std::initializer_list<FormatArg> args = {});
void console_print_list(const char* format, FormatArgs args);
void console_print_raw_list(const char* format, FormatArgs args);
void console_write_line(const char* text);

// The full expander: writes into `buffer` (no NUL) and returns the count of characters.
int format_message(char* buffer, const char* format, FormatArgs args);
// Places one converted value into its field; returns the position after the field.
char* fit_field(char* out, int width, const char* value, int value_length, int justification,
                char fill);

// Character classes and case (code page 850), for values 0..255; others are in no class.
bool is_upper(int c);
bool is_lower(int c);
bool is_alpha(int c);
bool is_digit(int c);
bool is_alnum(int c);
bool is_xdigit(int c);
bool is_space(int c);
bool is_punct(int c);
bool is_graph(int c);
bool is_print(int c);
bool is_cntrl(int c);
int to_upper(int c);
int to_lower(int c);

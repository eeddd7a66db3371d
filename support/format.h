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

// Size of the buffer that the console entry points expand into. A text written with
// console_print is cut to format_buffer_size - 1 characters, one written with
// console_print_raw to format_buffer_size characters.
constexpr int format_buffer_size = 256;

// Expands the format and writes it with CR LF (console_print) or as it is (console_print_raw)
// in one DOS write.
void console_print(const char* format, std::initializer_list<FormatArg> args = {});
void console_print_raw(const char* format, std::initializer_list<FormatArg> args = {});
void console_print_list(const char* format, FormatArgs args);
void console_print_raw_list(const char* format, FormatArgs args);
// Writes the text and CR LF in one DOS write (the text is cut to 256 characters).
void console_write_line(const char* text);

// The full expander: writes into `buffer` (no NUL) and returns the count of characters.
// At most `capacity` characters are written; whatever would go past them is cut. The form
// without a capacity expects a buffer of format_buffer_size bytes.
int format_message(char* buffer, int capacity, const char* format, FormatArgs args);
int format_message(char* buffer, const char* format, FormatArgs args);

// Justification of a field.
enum : int { justify_left = 0, justify_right = 1, justify_centre = 2 };
// Places one converted value into its field; returns the position after the field. A width
// below 0 means "no width": the field is as wide as the value. When `limit` is given,
// nothing is written at or after it (the field is cut there).
char* fit_field(char* out, int width, const char* value, int value_length, int justification,
                char fill, const char* limit = nullptr);

// Character classes and case (code page 850), for values 0..255; others are in no class.
// Pass bytes as unsigned values (a plain char above 0x7F is negative and in no class).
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
// The class bits of a byte: 0x01 upper, 0x02 lower, 0x04 digit, 0x08 white space,
// 0x10 punctuation, 0x20 control, 0x40 hexadecimal digit, 0x80 blank.
std::uint8_t character_class(int c);

// ---- Text routines -------------------------------------------------------------------
// Copies the text through the upper-case table, NUL included; returns the position of the
// NUL in the destination.
char* copy_upper(char* destination, const char* text);
// Replaces every byte of the text by its upper-case form.
void upper_in_place(char* text);
// Position of the first byte that is not white space (or of the NUL).
const char* skip_spaces(const char* text);
char* skip_spaces(char* text);
// Position of the first white-space byte (or of the NUL).
const char* skip_word(const char* text);
char* skip_word(char* text);
// Compares the first min(length_a, length_b) bytes through to_upper: the difference of the
// first pair that differs, else length_a - length_b.
int compare_folded(const char* a, int length_a, const char* b, int length_b);
// Copies count bytes; overlapping areas are copied correctly. Returns destination + count.
char* copy_bytes(void* destination, const void* source, std::size_t count);
// Stores the value count times; returns destination + count.
char* fill_bytes(void* destination, std::size_t count, int value);
// Index of the first byte equal to the value, or -1.
int find_byte(const void* buffer, std::size_t length, int value);
// Number of bytes before the NUL.
int text_length(const char* text);
// Copies the texts one after another (a null entry ends the list early); returns the
// position of the final NUL.
char* join_texts(char* destination, std::initializer_list<const char*> texts);
// 1 when the whole text matches the pattern ("?" one byte, "*" any run), else 0; with
// fold set, bytes are compared through to_upper.
int match_wildcard(const char* text, int text_length, const char* pattern, int pattern_length,
                   int fold);
// Reads an optional "-" or "+" and decimal digits. On success stores the value, moves the
// position past the number and returns 0 (no digits: the value 0, the position unmoved).
// A value beyond 32767 (32768 after "-") returns -6 and leaves the position unmoved.
int read_decimal(const char** position, std::int16_t* result);
int read_decimal(char** position, std::int16_t* result);
// Writes the unsigned value in the base (2 to 16), most significant digit first, digits
// 0-9 then A-F, no leading zeros, no NUL; returns the number of digits.
int number_to_text(char* buffer, std::uint16_t value, int base);
int long_to_text(char* buffer, std::uint32_t value, int base);

// The command line: copying the DOS command tail and splitting it against a template of
// switches. Everything that is no switch is collected as positional strings.
//
// A template is a list of two-character items separated by ",": a switch letter and its
// type, "!" (flag, 16-bit 0 or 1), "#" (16-bit number), "$" (32-bit number) or "*" (text,
// an arg_list). args_parse takes one result pointer per item, in template order, then one
// arg_list pointer for the positional strings. The strings are stored in the caller's
// command line buffer, which is overwritten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

struct arg_list {
    std::uint16_t count = 0;  // strings collected
    std::uint16_t max = 0;    // capacity of `items`, set by the caller
    char** items = nullptr;   // the caller's array of `max` text pointers
};

// Size of the parser's working copy; a command line holds at most args_line_size - 1
// characters.
constexpr int args_line_size = 256;

// Copies the command tail of the program segment prefix (at most 127 bytes, without the
// closing CR) into `buffer` (128 bytes at least) and ends it with a zero byte.
void command_tail_copy(char* buffer);

// Splits the command line against the template. Returns 0, -1 (bad template, or fewer
// result pointers than it needs), -2 (bad command line, also one longer than 255
// characters) or -6 (too many strings for a list, or a number too large). Result variables
// are set as far as the parse got. The pointers are checked before the first pass: when
// fewer are given than the template takes, one of them is null, or a list has a `max` but
// no `items`, the result is -1 and nothing is written, neither the variables nor the line.
// A list's `count` never exceeds its `max`, and its strings lie inside the command line
// and its zero byte.
int args_parse(char* command_line, const char* template_text, std::initializer_list<void*> results);

// The same with the result pointers in an array of `result_count`, for callers that put
// the list together at run time.
int args_parse(char* command_line, const char* template_text, void* const* results,
               std::size_t result_count);

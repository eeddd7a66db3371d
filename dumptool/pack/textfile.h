// Buffered text files: up to four line-oriented output files, numbered 0 to 3. Bytes are
// gathered in a 512-byte buffer per file; a line feed hands the gathered line to the file
// slot (opened in text mode, which ends every line with CR LF). The line feed itself is not
// stored. A partial last line reaches the file at text_close.
//
// Every line is written whole, however long: a line that outgrows the buffer, or the slot's
// text-mode line, goes to the slot in parts without a line end and is ended once. The first
// write that fails (a full disk) is kept: the file takes nothing more, so the slot reports
// it once, and text_error and text_close give its code to the caller.
//
// A number outside 0 to 3, or one naming a free entry, touches no file: text_write,
// text_flush and text_close ignore it, and text_print shows its text on the console as one
// line (the file slots report their failures that way, with the number -1).
#pragma once

#include <cstdint>
#include <initializer_list>

#include "support/format.h"

constexpr int text_file_count = 4;
constexpr int text_buffer_size = 512;

struct TextFile {
    std::int16_t slot = -1;  // -1: the entry is free
    std::uint16_t writing = 0;
    std::uint16_t continued = 0;  // 1 when the line's start has gone to the slot as a part
    std::int16_t failure = 0;     // the first failed write's code; 0 while all went well
    char* next = nullptr;
    char* end = nullptr;
    char buffer[text_buffer_size];
};

extern TextFile text_files[text_file_count];

// Creates the file as a new one in text mode (slot_create_new: an earlier plain file of that
// name is deleted first, never cut in place); the text file number, -1 when all four are in
// use, or the error of slot_create_new, which sets `*in_the_way` (when given) as it does.
std::int16_t text_create(const char* name, bool* in_the_way = nullptr);
void text_write(std::int16_t number, const void* bytes, std::uint16_t count);
void text_flush(std::int16_t number);
// Flushes, closes and frees the entry; 0, or the code of the file's first failed write.
std::int16_t text_close(std::int16_t number);
// The code of the first write that failed on the open file, 0 when none did (or when the
// number names no open file).
std::int16_t text_error(std::int16_t number);

// Expands the format with the text-file directives and appends the result with text_write
// (nothing when it is empty). Directive: "%", optionally "+" or "-" and a fill character
// ("-" puts the fill first), optionally a width, then a letter (any case): a character
// (16-bit), b bytes (text, then a 16-bit count), f empty, i 16-bit signed, l 32-bit signed,
// p a skipped 32-bit argument, s text, u 16-bit unsigned, x 16-bit hexadecimal, % itself.
void text_print(std::int16_t number, const char* format,
                std::initializer_list<FormatArg> args = {});
void text_print_list(std::int16_t number, const char* format, FormatArgs args);
// The expander alone: writes at most text_buffer_size characters; returns their count.
int text_format(char* buffer, const char* format, FormatArgs args);

// Tests: forget every entry (open slots are not closed).
void text_reset_for_tests();

// What both hosts' sides of the serial line (host_tty_posix.cpp, host_tty_win32.cpp) share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pc {

// One character's time on the line in nanoseconds: start, data, parity and stop bits at
// 115200 / divisor bits a second.
std::int64_t character_ns(std::uint16_t divisor, std::uint8_t line_control);

// How long the host may take to take a write of `bytes` characters before the port counts as
// one that does not drain: twice their time on the line, so that a slow line (300 baud: a
// download frame of 225 bytes is 7.5 s) is never cut short, and write_margin_ms more for the
// adapter's own latency. `character` is character_ns of the line; 0 (no rate set yet) counts
// as the slowest rate the link uses. The time per character is whole milliseconds, rounded
// up, because that is what a Windows port's write time-out takes.
constexpr std::int64_t write_margin_ms = 5000;
std::int64_t write_ms_per_character(std::int64_t character);
std::int64_t write_timeout_ms(std::size_t bytes, std::int64_t character);

// A line for stderr ("lost COM5: ..."), written in UTF-8 on POSIX and on a Windows pipe or
// file, in the console's code page on a Windows console.
void print_note(const std::string& utf8_line);
// A host text (UTF-8) as the program reads it: in code page 850, where it came from a host
// that may give more than ASCII (Windows' own words in another language). POSIX gives its
// texts as they are.
std::string program_text(const std::string& utf8);

}  // namespace pc

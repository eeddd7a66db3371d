// The console output's host side (console_posix.cpp, console_win32.cpp), for console.cpp.
#pragma once

#include <cstddef>

namespace dos::console_host {

// True when standard output takes the program's code page 850 bytes as they are (a Windows
// console, switched to code page 850 for the run); else they go out as UTF-8.
bool takes_code_page();
// Writes every byte to standard output, unchanged; stops quietly when it is gone (DOS would
// not notice either).
void write_out(const char* data, std::size_t n);

}  // namespace dos::console_host

// A stand-in for the tool's fatal stop: the message is expanded as the tool would show it
// and thrown as a FatalStop, so that a test's call ends instead of the program. The test
// program links it in place of the driver's own; include this header in one file of a
// program only.
#pragma once

#include <initializer_list>
#include <string>

#include "dumptool/control/abort.h"
#include "support/format.h"

struct FatalStop {
    std::string message;
};

[[noreturn]] void fatal_abort_list(const char* format, FormatArgs args) {
    char text[format_buffer_size];
    const int n = format_message(text, format_buffer_size, format, args);
    throw FatalStop{std::string(text, std::size_t(n))};
}
[[noreturn]] void fatal_abort(const char* format, std::initializer_list<FormatArg> args) {
    fatal_abort_list(format, FormatArgs(args.begin(), args.size()));
}

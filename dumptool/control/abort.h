// The one exit path for the errors that the tool reports itself, and the tool's DOS break
// handlers for the time of a run.
//
// `fatal_abort` prints its message, takes the link down, closes the serial port, puts the
// DOS vectors back and ends the program with exit code 131. The link engine's abort action
// runs the same steps without a message and ends with exit code 2. The routines sit below
// the link library, which calls them; the link's own part of the steps (disconnect, port
// close) reaches them through the slots of teardown.h.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "support/format.h"

constexpr std::uint16_t fatal_exit_code = 131;
constexpr std::uint16_t engine_abort_exit_code = 2;

// Prints the message built from `format` and its arguments, then runs the abort steps.
[[noreturn]] void fatal_abort(const char* format, std::initializer_list<FormatArg> args = {});
[[noreturn]] void fatal_abort_list(const char* format, FormatArgs args);

// The abort steps: "\nFatal error - Aborting", disconnect (only while connected), close
// the serial port, restore the break handlers, end with `exit_code` through the exit list.
[[noreturn]] void abort_steps(std::uint16_t exit_code);

// Saves the vectors of interrupts 0x24 and 0x23 and installs the tool's handlers: critical
// errors fail the DOS call (3 in AL), Ctrl-C and Ctrl-Break are ignored.
void install_break_handlers();
// Puts the saved vectors back; does nothing before the first install.
void restore_break_handlers();

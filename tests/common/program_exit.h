// Runs a piece of the tool whose end of program throws (a machine started with exit_throws)
// and tells the exit code.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/dos/dos.h"

namespace test_common {

// The exit code of `body`; none when it returned.
inline std::optional<int> program_exit_code(const std::function<void()>& body) {
    try {
        body();
    } catch (const dos::ProgramExit& e) {
        return e.code;
    }
    return std::nullopt;
}

// The exit code of `body`, or -1 when it returned.
inline int exit_code_of(const std::function<void()>& body) {
    return program_exit_code(body).value_or(-1);
}

// As exit_code_of, for a body that must end the program: a return fails the test.
inline int ending_exit_code_of(const std::function<void()>& body) {
    const std::optional<int> code = program_exit_code(body);
    if (!code) ADD_FAILURE() << "the program did not end";
    return code.value_or(-1);
}

// The console's text for a fatal stop with this message.
inline std::string fatal_console(const std::string& message) {
    return message + "\r\n\nFatal error - Aborting\r\n";
}

}  // namespace test_common

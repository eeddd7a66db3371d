// A machine with a captured console whose termination throws, and the library started on it.
#pragma once

#include "platform/dos/dos.h"
#include "support/startup.h"
#include "tests/common/dos_machine.h"
#include "tests/common/program_exit.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

struct StartedLibrary : ::testing::Test {
    dos::MachineConfig config;

    StartedLibrary() : config(test_common::machine_config()) {}
    void start() {
        dos::machine_start(config);
        library_start();
    }
    // Runs `body`, which must end the program; returns its exit code (-1 if it returned).
    static int exit_code_of(const std::function<void()>& body) {
        return test_common::exit_code_of(body);
    }
    static std::string console() { return dos::console_output(); }
};

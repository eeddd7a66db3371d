// A test whose DOS machine reads its keys from a stdin of the test's own (a pipe, /dev/null,
// the terminal side of a pseudo-terminal): the real stdin is put back afterwards.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/dos/dos.h"
#include "platform/pc/host_wait.h"

namespace test_common {

struct HostStdin : ::testing::Test {
    int saved_stdin = -1;
    int master = -1;  // the pseudo-terminal's other side, when stdin is its terminal side
    void SetUp() override { saved_stdin = dup(STDIN_FILENO); }
    void TearDown() override {
        dup2(saved_stdin, STDIN_FILENO);
        close(saved_stdin);
        if (master >= 0) close(master);
        pc::set_idle_routine(nullptr);
    }
    void start_machine(bool captured = false) {
        dos::MachineConfig config;
        config.exit_throws = true;
        config.capture_console = captured;
        dos::machine_start(config);
    }
    // stdin becomes `fd` (which is closed here).
    void stdin_from(int fd) {
        dup2(fd, STDIN_FILENO);
        close(fd);
    }
    // stdin becomes the terminal side of a new pseudo-terminal; false when none exists.
    bool use_terminal() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
        const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        if (slave < 0) return false;
        stdin_from(slave);
        return true;
    }
};

}  // namespace test_common

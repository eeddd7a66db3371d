// Keyboard services 07h and 0Bh with keys from a terminal or a pipe on a POSIX host (the
// scripted keys and the break vectors: keyboard_scripted_test.cpp).
#include "tests/common/keyboard_calls.h"
#include "platform/dos/dos.h"
#include "tests/common/dos_machine.h"
#include "tests/common/host_stdin.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using test_common::direct_input;
using test_common::dos_call;
using test_common::input_status;

// ---- Keys from the host: stdin replaced by a pseudo-terminal or a pipe ----------------------
struct HostKeyboard : test_common::HostStdin {
    // The terminal turns raw at the first key service; keys typed before would still be
    // edited by the terminal's line discipline.
    void start_machine_on_terminal() {
        start_machine();
        EXPECT_EQ(input_status(), 0x00);
    }
    void type(const std::string& bytes) {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Reads every DOS key byte until the status says no key waits.
    std::vector<int> drain() {
        std::vector<int> out;
        // The terminal delivers typed bytes asynchronously; wait until they are readable.
        pollfd p{STDIN_FILENO, POLLIN, 0};
        poll(&p, 1, 2000);
        while (input_status() == 0xFF) out.push_back(direct_input());
        return out;
    }
};

struct EscapeCase {
    const char* typed;
    std::vector<int> keys;
};

TEST_F(HostKeyboard, TerminalEscapeSequencesBecomeExtendedKeys) {
    if (!use_terminal()) GTEST_SKIP() << "no pseudo-terminal";
    start_machine_on_terminal();
    const EscapeCase cases[] = {
        {"\x1bOP", {0, 0x3B}},      // F1
        {"\x1b[21~", {0, 0x44}},    // F10
        {"\x1b[1;2P", {0, 0x54}},   // Shift-F1
        {"\x1b[21;2~", {0, 0x5D}},  // Shift-F10
        {"\x1b[A", {0, 0x48}},      // Up
        {"\x1bOB", {0, 0x50}},      // Down (application mode)
        {"\x1b[D\x1b[C", {0, 0x4B, 0, 0x4D}},
        {"\x1b[H\x1b[F", {0, 0x47, 0, 0x4F}},
        {"\x1b[5~\x1b[6~\x1b[3~", {0, 0x49, 0, 0x51, 0, 0x53}},
        {"\x1b[[A", {0, 0x3B}},  // F1 on the Linux console
        {"\x1bx", {0, 0x2D}},    // Alt-X
        {"\x1b[99~q", {'q'}},    // unknown sequence dropped
        {"\x7f\r", {8, 13}},     // backspace, Enter
    };
    for (const EscapeCase& c : cases) {
        type(c.typed);
        EXPECT_EQ(drain(), c.keys) << "typed bytes: " << (c.typed + (c.typed[0] == 0x1b));
    }
}

TEST_F(HostKeyboard, LoneEscIsTheEscKey) {
    if (!use_terminal()) GTEST_SKIP() << "no pseudo-terminal";
    start_machine_on_terminal();
    type("\x1b");
    EXPECT_EQ(drain(), std::vector<int>{27});
}

TEST_F(HostKeyboard, TerminalRawWhileReadingAndRestoredAtProgramEnd) {
    if (!use_terminal()) GTEST_SKIP() << "no pseudo-terminal";
    start_machine();
    EXPECT_EQ(input_status(), 0x00);
    termios t{};
    ASSERT_EQ(tcgetattr(STDIN_FILENO, &t), 0);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_THROW(dos_call(0x4C00), dos::ProgramExit);
    ASSERT_EQ(tcgetattr(STDIN_FILENO, &t), 0);
    EXPECT_NE(t.c_lflag & ICANON, 0u);
    EXPECT_NE(t.c_lflag & ECHO, 0u);
}

TEST_F(HostKeyboard, TerminalCtrlCReachesInterrupt23h) {
    if (!use_terminal()) GTEST_SKIP() << "no pseudo-terminal";
    start_machine_on_terminal();
    int breaks = 0;
    pc::set_vector(0x23, pc::code_token([&](pc::CpuRegs&) { ++breaks; }));
    type("\x03y");
    EXPECT_EQ(drain(), std::vector<int>{'y'});
    EXPECT_EQ(breaks, 1);
}

TEST_F(HostKeyboard, PipeGivesBytesAsTheyAreThenEscAtItsEnd) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const char bytes[] = "y\x1b[A\x7f";
    ASSERT_EQ(write(fds[1], bytes, sizeof bytes - 1), ssize_t(sizeof bytes - 1));
    close(fds[1]);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    start_machine();
    std::vector<int> got;
    while (input_status() == 0xFF) got.push_back(direct_input());
    EXPECT_EQ(got, (std::vector<int>{'y', 0x1b, '[', 'A', 0x7f}));
    EXPECT_EQ(direct_input(), 27);  // the input has ended
    EXPECT_EQ(input_status(), 0x00);
}

TEST_F(HostKeyboard, InterruptSignalIsCtrlBreakReachingInterrupt23h) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    start_machine();
    int breaks = 0;
    pc::set_vector(0x23, pc::code_token([&](pc::CpuRegs&) { ++breaks; }));
    EXPECT_EQ(input_status(), 0x00);  // keys are read from the host from now on
    raise(SIGINT);
    EXPECT_EQ(input_status(), 0x00);
    EXPECT_EQ(breaks, 1);
    close(fds[1]);
}

}  // namespace

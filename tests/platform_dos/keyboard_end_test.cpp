// The keyboard at the end of its input, and the end of the program for a host signal at the
// key wait and at a DOS call.
#include "tests/common/keyboard_calls.h"
#include "platform/dos/dos.h"
#include "platform/pc/host_wait.h"
#include "tests/common/dos_machine.h"
#include "tests/common/host_stdin.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using test_common::direct_input;
using test_common::dos_call;
using test_common::input_status;

// stdin replaced for the test, put back afterwards.
using HostInput = test_common::HostStdin;

struct EndedInput {
    const char* what;
    bool (*make)(HostInput& t);  // puts an ended input on stdin; false when it cannot
};
const EndedInput ended_inputs[] = {
    {"a pipe whose writer has gone",
     [](HostInput& t) {
         int fds[2];
         if (pipe(fds) != 0) return false;
         close(fds[1]);
         t.stdin_from(fds[0]);
         return true;
     }},
    {"/dev/null",
     [](HostInput& t) {
         int fd = open("/dev/null", O_RDONLY);
         if (fd < 0) return false;
         t.stdin_from(fd);
         return true;
     }},
    {"a terminal that hung up",
     [](HostInput& t) {
         t.master = posix_openpt(O_RDWR | O_NOCTTY);
         if (t.master < 0 || grantpt(t.master) != 0 || unlockpt(t.master) != 0) return false;
         int slave = open(ptsname(t.master), O_RDWR | O_NOCTTY);
         if (slave < 0) return false;
         close(t.master);  // reads on the terminal side now fail with EIO
         t.master = -1;
         t.stdin_from(slave);
         return true;
     }},
};

TEST_F(HostInput, InputAtItsEndIsTheEscKeyHeldDown) {
    for (const EndedInput& in : ended_inputs) {
        SCOPED_TRACE(in.what);
        ASSERT_TRUE(in.make(*this));
        start_machine();
        // Emptying the keyboard buffer right away finds nothing and returns.
        int flushed = 0;
        while (input_status() == 0xFF && flushed < 5) {
            direct_input();
            ++flushed;
        }
        EXPECT_EQ(flushed, 0);
        // 07h never waits on an ended input.
        EXPECT_EQ(direct_input(), 27);
        EXPECT_EQ(direct_input(), 27);
        // Once the program has waited, an ESC waits for 0Bh, once per wait.
        for (int round = 0; round < 2; ++round) {
            pc::host_wait(0);
            EXPECT_EQ(input_status(), 0xFF);
            EXPECT_EQ(input_status(), 0xFF);  // asking does not take it
            EXPECT_EQ(direct_input(), 27);
            EXPECT_EQ(input_status(), 0x00);  // an empty-the-buffer loop ends here
        }
        dup2(saved_stdin, STDIN_FILENO);
    }
}

TEST_F(HostInput, KeysBeforeTheEndComeFirst) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "ny", 2), 2);
    close(fds[1]);
    stdin_from(fds[0]);
    start_machine();
    pc::host_wait(0);
    EXPECT_EQ(direct_input(), 'n');
    EXPECT_EQ(input_status(), 0xFF);
    EXPECT_EQ(direct_input(), 'y');
    EXPECT_EQ(direct_input(), 27);
}

// ---- Host signals ------------------------------------------------------------------------

struct Named {
    int sig;
    const char* name;
};
const Named ending[] = {
    {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}, {SIGPIPE, "SIGPIPE"}};

int hook_runs = 0;
void count_terminate() { ++hook_runs; }

TEST_F(HostInput, SignalEndsTheProgramAtTheNextDosCallWithItsNumber) {
    for (const Named& s : ending) {
        SCOPED_TRACE(s.name);
        start_machine(true);
        hook_runs = 0;
        dos::on_terminate(count_terminate);
        raise(s.sig);  // only recorded
        try {
            dos_call(0x3000);
            FAIL() << "the DOS call went on";
        } catch (const dos::ProgramExit& e) {
            EXPECT_EQ(e.code, 128 + s.sig);
        }
        EXPECT_EQ(hook_runs, 1);
    }
}

int program_end_signal = 0;
int program_end_runs = 0;
void program_end_returns(int sig) {
    program_end_signal = sig;
    ++program_end_runs;
}

TEST_F(HostInput, ProgramsOwnEndRunsOnceAndTheCallGoesOnWhenItReturns) {
    start_machine(true);
    program_end_signal = program_end_runs = 0;
    dos::on_host_signal(program_end_returns);
    raise(SIGHUP);
    pc::CpuRegs r = dos_call(0x3000);  // the program was already ending: the call goes on
    EXPECT_EQ(r.al(), 5);
    EXPECT_EQ(program_end_signal, SIGHUP);
    raise(SIGTERM);  // while it ends
    dos_call(0x3000);
    EXPECT_EQ(program_end_runs, 1);
}

TEST_F(HostInput, SignalWhileTheProgramTerminatesChangesNothing) {
    start_machine(true);
    dos::on_terminate([] {
        raise(SIGTERM);
        dos_call(0x3000);
    });
    try {
        dos_call(0x4C23);
        FAIL();
    } catch (const dos::ProgramExit& e) {
        EXPECT_EQ(e.code, 0x23);
    }
}

TEST_F(HostInput, SignalEndsTheKeyWait) {
    struct Case {
        const char* what;
        bool captured;  // scripted keys and a test's idle routine, else stdin and host waits
    };
    for (Case c : {Case{"keys from a pipe, host waits", false},
                   Case{"scripted keys, the test's idle routine", true}}) {
        SCOPED_TRACE(c.what);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);  // held open: no key and no end of input
        dup2(fds[0], STDIN_FILENO);
        close(fds[0]);
        start_machine(c.captured);
        std::thread sender;
        int halts = 0;  // outlives the idle routine that counts in it
        if (c.captured) {
            pc::set_idle_routine([&halts] {
                if (++halts == 3) raise(SIGTERM);
            });
        } else {
            pthread_t main_thread = pthread_self();
            sender = std::thread([main_thread] { pthread_kill(main_thread, SIGTERM); });
        }
        try {
            direct_input();
            ADD_FAILURE() << "the key wait ended without ending the program";
        } catch (const dos::ProgramExit& e) {
            EXPECT_EQ(e.code, 128 + SIGTERM);
        }
        if (sender.joinable()) sender.join();
        pc::set_idle_routine(nullptr);
        close(fds[1]);
    }
}

}  // namespace

// The signal module: an ending signal recorded for the next safe point, the wake-up of a host
// wait, the end without an end routine, crash signals, and our handler kept in front.
#include "platform/pc/host_signal.h"
#include "platform/pc/host_wait.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

int ended_with = 0;
int ended_count = 0;
void record_end(int sig) {
    ended_with = sig;
    ++ended_count;
}

struct SignalChain : ::testing::Test {
    void SetUp() override {
        pc::signals_install();
        pc::signals_reset();
        pc::set_signal_end(record_end);
        ended_with = ended_count = 0;
    }
    void TearDown() override {
        pc::signals_reset();
        pc::set_signal_end(nullptr);
        pc::clear_waits();
    }
};

struct Named {
    int sig;
    const char* name;
};
const Named ending[] = {
    {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}, {SIGPIPE, "SIGPIPE"}};

TEST_F(SignalChain, EndingSignalIsRecordedAndTheProgramEndedOnceAtTheNextSafePoint) {
    for (const Named& s : ending) {
        SCOPED_TRACE(s.name);
        pc::signals_reset();
        ended_with = ended_count = 0;
        raise(s.sig);
        EXPECT_EQ(ended_count, 0) << "the handler must not end the program itself";
        EXPECT_EQ(pc::signal_pending(), s.sig);
        pc::signal_safe_point();
        EXPECT_EQ(ended_with, s.sig);
        EXPECT_EQ(pc::signal_pending(), 0);
        // A signal while the program already ends changes nothing.
        raise(SIGTERM);
        pc::signal_safe_point();
        EXPECT_EQ(ended_count, 1);
    }
}

TEST_F(SignalChain, FirstSignalCounts) {
    raise(SIGHUP);
    raise(SIGTERM);
    pc::signal_safe_point();
    EXPECT_EQ(ended_with, SIGHUP);
    EXPECT_EQ(ended_count, 1);
}

TEST_F(SignalChain, SignalCutsAHostWaitShortAndTheWaitEndsTheProgram) {
    struct Case {
        const char* when;
        bool from_thread;  // sent by another thread while the wait may be under way
    };
    for (Case c : {Case{"before the wait", false}, Case{"during the wait", true}}) {
        SCOPED_TRACE(c.when);
        pc::signals_reset();
        ended_with = ended_count = 0;
        int quiet[2];
        ASSERT_EQ(pipe(quiet), 0);  // never readable: only the signal can end the wait
        pc::WaitId id = pc::add_wait_fd(quiet[0], POLLIN, [](short) {});
        std::thread sender;
        if (c.from_thread) {
            pthread_t main_thread = pthread_self();
            sender = std::thread([main_thread] { pthread_kill(main_thread, SIGTERM); });
        } else {
            raise(SIGTERM);
        }
        // Generous: a wait that the signal does not cut short runs into this limit and the
        // program is not ended.
        for (int waits = 0; ended_count == 0 && waits < 3; ++waits) pc::host_wait(30000);
        if (sender.joinable()) sender.join();
        EXPECT_EQ(ended_with, SIGTERM);
        EXPECT_EQ(ended_count, 1);
        pc::remove_wait(id);
        close(quiet[0]);
        close(quiet[1]);
    }
}

TEST_F(SignalChain, HandlerTakenAwayByAnotherIsPutBackInFront) {
    signal(SIGTERM, SIG_DFL);
    EXPECT_FALSE(pc::signals_in_front());
    pc::signals_install();
    EXPECT_TRUE(pc::signals_in_front());
    raise(SIGTERM);
    EXPECT_EQ(pc::signal_pending(), SIGTERM);
}

TEST_F(SignalChain, SignalIgnoredOnPurposeStaysIgnored) {
    signal(SIGHUP, SIG_IGN);
    pc::signals_install();
    struct sigaction now {};
    sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    raise(SIGHUP);
    EXPECT_EQ(pc::signal_pending(), 0);
    signal(SIGHUP, SIG_DFL);
    pc::signals_install();
}

// ---- Ends of the process, in a child ------------------------------------------------------

int restore_pipe = -1;
void note_restore() {
    const char r = 'r';
    ssize_t w = write(restore_pipe, &r, 1);
    (void)w;
}

// Runs `body` in a child with a restore routine that writes into a pipe; returns the wait
// status and what the routine wrote.
template <typename Body>
std::pair<int, std::string> in_child(Body body) {
    int fds[2];
    if (pipe(fds) != 0) return {0, ""};
    pid_t pid = fork();
    if (pid == 0) {
        rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);  // SIGQUIT and the crash signals leave no core file
        close(fds[0]);
        restore_pipe = fds[1];
        pc::signal_restore_add(note_restore);
        body();
        _exit(99);
    }
    close(fds[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    std::string wrote;
    char buf[16];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) wrote.append(buf, std::size_t(n));
    close(fds[0]);
    return {status, wrote};
}

TEST_F(SignalChain, WithoutAnEndRoutineTheSignalEndsTheProcessAfterTheDevicesAreBack) {
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(sig);
        auto [status, wrote] = in_child([sig] {
            pc::set_signal_end(nullptr);
            raise(sig);
        });
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_EQ(wrote, "r");
    }
}

TEST_F(SignalChain, CrashSignalPutsTheDevicesBackAndTakesTheDefaultAction) {
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGABRT}) {
        SCOPED_TRACE(sig);
        if (!pc::signal_is_ours(sig)) continue;  // a sanitizer's crash report has it
        auto [status, wrote] = in_child([sig] {
            raise(sig);  // with an end routine set: a crash is not waited for
        });
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_EQ(wrote, "r");
    }
}

}  // namespace

// The host wait: which routines run in a wait when routines add and remove sources, the
// routines that run before the sleep, and a routine that waits again.
#include "platform/pc/host_wait.h"

#include <poll.h>
#include <unistd.h>

#include <sys/wait.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Pipes whose read ends are the sources; a byte in a pipe makes its source ready.
struct HostWaitTest : ::testing::Test {
    std::vector<int> ends;
    std::string order;

    void SetUp() override { pc::clear_waits(); }
    void TearDown() override {
        pc::clear_waits();
        for (int fd : ends) close(fd);
    }

    // A pipe with a byte waiting (or not); returns its read end.
    int pipe_end(bool ready) {
        int p[2];
        EXPECT_EQ(pipe(p), 0);
        ends.push_back(p[0]);
        ends.push_back(p[1]);
        if (ready) {
            EXPECT_EQ(write(p[1], "x", 1), 1);
        }
        return p[0];
    }
    int writer_of(int read_end) const {
        for (std::size_t i = 0; i + 1 < ends.size(); i += 2)
            if (ends[i] == read_end) return ends[i + 1];
        return -1;
    }
    // A source that notes `name` each time it runs (the byte stays: it stays ready).
    pc::WaitId source(int fd, char name) {
        return pc::add_wait_fd(fd, POLLIN, [this, name](short) { order.push_back(name); });
    }
};

TEST_F(HostWaitTest, ReadySourcesRunInTheOrderTheyWereAdded) {
    source(pipe_end(true), 'a');
    source(pipe_end(false), 'b');
    source(pipe_end(true), 'c');
    pc::host_wait(0);
    EXPECT_EQ(order, "ac");
}

TEST_F(HostWaitTest, ASourceRemovedByAnEarlierRoutineDoesNotRunInTheSameWait) {
    pc::WaitId second = 0;
    pc::add_wait_fd(pipe_end(true), POLLIN, [&](short) {
        order.push_back('a');
        pc::remove_wait(second);
    });
    second = source(pipe_end(true), 'b');
    source(pipe_end(true), 'c');
    pc::host_wait(0);
    pc::host_wait(0);
    EXPECT_EQ(order, "acac");
}

TEST_F(HostWaitTest, ARoutineThatRemovesItselfFinishesAndNeverRunsAgain) {
    pc::WaitId self = 0;
    std::string seen;
    self = pc::add_wait_fd(pipe_end(true), POLLIN, [&, tag = std::string("kept")](short) {
        pc::remove_wait(self);
        seen += tag;  // its own captures outlive the removal until it returns
    });
    pc::host_wait(0);
    pc::host_wait(0);
    EXPECT_EQ(seen, "kept");
}

TEST_F(HostWaitTest, ASourceAddedByARoutineTakesPartFromTheNextWait) {
    const int later = pipe_end(true);
    bool added = false;
    pc::add_wait_fd(pipe_end(true), POLLIN, [&](short) {
        order.push_back('a');
        // Enough sources to move the table's storage while this routine runs.
        if (!added)
            for (char c = 'b'; c <= 'k'; ++c) source(later, c);
        added = true;
    });
    pc::host_wait(0);
    EXPECT_EQ(order, "a");
    pc::host_wait(0);
    EXPECT_EQ(order, "aabcdefghijk");
}

TEST_F(HostWaitTest, ATimerRemovedByARoutineOfTheSameWaitIsNotRun) {
    int runs = 0;
    pc::WaitId timer = pc::add_wait_timer([] { return std::int64_t(0); }, [&] { ++runs; });
    pc::add_wait_fd(pipe_end(true), POLLIN, [&](short) { pc::remove_wait(timer); });
    pc::host_wait(0);
    EXPECT_EQ(runs, 0);
}

TEST_F(HostWaitTest, PrepareRoutinesRunBeforeTheSleep) {
    // Output handed over before the sleep is seen by that same sleep.
    const int fd = pipe_end(false);
    const int writer = writer_of(fd);
    pc::add_wait_prepare([&] {
        order.push_back('p');
        if (order.size() == 1) {
            EXPECT_EQ(write(writer, "x", 1), 1);
        }
    });
    source(fd, 'r');
    pc::host_wait(1000);
    EXPECT_EQ(order, "pr");
}

TEST_F(HostWaitTest, ARoutineMayWaitAgain) {
    const int inner_fd = pipe_end(true);
    pc::WaitId outer = 0;
    outer = pc::add_wait_fd(pipe_end(true), POLLIN, [&](short) {
        order.push_back('o');
        pc::remove_wait(outer);
        pc::host_wait(0);  // sees the inner source, not this one
        order.push_back('O');
    });
    source(inner_fd, 'i');
    pc::host_wait(0);
    // The inner wait runs 'i'; the outer wait then runs 'i' for its own readiness.
    EXPECT_EQ(order, "oiOi");
    pc::host_wait(0);
    EXPECT_EQ(order, "oiOii");
}

// With nothing to wait for, a wait without a limit would be for ever: it must return. In a
// child of its own, which an alarm ends should the wait block.
TEST_F(HostWaitTest, NothingRegisteredAndNoLimitReturnsAtOnce) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(20);
        pc::host_wait(-1);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "the wait blocked until the alarm";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

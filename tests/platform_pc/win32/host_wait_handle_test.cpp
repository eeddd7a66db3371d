// The host wait over Win32 handles: which routine runs when several handles are signalled at
// once and in which turn, when routines remove sources or wait again, auto-reset and
// manual-reset events, the timer, a C runtime descriptor, and the signal module's wake-up.
#include "platform/pc/host_signal.h"
#include "platform/pc/host_wait.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Events whose signalled state makes their source ready.
struct HostWaitHandles : ::testing::Test {
    std::vector<HANDLE> events;
    std::string order;

    void SetUp() override { pc::clear_waits(); }
    void TearDown() override {
        pc::clear_waits();
        for (HANDLE e : events) CloseHandle(e);
    }

    // A manual-reset event (it stays ready until reset), set or not.
    HANDLE event(bool set, bool manual = true) {
        HANDLE e = CreateEventW(nullptr, manual, set, nullptr);
        EXPECT_NE(e, nullptr);
        events.push_back(e);
        return e;
    }
    // A source that notes `name` each time it runs.
    pc::WaitId source(HANDLE h, char name) {
        return pc::add_wait_handle(h, [this, name] { order.push_back(name); });
    }
};

// A wait serves the one handle the host reported (each more costs a call into the host, under
// Wine a server round trip); the next wait lists the sources after it first, so that handles
// signalled all the time are served in turn and none waits behind another.
TEST_F(HostWaitHandles, EachWaitServesOneSignalledHandleAndTheNextWaitTheOneAfterIt) {
    source(event(true), 'a');
    source(event(false), 'b');
    source(event(true), 'c');
    source(event(true), 'd');
    for (int i = 0; i < 7; ++i) pc::host_wait(0);
    EXPECT_EQ(order, "acdacda");
}

TEST_F(HostWaitHandles, AnAutoResetEventRunsItsRoutineOnceAManualResetOneUntilReset) {
    HANDLE manual = event(true);
    source(event(true, false), 'a');
    source(manual, 'm');
    for (int i = 0; i < 3; ++i) pc::host_wait(0);
    EXPECT_EQ(order, "amm");
    ResetEvent(manual);
    pc::host_wait(0);
    EXPECT_EQ(order, "amm");
}

TEST_F(HostWaitHandles, ASourceRemovedByAnEarlierRoutineDoesNotRunAgain) {
    pc::WaitId second = 0;
    pc::add_wait_handle(event(true), [&] {
        order.push_back('a');
        pc::remove_wait(second);
    });
    second = source(event(true), 'b');
    source(event(true), 'c');
    for (int i = 0; i < 4; ++i) pc::host_wait(0);
    EXPECT_EQ(order, "acac");
}

// Many sources always ready: each is served within as many waits as there are sources.
TEST_F(HostWaitHandles, NoSignalledHandleWaitsLongerThanOneRound) {
    std::string names = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (char n : names) source(event(true), n);
    for (std::size_t i = 0; i < names.size(); ++i) pc::host_wait(0);
    EXPECT_EQ(order, names);
}

TEST_F(HostWaitHandles, ARoutineMayWaitAgain) {
    HANDLE inner = event(true);
    pc::WaitId outer = 0;
    outer = pc::add_wait_handle(event(true), [&] {
        order.push_back('o');
        pc::remove_wait(outer);
        pc::host_wait(0);  // sees the inner source, not this one
        order.push_back('O');
    });
    source(inner, 'i');
    pc::host_wait(0);
    pc::host_wait(0);  // the outer one is gone: the inner source
    EXPECT_EQ(order, "oiOi");
}

TEST_F(HostWaitHandles, AWaitWithoutLimitEndsWhenTheEarliestTimerIsDue) {
    // A handle that never becomes ready: only the timer can end the wait.
    source(event(false), 'h');
    const std::int64_t due = pc::monotonic_ns() + 3'000'000;
    std::int64_t ran_at = -1;
    pc::WaitId t = pc::add_wait_timer([&] { return ran_at < 0 ? due : -1; },
                                      [&] { ran_at = pc::monotonic_ns(); });
    pc::add_wait_timer([&] { return due + 10'000'000'000; }, [&] { order.push_back('x'); });
    pc::host_wait(-1);
    EXPECT_GE(ran_at, due) << "the timer ran before it was due";
    EXPECT_EQ(order, "");
    pc::remove_wait(t);
}

TEST_F(HostWaitHandles, ATimerAlreadyDueEndsTheWaitAtOnceBesideReadyHandles) {
    int runs = 0;
    pc::add_wait_timer([] { return std::int64_t(0); }, [&] { ++runs; });
    source(event(true), 'a');
    pc::host_wait(-1);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(order, "a");
}

// The timer set for a time stays set while waits end for handles; a wait for a later time
// sets it anew, and one ends no earlier than its time. Both kinds: below 20 ms the
// high-resolution timer, above it the wait's own time-out.
TEST_F(HostWaitHandles, AWaitEndsNoEarlierThanItsTimeAfterWaitsEndedByHandles) {
    HANDLE ready = event(false, false);
    source(ready, 'h');
    for (const std::int64_t step : {std::int64_t(3'000'000), std::int64_t(30'000'000)}) {
        const std::int64_t due = pc::monotonic_ns() + step;
        std::int64_t ran_at = -1;
        const pc::WaitId t = pc::add_wait_timer([&] { return ran_at < 0 ? due : -1; },
                                                [&] { ran_at = pc::monotonic_ns(); });
        for (int i = 0; i < 3; ++i) {
            SetEvent(ready);
            pc::host_wait(-1);  // ends for the handle, the timer still set
        }
        while (ran_at < 0) pc::host_wait(-1);
        EXPECT_GE(ran_at, due) << "the timer ran before it was due, step " << step;
        pc::remove_wait(t);
    }
    EXPECT_EQ(order, "hhhhhh");
}

TEST_F(HostWaitHandles, ACRuntimeDescriptorIsWaitedOnThroughItsHandle) {
    // A disk file's handle is always signalled: its source is ready at every wait.
    char name[MAX_PATH];
    char folder[MAX_PATH];
    ASSERT_NE(GetTempPathA(MAX_PATH, folder), 0u);
    ASSERT_NE(GetTempFileNameA(folder, "pvw", 0, name), 0u);
    const int fd = _open(name, _O_RDWR | _O_BINARY);
    ASSERT_GE(fd, 0);
    short seen = 0;
    pc::add_wait_fd(fd, 1, [&](short revents) { seen = revents; });
    pc::host_wait(-1);
    EXPECT_NE(seen, 0);
    pc::clear_waits();
    _close(fd);
    DeleteFileA(name);
}

TEST_F(HostWaitHandles, TheSignalWakeUpEndsAWaitAndIsDrainedByIt) {
    pc::signals_install();
    HANDLE wake = HANDLE(pc::signal_wake_handle());
    ASSERT_NE(wake, nullptr);
    source(event(false), 'h');
    SetEvent(wake);  // what the console's control handler does for a hang-up
    pc::host_wait(-1);
    EXPECT_EQ(order, "");
    EXPECT_EQ(WaitForSingleObject(wake, 0), DWORD(WAIT_TIMEOUT)) << "the wake-up stays set";
}

TEST_F(HostWaitHandles, BreaksCaughtByTheKeyboardLayerComeAsOneEvent) {
    pc::signals_install();
    HANDLE first = HANDLE(pc::signal_catch_breaks());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(pc::signal_catch_breaks(), first);
    EXPECT_EQ(WaitForSingleObject(first, 0), DWORD(WAIT_TIMEOUT));
}

}  // namespace

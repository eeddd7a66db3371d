// The timer tick: stepped and host clocks, ticks while interrupts are off, and a chained
// tick handler running before the BIOS one.
#include <gtest/gtest.h>

#include "board_fixture.h"
#include "platform/pc/host_wait.h"
#include "platform/pc/pic.h"

namespace {

TEST_F(BoardFixture, SteppedTicksReachTheBiosHandlerWhichAcknowledgesThem) {
    EXPECT_EQ(pc::get_vector(8), pc::bios_tick_handler());
    pc::clock_step(3);
    EXPECT_EQ(pc::bios_tick_count(), 3u);
    EXPECT_EQ(pc::pic::in_service(), 0);
    EXPECT_EQ(pc::pic::requests(), 0);
}

TEST_F(BoardFixture, TicksWhileTheFlagIsClearCollapseIntoOne) {
    pc::cpu_cli();
    pc::clock_step(5);
    EXPECT_EQ(pc::bios_tick_count(), 0u);
    pc::cpu_sti();
    EXPECT_EQ(pc::bios_tick_count(), 1u);
}

TEST_F(BoardFixture, ChainedTickHandlerRunsBeforeTheBios) {
    int mine = 0;
    pc::FarPtr bios = pc::get_vector(8);
    pc::set_vector(8, pc::code_token([&, bios](pc::CpuRegs& r) {
                       EXPECT_EQ(pc::bios_tick_count(), unsigned(mine));
                       ++mine;
                       pc::call_far(bios, r);
                   }));
    pc::clock_step(4);
    EXPECT_EQ(mine, 4);
    EXPECT_EQ(pc::bios_tick_count(), 4u);
}

TEST_F(BoardFixture, SteppedClockMakesNoTicksOfItsOwn) {
    pc::host_wait(0);
    EXPECT_EQ(pc::bios_tick_count(), 0u);
}

TEST_F(BoardFixture, HostClockTicksThroughTheDefaultIdleRoutine) {
    pc::clock_use_host();
    std::int64_t start = pc::monotonic_ns();
    while (pc::bios_tick_count() < 3) pc::cpu_halt();
    std::int64_t elapsed = pc::monotonic_ns() - start;
    // Three ticks of 54.9 ms each; generous above for a loaded machine.
    EXPECT_GE(elapsed, 2 * 54'000'000);
    EXPECT_LT(elapsed, 3'000'000'000);
}

}  // namespace

namespace {

TEST_F(BoardFixture, HostClockMakesUpTheTicksThatFellDueWhileTheProgramWasBusy) {
    pc::clock_use_host();
    std::uint32_t before = pc::bios_tick_count();
    // Busy without waiting for a little over three tick periods.
    std::int64_t until = pc::monotonic_ns() + 3 * 55'000'000 + 10'000'000;
    while (pc::monotonic_ns() < until) {}
    pc::host_wait(0);
    EXPECT_GE(pc::bios_tick_count(), before + 3);
}

}  // namespace

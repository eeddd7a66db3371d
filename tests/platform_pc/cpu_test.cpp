// The CPU model: interrupt vectors as tokens that can be saved and chained to, the interrupt
// flag around handlers, pending requests and halt.
#include "platform/pc/cpu.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct CpuTest : ::testing::Test {
    void SetUp() override { pc::cpu_reset(); }
};

TEST_F(CpuTest, SavedVectorCanBeChainedTo) {
    std::vector<int> order;
    pc::FarPtr bios = pc::code_token([&](pc::CpuRegs&) { order.push_back(1); });
    pc::set_vector(8, bios);
    pc::FarPtr saved = pc::get_vector(8);
    pc::set_vector(8, pc::code_token([&, saved](pc::CpuRegs& r) {
                       order.push_back(2);
                       pc::call_far(saved, r);
                   }));
    pc::CpuRegs r;
    pc::cpu_interrupt(8, r);
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

TEST_F(CpuTest, HandlerRunsWithInterruptFlagClearAndCallerFlagComesBack) {
    bool inside = true;
    pc::set_vector(0x21,
                   pc::code_token([&](pc::CpuRegs&) { inside = pc::cpu_interrupts_enabled(); }));
    pc::CpuRegs r;
    pc::cpu_interrupt(0x21, r);
    EXPECT_FALSE(inside);
    EXPECT_TRUE(pc::cpu_interrupts_enabled());
}

TEST_F(CpuTest, PendingRequestWaitsForTheFlag) {
    int pending = 0x0C, taken = 0;
    pc::set_vector(0x0C, pc::code_token([&](pc::CpuRegs&) { ++taken; }));
    pc::set_interrupt_source({[&] { return pending; }, [&](int) { pending = -1; }});
    pc::cpu_cli();
    pc::cpu_deliver_pending();
    EXPECT_EQ(taken, 0);
    pc::cpu_sti();
    EXPECT_EQ(taken, 1);
}

TEST_F(CpuTest, HaltRunsTheIdleRoutineOnlyWhenNothingIsPending) {
    int pending = -1, idles = 0, taken = 0;
    pc::set_vector(0x08, pc::code_token([&](pc::CpuRegs&) { ++taken; }));
    pc::set_interrupt_source({[&] { return pending; }, [&](int) { pending = -1; }});
    pc::set_idle_routine([&] {
        ++idles;
        pending = 0x08;
    });
    pc::cpu_halt();
    EXPECT_EQ(idles, 1);
    EXPECT_EQ(taken, 1);
    pending = 0x08;
    pc::cpu_halt();
    EXPECT_EQ(idles, 1);
    EXPECT_EQ(taken, 2);
}

TEST_F(CpuTest, FarPointerThatIsNoTokenDoesNothing) {
    pc::CpuRegs r;
    r.ax = 7;
    pc::call_far(pc::make_far(0x1234, 5), r);
    pc::cpu_interrupt(0x99, r);
    EXPECT_EQ(r.ax, 7);
}

}  // namespace

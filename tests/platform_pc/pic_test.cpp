// The interrupt controller model: the mask, vectors 8 + IRQ, masked and withdrawn requests,
// end of interrupt and the interrupt flag.
#include <gtest/gtest.h>

#include <vector>

#include "board_fixture.h"
#include "platform/pc/pic.h"

namespace {

struct PicFixture : BoardFixture {
    std::vector<int> taken;

    // Handlers for IRQ 0..7 that record themselves; `eoi` says whether they end the interrupt.
    void install(bool eoi) {
        for (int irq = 0; irq < 8; ++irq)
            pc::set_vector(std::uint8_t(8 + irq), pc::code_token([this, irq, eoi](pc::CpuRegs&) {
                               taken.push_back(irq);
                               if (eoi) pc::port_out(0x20, 0x20);
                           }));
    }
};

TEST_F(PicFixture, PowerOnMaskReadsBackAndCanBeWritten) {
    EXPECT_EQ(pc::port_in(0x21), 0xB8);
    pc::port_out(0x21, 0x5A);
    EXPECT_EQ(pc::port_in(0x21), 0x5A);
}

TEST_F(PicFixture, IrqReachesVectorEightPlusItsNumber) {
    install(true);
    pc::port_out(0x21, 0x00);
    for (int irq : {0, 3, 4, 7}) pc::pic::pulse(irq);
    pc::cpu_deliver_pending();
    EXPECT_EQ(taken, (std::vector<int>{0, 3, 4, 7}));
}

TEST_F(PicFixture, MaskedLineWaitsUntilUnmasked) {
    install(true);
    pc::port_out(0x21, 0xFF);
    pc::pic::pulse(4);
    pc::cpu_deliver_pending();
    EXPECT_TRUE(taken.empty());
    pc::port_out(0x21, 0xEF);
    EXPECT_EQ(taken, std::vector<int>{4});
}

TEST_F(PicFixture, ClearFlagHoldsTheRequestUntilSti) {
    install(true);
    pc::port_out(0x21, 0x00);
    pc::cpu_cli();
    pc::pic::pulse(3);
    pc::port_out(0x21, 0x00);  // a port access is no delivery point while the flag is clear
    EXPECT_TRUE(taken.empty());
    pc::cpu_sti();
    EXPECT_EQ(taken, std::vector<int>{3});
}

TEST_F(PicFixture, WithoutEndOfInterruptTheSameAndLowerLinesStayBlocked) {
    install(false);
    pc::port_out(0x21, 0x00);
    pc::pic::pulse(3);
    pc::cpu_deliver_pending();
    pc::pic::pulse(3);
    pc::pic::pulse(4);
    pc::cpu_deliver_pending();
    EXPECT_EQ(taken, std::vector<int>{3});
    pc::pic::pulse(0);  // a higher priority goes through
    pc::cpu_deliver_pending();
    EXPECT_EQ(taken, (std::vector<int>{3, 0}));
    EXPECT_EQ(pc::pic::in_service(), 0x09);
    pc::port_out(0x20, 0x20);  // ends IRQ 0, the highest in service
    EXPECT_EQ(pc::pic::in_service(), 0x08);
    pc::port_out(0x20, 0x20);  // ends IRQ 3: the waiting 3 and then 4 follow
    EXPECT_EQ(taken, (std::vector<int>{3, 0, 3}));
    pc::port_out(0x20, 0x20);
    EXPECT_EQ(taken, (std::vector<int>{3, 0, 3, 4}));
}

TEST_F(PicFixture, LineThatFallsBeforeItIsTakenWithdrawsItsRequest) {
    install(true);
    pc::port_out(0x21, 0x00);
    pc::cpu_cli();
    pc::pic::set_line(4, true);
    pc::pic::set_line(4, false);
    pc::cpu_sti();
    EXPECT_TRUE(taken.empty());
    pc::pic::set_line(4, true);
    pc::cpu_deliver_pending();
    EXPECT_EQ(taken, std::vector<int>{4});
    pc::pic::set_line(4, true);  // still high: no new edge
    pc::cpu_deliver_pending();
    EXPECT_EQ(taken, std::vector<int>{4});
}

TEST_F(PicFixture, BoardComesBackAfterACpuReset) {
    pc::cpu_reset();
    install(true);
    pc::port_out(0x21, 0x00);  // first access wires the controller to the new CPU
    pc::pic::pulse(5);
    pc::cpu_deliver_pending();
    EXPECT_EQ(taken, std::vector<int>{5});
}

}  // namespace

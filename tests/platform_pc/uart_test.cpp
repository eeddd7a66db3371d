// The 8250 UART model: the divisor latch, interrupt identification and priorities, line and
// modem status, received bytes one at a time, and COM1 and COM2 on their IRQs.
#include <gtest/gtest.h>

#include <vector>

#include "board_fixture.h"
#include "platform/pc/line_peer.h"
#include "platform/pc/pic.h"
#include "platform/pc/uart.h"

namespace {

using namespace pc::uart_bit;
namespace reg = pc::uart_reg;

struct UartFixture : BoardFixture {
    std::shared_ptr<pc::LinePeer> peer;
    std::uint16_t base = 0x3F8;

    void SetUp() override {
        BoardFixture::SetUp();
        peer = pc::attach_peer(0);
    }
    std::uint8_t in(std::uint16_t offset) { return pc::port_in(std::uint16_t(base + offset)); }
    void out(std::uint16_t offset, std::uint8_t v) {
        pc::port_out(std::uint16_t(base + offset), v);
    }
};

TEST_F(UartFixture, DlabSwitchesOffsetsZeroAndOneToTheDivisorLatch) {
    out(reg::lcr, 0x80 | 0x03);
    out(reg::dll, 0x34);
    out(reg::dlm, 0x12);
    EXPECT_EQ(in(reg::dll), 0x34);
    EXPECT_EQ(in(reg::dlm), 0x12);
    out(reg::lcr, 0x03);
    EXPECT_EQ(in(reg::ier), 0x00);  // the latch did not touch IER
    out(reg::ier, 0x05);
    EXPECT_EQ(in(reg::ier), 0x05);
    EXPECT_EQ(peer->divisor(), 0x1234);
    EXPECT_EQ(peer->line_control(), 0x03);
    EXPECT_TRUE(peer->sent().empty());  // divisor bytes are no data
    out(reg::lcr, 0x83);
    EXPECT_EQ(in(reg::dll), 0x34);  // and IER did not touch the latch
    EXPECT_EQ(in(reg::dlm), 0x12);
}

TEST_F(UartFixture, IdentificationReportsTheHighestPriorityCause) {
    out(reg::lcr, 0x03);
    EXPECT_EQ(in(reg::iir), 0x01);  // nothing enabled, nothing pending
    out(reg::ier, 0x0F);
    // THRE alone (raised by enabling it with THR empty).
    EXPECT_EQ(in(reg::iir), iir_thre);
    EXPECT_EQ(in(reg::iir), iir_none);  // reading it cleared the THRE indication
    peer->set_modem_status(0x10);       // CTS falls: a modem status change
    EXPECT_EQ(in(reg::iir), iir_modem);
    out(reg::thr, 0x55);  // sent at once: THRE again, above the modem status
    peer->inject(0x41);   // received data above THRE
    EXPECT_EQ(in(reg::iir), iir_data);
    peer->raise_line_errors(lsr_oe);  // line status above everything
    EXPECT_EQ(in(reg::iir), iir_line);
    EXPECT_EQ(in(reg::lsr) & (lsr_oe | lsr_dr), lsr_oe | lsr_dr);  // reading LSR clears OE
    EXPECT_EQ(in(reg::iir), iir_data);
    EXPECT_EQ(in(reg::rbr), 0x41);
    EXPECT_EQ(in(reg::iir), iir_thre);  // reporting it clears it
    EXPECT_EQ(in(reg::iir), iir_modem);
    in(reg::msr);  // reading MSR clears the deltas
    EXPECT_EQ(in(reg::iir), iir_none);
}

TEST_F(UartFixture, DataOutranksThreWhenBothArePending) {
    out(reg::lcr, 0x03);
    peer->inject(0x42);
    out(reg::ier, ier_data | ier_thre);
    EXPECT_EQ(in(reg::iir), iir_data);
    in(reg::rbr);
    EXPECT_EQ(in(reg::iir), iir_thre);
}

TEST_F(UartFixture, LineStatusShowsDataReadyAndTransmitterEmpty) {
    out(reg::lcr, 0x03);
    EXPECT_EQ(in(reg::lsr), lsr_thre | lsr_temt);
    peer->hold_transmitter(true);
    out(reg::thr, 0x99);
    EXPECT_EQ(in(reg::lsr) & (lsr_thre | lsr_temt), 0);
    peer->hold_transmitter(false);
    EXPECT_EQ(in(reg::lsr), lsr_thre | lsr_temt);
    EXPECT_EQ(peer->sent(), std::vector<std::uint8_t>{0x99});
    peer->inject(0x01);
    EXPECT_EQ(in(reg::lsr)&lsr_dr, lsr_dr);
}

TEST_F(UartFixture, ReceivedBytesMoveIntoRbrOneAtATimeAndNoneIsLost) {
    out(reg::lcr, 0x03);
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 1000; ++i) bytes.push_back(std::uint8_t(i * 13));
    peer->inject(bytes);
    EXPECT_EQ(peer->waiting(), bytes.size() - 1);  // one in RBR, the rest on the line
    std::vector<std::uint8_t> got;
    while (in(reg::lsr)&lsr_dr) got.push_back(in(reg::rbr));
    EXPECT_EQ(got, bytes);
}

TEST_F(UartFixture, ModemControlDrivesDtrAndRtsAndOut2GatesTheInterrupt) {
    out(reg::lcr, 0x03);
    out(reg::ier, ier_data);
    out(reg::mcr, mcr_dtr | mcr_rts);
    EXPECT_TRUE(peer->dtr());
    EXPECT_TRUE(peer->rts());
    peer->inject(0x30);
    EXPECT_EQ(in(reg::iir), iir_data);
    EXPECT_EQ(pc::pic::requests() & 0x10, 0);  // OUT2 off: nothing reaches the controller
    out(reg::mcr, mcr_rts | mcr_out2);
    EXPECT_FALSE(peer->dtr());
    EXPECT_TRUE(peer->rts());
    EXPECT_EQ(pc::pic::requests() & 0x10, 0x10);
    EXPECT_EQ(in(reg::mcr), mcr_rts | mcr_out2);
}

TEST_F(UartFixture, InterruptGoesToVector12ThroughTheController) {
    int taken = 0;
    pc::set_vector(0x0C, pc::code_token([&](pc::CpuRegs&) {
                       ++taken;
                       EXPECT_FALSE(pc::cpu_interrupts_enabled());
                       in(reg::rbr);
                       pc::port_out(0x20, 0x20);
                   }));
    out(reg::lcr, 0x03);
    out(reg::mcr, mcr_out2);
    out(reg::ier, ier_data);
    peer->inject(0x01);
    EXPECT_EQ(taken, 0);  // masked at the controller
    pc::port_out(0x21, pc::pic::mask() & 0xEF);
    EXPECT_EQ(taken, 1);
    peer->inject(0x02);
    EXPECT_EQ(taken, 2);
}

TEST_F(UartFixture, Com2LivesAt2F8OnIrq3) {
    auto peer2 = pc::attach_peer(1);
    pc::port_out(0x2FB, 0x83);
    pc::port_out(0x2F8, 96);
    pc::port_out(0x2FB, 0x03);
    pc::port_out(0x2F8, 0x61);
    EXPECT_EQ(peer2->divisor(), 96);
    EXPECT_EQ(peer2->sent(), std::vector<std::uint8_t>{0x61});
    EXPECT_TRUE(peer->sent().empty());
    pc::port_out(0x2FC, mcr_out2);
    pc::port_out(0x2F9, ier_thre);
    EXPECT_EQ(pc::pic::requests(), 0x08);
}

TEST_F(UartFixture, PortWithoutALineSendsNowhereAndReceivesNothing) {
    pc::detach_line(0);
    out(reg::lcr, 0x03);
    out(reg::thr, 0x12);
    EXPECT_EQ(in(reg::lsr), lsr_thre | lsr_temt);
    EXPECT_EQ(pc::line_of(0), nullptr);
    EXPECT_TRUE(peer->sent().empty());
}

TEST_F(UartFixture, ScratchRegisterKeepsItsValue) {
    out(reg::scr, 0xA5);
    EXPECT_EQ(in(reg::scr), 0xA5);
}

}  // namespace

// The serial port driver over the PC model: the rate table and divisors, the port choice,
// what open and close leave in the UART, the interrupt controller and the vectors, and the
// receive and transmit rings.
#include <ostream>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "dumptool/link/proto.h"
#include "dumptool/link/serial.h"
#include "platform/pc/clock.h"
#include "platform/pc/pic.h"
#include "platform/pc/uart.h"
#include "serial_fixture.h"
#include "tests/common/param_name.h"

namespace {

using serial_test::SerialFixture;

struct Rate {
    const char* text;
    std::uint16_t divisor;
    std::uint16_t multiplier;
};

void PrintTo(const Rate& r, std::ostream* os) { *os << r.text << " baud"; }

class SerialRates : public SerialFixture, public ::testing::WithParamInterface<Rate> {};

TEST_P(SerialRates, RateTextProgramsItsDivisorAndMultiplier) {
    const Rate& r = GetParam();
    ASSERT_EQ(serial_setup(r.text, 0), 0);
    EXPECT_EQ(com1->divisor(), r.divisor);
    EXPECT_EQ(rate_multiplier, r.multiplier);
    pc::UartState u = pc::uart_state(0);
    EXPECT_EQ(u.dll | (u.dlm << 8), r.divisor);
    EXPECT_EQ(com1->line_control(), 0x03);  // 8N1
    EXPECT_TRUE(console.empty());
}

INSTANTIATE_TEST_SUITE_P(EveryRate, SerialRates,
                         ::testing::Values(Rate{"300", 384, 32}, Rate{"600", 192, 16},
                                           Rate{"1200", 96, 8}, Rate{"2400", 48, 4},
                                           Rate{"4800", 24, 2}, Rate{"9600", 12, 1}),
                         [](const auto& p) { return "baud_" + std::string(p.param.text); });

// The multipliers themselves are derived from the rates in rate_table_test.
TEST_F(SerialFixture, RateTableRowsAndDivisorsAgree) {
    for (int i = 0; i < rate_count; ++i) {
        EXPECT_EQ(rate_table[i].rate_code, i);
        EXPECT_EQ(rate_divisor[i], 115200 / std::atoi(rate_table[i].text));
    }
    EXPECT_STREQ(rate_table[rate_count].text, "");
}

TEST_F(SerialFixture, RateTextNotInTheTableIsRejectedAndNothingIsOpened) {
    for (const char* text : {"9600 ", "1234", "", "96000", "960", " 9600", "9600\t"}) {
        SCOPED_TRACE(text);
        console.clear();
        rate_multiplier = 7;
        EXPECT_EQ(serial_setup(text, 0), 1);
        EXPECT_EQ(console, "Invalid baud rate\r\n");
        EXPECT_EQ(rate_multiplier, 1);
    }
    EXPECT_EQ(serial_setup(nullptr, 0), 1);
    EXPECT_EQ(serial_port, nullptr);
    EXPECT_EQ(com1->divisor(), 0);
    EXPECT_EQ(pc::uart_state(0).lcr, 0);
    EXPECT_EQ(pc::pic::mask(), pc::pic::power_on_mask);
}

TEST_F(SerialFixture, PortZeroIsCom1AndEveryOtherNumberCom2) {
    struct Case {
        int port;
        int com;
        std::uint8_t vector;
        std::uint8_t mask;
    };
    for (Case c : {Case{0, 0, 0x0C, 0xA8}, Case{1, 1, 0x0B, 0xB0}, Case{2, 1, 0x0B, 0xB0},
                   Case{-1, 1, 0x0B, 0xB0}, Case{255, 1, 0x0B, 0xB0}}) {
        SCOPED_TRACE(c.port);
        pc::FarPtr before = pc::get_vector(c.vector);
        ASSERT_EQ(serial_setup("9600", c.port), 0);
        EXPECT_EQ(serial_port, &port_table[c.com]);
        EXPECT_EQ((c.com == 0 ? com1 : com2)->divisor(), 12);
        EXPECT_NE(pc::get_vector(c.vector), before);
        EXPECT_EQ(pc::pic::mask(), c.mask);
        serial_close();
        EXPECT_EQ(pc::get_vector(c.vector), before);
    }
}

struct Registers {
    std::uint8_t lcr, dll, dlm, ier, mcr, pic_mask;
    pc::FarPtr port_vector, tick_vector;
    bool operator==(const Registers&) const = default;
};

Registers registers_now() {
    pc::UartState u = pc::uart_state(0);
    return {u.lcr,
            u.dll,
            u.dlm,
            u.ier,
            u.mcr,
            pc::pic::mask(),
            pc::get_vector(0x0C),
            pc::get_vector(0x08)};
}

TEST_F(SerialFixture, OpenAndCloseLeaveTheHardwareAsDesigned) {
    pc::FarPtr port_vector = pc::make_far(0x1234, 0x0010);
    pc::set_vector(0x0C, port_vector);
    pc::FarPtr bios = pc::get_vector(0x08);
    ASSERT_EQ(bios, pc::bios_tick_handler());

    open_9600();
    Registers open = registers_now();
    EXPECT_EQ(open.lcr, 0x03);
    EXPECT_EQ(open.dll, 12);
    EXPECT_EQ(open.dlm, 0);
    EXPECT_EQ(open.ier, 0x0B);  // received data, transmitter empty, modem status
    EXPECT_EQ(open.mcr, 0x0B);
    EXPECT_EQ(open.pic_mask, 0xA8);
    EXPECT_TRUE(pc::is_code_token(open.port_vector));
    EXPECT_NE(open.tick_vector, bios);
    EXPECT_TRUE(com1->dtr());
    EXPECT_TRUE(com1->rts());
    EXPECT_EQ(saved_port_vector, port_vector);
    EXPECT_EQ(saved_tick_vector, bios);
    EXPECT_EQ(saved_pic_mask, 0xB8);

    serial_close();
    Registers closed = registers_now();
    EXPECT_EQ(closed, (Registers{0x03, 12, 0, 0x00, 0x0A, 0xB8, port_vector, bios}));
    EXPECT_FALSE(com1->dtr());
    EXPECT_TRUE(com1->rts());

    serial_close();
    EXPECT_EQ(registers_now(), closed);
}

TEST_F(SerialFixture, CloseBeforeAnyOpenChangesNothing) {
    Registers before = registers_now();
    serial_close();
    EXPECT_EQ(registers_now(), before);
    EXPECT_EQ(pc::pic::mask(), pc::pic::power_on_mask);
}

TEST_F(SerialFixture, CloseOnANewMachineLeavesItsVectorsAlone) {
    open_9600();
    pc::cpu_reset();
    pc::board_reset();
    Registers before = registers_now();
    serial_close();
    EXPECT_EQ(registers_now(), before);
    EXPECT_EQ(pc::get_vector(0x08), pc::bios_tick_handler());
}

TEST_F(SerialFixture, GetByteOnAnEmptyRingReturnsMinusOne) {
    open_9600();
    EXPECT_EQ(serial_get_byte(), -1);
    EXPECT_EQ(rx_ring.head, 1);
    EXPECT_EQ(rx_ring.tail, 0);
}

TEST_F(SerialFixture, FullRingOf539BytesComesBackInOrder) {
    open_9600();
    std::vector<std::uint8_t> bytes(539);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 7 + 3);
    com1->inject(bytes);
    EXPECT_EQ(com1->waiting(), 0u);
    for (std::size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(serial_get_byte(), bytes[i]) << i;
    EXPECT_EQ(serial_get_byte(), -1);
}

TEST_F(SerialFixture, ByteArrivingAtAFullRingIsDroppedAndTheUnreadBytesKept) {
    open_9600();
    std::vector<std::uint8_t> bytes(541);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i);
    com1->inject(bytes);
    for (std::size_t i = 0; i < 539; ++i) ASSERT_EQ(serial_get_byte(), bytes[i]) << i;
    EXPECT_EQ(serial_get_byte(), -1);
    com1->inject(0xAB);
    EXPECT_EQ(serial_get_byte(), 0xAB);
}

TEST_F(SerialFixture, BytesArrivingWhileInterruptsAreOffWaitAtTheLine) {
    open_9600();
    pc::cpu_cli();
    com1->inject({1, 2, 3});
    EXPECT_EQ(rx_ring.head, 1);  // no handler ran
    pc::cpu_sti();
    EXPECT_EQ(serial_get_byte(), 1);
    EXPECT_EQ(serial_get_byte(), 2);
    EXPECT_EQ(serial_get_byte(), 3);
}

TEST_F(SerialFixture, WaitByteWithoutTimerWaitsUntilAByteArrives) {
    open_9600();
    timer_start(0);
    on_idle = [&] {
        if (halts == 500) com1->inject(0x5A);
    };
    EXPECT_EQ(serial_wait_byte(), 0x5A);
    EXPECT_EQ(halts, 500u);
}

TEST_F(SerialFixture, WaitByteHaltsInsteadOfSpinning) {
    open_9600();
    on_idle = [&] {
        if (halts == 3) com1->inject(0x11);
    };
    EXPECT_EQ(serial_wait_byte(), 0x11);
    EXPECT_EQ(halts, 3u);  // one halt per look at the empty ring, no busy loop
}

// The line's modem inputs as they change under an open port, the timer armed: only a fall
// of the carrier marks the line lost, and then the bytes already received still come first
// and the wait ends without a halt, long before the timer. The reason is the line's own, or
// a plain text from a line that gives none.
TEST_F(SerialFixture, OnlyAFallingCarrierLosesTheLineAndEndsTheWaitAtOnce) {
    struct Case {
        const char* what;
        std::uint8_t before, after;  // MSR bits 7..4 before the port opens, then
        const char* host_reason;     // nullptr: the line drops its inputs without a reason
        bool lost;
    };
    const Case cases[] = {
        {"the far end gone, with the host's reason", 0xB0, 0x00, "hung up", true},
        {"the carrier alone falls", 0xB0, 0x30, nullptr, true},
        {"CTS falls", 0xB0, 0xA0, nullptr, false},
        {"DSR falls", 0xB0, 0x90, nullptr, false},
        {"the ring indicator rings and stops", 0xF0, 0xB0, nullptr, false},
        {"the carrier comes up", 0x30, 0xB0, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        com1 = pc::attach_peer(0);
        com1->set_modem_status(c.before);
        open_9600();
        EXPECT_FALSE(serial_line_lost);
        com1->inject({0x41, 0x42});
        if (c.host_reason) com1->lose(c.host_reason);
        else com1->set_modem_status(c.after);
        EXPECT_EQ(serial_line_lost, c.lost);
        timer_start(50);
        halts = 0;
        EXPECT_EQ(serial_wait_byte(), 0x41);
        EXPECT_EQ(serial_wait_byte(), 0x42);
        if (c.lost) {
            EXPECT_EQ(serial_wait_byte(), serial_line_dead);
            EXPECT_EQ(halts, 0u) << "waited on a line that is gone";
            EXPECT_STREQ(serial_lost_reason(), c.host_reason ? c.host_reason : "the carrier fell");
        } else {
            EXPECT_EQ(serial_wait_byte(), -1);
            EXPECT_EQ(halts, 21u);
        }
        serial_close();
        // A new open starts with a line that is not lost.
        open_9600();
        EXPECT_FALSE(serial_line_lost);
        serial_close();
    }
}

struct TimerCase {
    const char* rate;
    std::uint16_t units;
    unsigned ticks;
};

class SerialTimer : public SerialFixture, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(SerialTimer, TimerExpiresAfterItsTicks) {
    const TimerCase& c = GetParam();
    ASSERT_EQ(serial_setup(c.rate, 0), 0);
    timer_start(c.units);
    EXPECT_EQ(timer_countdown, c.ticks);
    pc::clock_step(c.ticks - 1);
    EXPECT_FALSE(timer_expired());
    pc::clock_step(1);
    EXPECT_TRUE(timer_expired());
}

void PrintTo(const TimerCase& c, std::ostream* os) {
    *os << c.units << " units at " << c.rate << " baud";
}

INSTANTIATE_TEST_SUITE_P(Examples, SerialTimer,
                         ::testing::Values(TimerCase{"9600", 50, 21}, TimerCase{"9600", 250, 101},
                                           TimerCase{"300", 250, 3201}, TimerCase{"9600", 1, 1},
                                           TimerCase{"1200", 1, 4}),
                         [](const auto& p) {
                             return std::to_string(p.param.units) + "_units_at_" + p.param.rate;
                         });

TEST_F(SerialFixture, WaitByteReportsTheExpiredTimerAfter21TicksOf50UnitsAt9600) {
    open_9600();
    timer_start(50);
    EXPECT_EQ(serial_wait_byte(), -1);
    EXPECT_EQ(halts, 21u);
    EXPECT_EQ(timer_countdown, 0);
}

TEST_F(SerialFixture, ByteAlreadyInTheRingIsReturnedAfterTheTimerExpired) {
    open_9600();
    timer_start(1);
    pc::clock_step(5);
    ASSERT_TRUE(timer_expired());
    com1->inject(0x77);
    EXPECT_EQ(serial_wait_byte(), 0x77);
    EXPECT_EQ(serial_wait_byte(), -1);
}

TEST_F(SerialFixture, TimerStartWithZeroDisarmsAndKeepsTheCountdown) {
    open_9600();
    timer_start(50);
    pc::clock_step(30);
    ASSERT_TRUE(timer_expired());
    timer_start(0);
    EXPECT_FALSE(timer_expired());
    timer_start(10);
    EXPECT_EQ(timer_countdown, 5);
    timer_start(0);
    EXPECT_EQ(timer_countdown, 5);
    EXPECT_FALSE(timer_armed);
}

TEST_F(SerialFixture, TickHandlerChainsToTheBiosWhichAcknowledgesEveryTick) {
    open_9600();
    std::uint32_t before = pc::bios_tick_count();
    pc::clock_step(40);
    EXPECT_EQ(pc::bios_tick_count(), before + 40);
    EXPECT_EQ(pc::pic::in_service(), 0);
    com1->inject(0x21);  // the port's interrupt still gets through after the ticks
    EXPECT_EQ(serial_get_byte(), 0x21);
}

TEST_F(SerialFixture, BytesGoOutInOrder) {
    open_9600();
    std::vector<std::uint8_t> frame;
    for (int i = 0; i < 300; ++i) frame.push_back(std::uint8_t(i));
    for (std::uint8_t b : frame) serial_put_byte(b);
    EXPECT_EQ(com1->sent(), frame);
    EXPECT_FALSE(tx_active);
}

TEST_F(SerialFixture, HeldTransmitterFillsTheRingWhichDrainsOnTheTransmitterInterrupt) {
    open_9600();
    com1->hold_transmitter(true);
    for (std::uint8_t b : {1, 2, 3, 4, 5}) serial_put_byte(b);
    EXPECT_TRUE(tx_active);
    EXPECT_TRUE(com1->sent().empty());
    EXPECT_EQ(tx_ring.head, 5);  // the first byte waits in THR, four in the ring
    com1->hold_transmitter(false);
    EXPECT_EQ(com1->sent(), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_FALSE(tx_active);
}

TEST_F(SerialFixture, CloseWaitsUntilTheTransmitRingIsDrained) {
    open_9600();
    com1->hold_transmitter(true);
    for (std::uint8_t b : {9, 8, 7}) serial_put_byte(b);
    on_idle = [&] {
        if (halts == 4) com1->hold_transmitter(false);
    };
    serial_close();
    EXPECT_EQ(com1->sent(), (std::vector<std::uint8_t>{9, 8, 7}));
    EXPECT_EQ(halts, 4u);
    EXPECT_EQ(pc::uart_state(0).ier, 0);
}

TEST_F(SerialFixture, AnswerInjectedFromTheTransmitCallbackArrives) {
    open_9600();
    com1->on_transmit = [&](std::uint8_t b) { com1->inject(std::uint8_t(b + 1)); };
    serial_put_byte(0x40);
    EXPECT_EQ(serial_wait_byte(), 0x41);
}

TEST_F(SerialFixture, OpeningAgainResetsBothRings) {
    open_9600();
    com1->inject({1, 2, 3});
    serial_close();
    open_9600();
    EXPECT_EQ(serial_get_byte(), -1);
    EXPECT_EQ(rx_ring.head, 1);
    EXPECT_EQ(tx_ring.head, 1);
    EXPECT_EQ(tx_ring.tail, 0);
}

// Names COM1's device for one case, or takes the name away (nullptr); on Windows an empty
// value removes the variable.
void set_com1_variable(const char* device) {
#ifdef _WIN32
    _putenv_s("PAKDUMP_COM1", device ? device : "");
#else
    if (device) setenv("PAKDUMP_COM1", device, 1);
    else unsetenv("PAKDUMP_COM1");
#endif
}

// A COM port whose host device could not be opened has no UART on the bus: the driver finds
// it absent and the link gives up its connect at once, without a frame or a wait.
TEST_F(SerialFixture, PortWhoseDeviceCannotBeOpenedIsAbsentAndTheConnectGivesUpAtOnce) {
    struct Case {
        const char* what;
        bool device_missing;
    };
    for (Case c : {Case{"a line attached", false}, Case{"a device that cannot be opened", true}}) {
        SCOPED_TRACE(c.what);
        pc::board_reset();
        if (c.device_missing) {
            set_com1_variable("/nonexistent/ttyUSB9");
        } else {
            com1 = pc::attach_peer(0);
        }
        testing::internal::CaptureStderr();
        open_9600();
        testing::internal::GetCapturedStderr();
        set_com1_variable(nullptr);
        EXPECT_EQ(serial_port_absent, c.device_missing);
        if (!c.device_missing) continue;
        link_init();
        halts = 0;
        EXPECT_EQ(link_connect(), 1);
        EXPECT_EQ(halts, 0u) << "the connect waited for an answer";
        serial_close();
    }
}

}  // namespace

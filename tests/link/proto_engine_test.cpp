// The link protocol engine against an in-process handheld on COM1, with the clock stepped
// by the test: every time the tool halts to wait, the handheld reads what the tool sent,
// may answer, and one timer tick passes.
#include "dumptool/link/proto.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dumptool/link/frame.h"
#include "dumptool/link/serial.h"
#include "platform/dos/dos.h"
#include "platform/pc/clock.h"
#include "platform/pc/line_peer.h"
#include "platform/pc/ports.h"
#include "platform/pc/uart.h"
#include "tests/common/dos_machine.h"
#include "tests/common/handheld_frames.h"
#include "tests/common/program_exit.h"
#include "tests/common/recording_handheld.h"
#include "tests/common/stepped_link.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using test_common::encode;

// 250 units at 9600 baud: (2 x 250) / 5 + 1 ticks; 50 units: 21 ticks.
constexpr unsigned period_ticks = 101;
constexpr unsigned connect_ticks = 21;

using Frame = test_common::SeenFrame;
using Handheld = test_common::RecordingHandheld;

// A handheld that answers link requests with its own and acknowledges every data frame.
void answer_everything(Handheld& h, const Frame& f) {
    if (f.control == 0x10) h.send(0x10);
    if ((f.control & 0xF8) == 0x18) h.send(std::uint8_t(f.control & 7));
}

struct LinkEngine : ::testing::Test {
    Handheld handheld;

    void SetUp() override {
        dos::machine_start(test_common::machine_config());
        ASSERT_NO_FATAL_FAILURE(test_common::attach_handheld(handheld));
    }
    void TearDown() override { pc::set_idle_routine(nullptr); }

    // Connects and forgets the frames of the handshake.
    void connect() {
        handheld.on_frame = [this](const Frame& f) { answer_everything(handheld, f); };
        ASSERT_EQ(link_connect(), 0);
        handheld.read_line();
        handheld.frames.clear();
        handheld.on_frame = nullptr;
    }

    // Runs `f`, which must end the program; returns the exit code.
    static int exit_code_of(const std::function<void()>& f) {
        return test_common::ending_exit_code_of(f);
    }
};

TEST_F(LinkEngine, ConnectHandshakeSendsLinkRequestAndAcknowledgesTheAnswer) {
    handheld.on_frame = [this](const Frame& f) { answer_everything(handheld, f); };
    EXPECT_EQ(link_connect(), 0);
    handheld.read_line();
    EXPECT_EQ(link_result, 0);
    EXPECT_FALSE(link_failed);
    EXPECT_TRUE(link_up);
    EXPECT_EQ(proto_state, STATE_CONNECTED);
    ASSERT_EQ(handheld.frames.size(), 2u);
    EXPECT_EQ(handheld.frames[0].control, 0x10);  // link request
    EXPECT_EQ(handheld.frames[1].control, 0x00);  // acknowledgement, sequence 0
    EXPECT_TRUE(handheld.frames[1].intact);
    // While the link is up, a second connect does nothing.
    EXPECT_EQ(link_connect(), 1);
    handheld.read_line();
    EXPECT_EQ(handheld.frames.size(), 2u);
}

TEST_F(LinkEngine, UnansweredDataFrameIsSentTenTimesThenDisconnectsWithNoAnswer) {
    connect();
    const Bytes message{0x41, 0x42};
    proto_put(message.data(), std::uint16_t(message.size()));
    handheld.read_line();
    EXPECT_EQ(link_result, LINK_NO_ANSWER);
    EXPECT_TRUE(link_failed);
    EXPECT_EQ(proto_state, STATE_IDLE);
    ASSERT_EQ(handheld.frames.size(), 11u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(handheld.frames[i].control, 0x19) << "send " << i;
        EXPECT_EQ(handheld.frames[i].payload, message);
        if (i > 0) {
            EXPECT_EQ(handheld.frames[i].tick - handheld.frames[i - 1].tick, period_ticks);
        }
    }
    EXPECT_EQ(handheld.frames[10].control, 0x08);
    EXPECT_EQ(handheld.frames[10].payload, Bytes{0xC1});
    EXPECT_EQ(handheld.frames[10].tick - handheld.frames[9].tick, period_ticks);
}

// Every way into the connected state starts 24 periods of 250 units: the handshake, a
// delivered data frame and an acknowledged one.
struct SilenceCase {
    const char* name;
    void (*before)(Handheld&);
};

void PrintTo(const SilenceCase& c, std::ostream* os) { *os << c.name; }

class SilentLine : public LinkEngine, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(SilentLine, ConnectedStateGivesUpAfterTwentyFourPeriods) {
    connect();
    GetParam().before(handheld);
    handheld.read_line();
    handheld.frames.clear();
    handheld.on_frame = nullptr;
    const unsigned start = handheld.ticks;
    Bytes buffer(260);
    EXPECT_EQ(proto_get(buffer.data(), std::uint16_t(buffer.size())), 0);
    handheld.read_line();
    EXPECT_EQ(link_result, LINK_NO_ANSWER);
    EXPECT_EQ(proto_state, STATE_IDLE);
    ASSERT_EQ(handheld.frames.size(), 1u);  // nothing re-sent, then the disconnect
    EXPECT_EQ(handheld.frames[0].control, 0x08);
    EXPECT_EQ(handheld.frames[0].payload, Bytes{0xC1});
    EXPECT_EQ(handheld.frames[0].tick - start, 24 * period_ticks);
}

INSTANTIATE_TEST_SUITE_P(LinkEngine, SilentLine,
                         ::testing::Values(SilenceCase{"AfterConnect", [](Handheld&) {}},
                                           SilenceCase{"AfterDataReceived",
                                                       [](Handheld& h) {
                                                           h.send(0x19, {7});
                                                           std::uint8_t b[4];
                                                           ASSERT_EQ(proto_get(b, 4), 1);
                                                       }},
                                           SilenceCase{"AfterDataAcknowledged",
                                                       [](Handheld& h) {
                                                           h.on_frame = [&h](const Frame& f) {
                                                               answer_everything(h, f);
                                                           };
                                                           const std::uint8_t b[1] = {7};
                                                           proto_put(b, 1);
                                                           ASSERT_EQ(link_result, 0);
                                                       }}),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

TEST_F(LinkEngine, RepeatedDataFrameIsAcknowledgedAgainAndDeliveredOnce) {
    connect();
    Bytes buffer(16);
    handheld.send(0x19, {'A', 'B'});
    ASSERT_EQ(proto_get(buffer.data(), std::uint16_t(buffer.size())), 2);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 2), (Bytes{'A', 'B'}));

    handheld.send(0x19, {'A', 'B'});  // the same frame again: its acknowledgement was lost
    handheld.send(0x1A, {'C', 'D'});
    ASSERT_EQ(proto_get(buffer.data(), std::uint16_t(buffer.size())), 2);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 2), (Bytes{'C', 'D'}));
    EXPECT_EQ(link_result, 0);
    handheld.read_line();
    EXPECT_EQ(handheld.controls(), (std::vector<std::uint8_t>{0x01, 0x01, 0x02}));
}

TEST_F(LinkEngine, WrongSequenceAcknowledgementMakesAResend) {
    connect();
    int data_frames = 0;
    handheld.on_frame = [&](const Frame& f) {
        if ((f.control & 0xF8) != 0x18) return;
        ++data_frames;
        handheld.send(data_frames == 1 ? 0x00 : std::uint8_t(f.control & 7));
    };
    const Bytes message{'h', 'i'};
    proto_put(message.data(), std::uint16_t(message.size()));
    EXPECT_EQ(link_result, 0);
    EXPECT_EQ(proto_state, STATE_CONNECTED);
    ASSERT_EQ(handheld.frames.size(), 2u);
    for (const Frame& f : handheld.frames) {
        EXPECT_EQ(f.control, 0x19);
        EXPECT_EQ(f.payload, message);
    }
    // The resend follows the wrong acknowledgement, not the time-out.
    EXPECT_LT(handheld.frames[1].tick - handheld.frames[0].tick, period_ticks);
}

TEST_F(LinkEngine, SuccessiveMessagesCarryTheNextSequenceNumbers) {
    connect();
    handheld.on_frame = [this](const Frame& f) { answer_everything(handheld, f); };
    const Bytes message{1};
    for (int i = 0; i < 9; ++i) {
        proto_put(message.data(), 1);
        ASSERT_EQ(link_result, 0);
    }
    handheld.read_line();
    std::vector<std::uint8_t> expected;
    for (int i = 0; i < 9; ++i) expected.push_back(std::uint8_t(0x18 + ((i + 1) & 7)));
    EXPECT_EQ(handheld.controls(), expected);
}

struct FailureCase {
    const char* name;
    bool put;
    const char* message;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class PeerDisconnect : public LinkEngine, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PeerDisconnect, EndsTheProgramWithTheLinkFailureMessage) {
    connect();
    handheld.send(0x08, {0x00});
    Bytes buffer(16);
    Bytes message{1, 2};
    if (GetParam().put) {
        // The disconnect arrives before the acknowledgement that the put waits for.
        EXPECT_EQ(exit_code_of([&] { link_put(message.data(), 2); }), 131);
        EXPECT_EQ(link_result, LINK_PEER_DISCONNECT);
    } else {
        EXPECT_EQ(exit_code_of([&] { link_get(buffer.data(), 16); }), 131);
        EXPECT_EQ(link_result, LINK_PEER_DISCONNECT);
    }
    EXPECT_EQ(proto_state, STATE_IDLE);
    EXPECT_EQ(dos::console_output(),
              std::string(GetParam().message) + "\r\n\nFatal error - Aborting\r\n");
    handheld.read_line();
    for (const Frame& f : handheld.frames) EXPECT_NE(f.control, 0x08) << "disconnect sent";
}

INSTANTIATE_TEST_SUITE_P(LinkOperations, PeerDisconnect,
                         ::testing::Values(FailureCase{"Get", false, "Link failure in get"},
                                           FailureCase{"Put", true, "Link failure in put"}),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

// A line that the host reports gone, at each place where the link waits: the run ends at
// once through the abort path with the host's reason, exit 131 (the engine's own abort in
// the state that awaits an acknowledgement would give 2), no retry and no disconnect go out
// after the loss, and the port is given back (its interrupts off, DTR down).
struct LostLineCase {
    const char* name;
    bool connected;                  // connect first
    void (*arrange)(Handheld&);      // before the operation: what arrives, when the line goes
    void (*operation)();             // the link operation that finds the line gone
    std::vector<std::uint8_t> sent;  // the controls of the frames sent after `arrange`
};

void PrintTo(const LostLineCase& c, std::ostream* os) { *os << c.name; }

class LostLine : public LinkEngine, public ::testing::WithParamInterface<LostLineCase> {};

TEST_P(LostLine, EndsTheRunAtOnceWithTheHostsReasonAndGivesThePortBack) {
    const LostLineCase& c = GetParam();
    if (c.connected) connect();
    c.arrange(handheld);
    const unsigned start = handheld.ticks;
    EXPECT_EQ(exit_code_of(c.operation), 131);
    EXPECT_LT(handheld.ticks - start, connect_ticks) << "the link waited on a line that is gone";
    EXPECT_EQ(dos::console_output(), test_common::fatal_console("Link lost: hung up"));
    EXPECT_EQ(link_result, LINK_LINE_LOST);
    EXPECT_EQ(proto_state, STATE_IDLE);
    EXPECT_FALSE(link_up);
    handheld.read_line();
    EXPECT_EQ(handheld.controls(), c.sent);
    EXPECT_EQ(pc::uart_state(0).ier, 0);
    EXPECT_FALSE(handheld.line->dtr());
}

INSTANTIATE_TEST_SUITE_P(
    LinkOperations, LostLine,
    ::testing::Values(
        // A frame already received is still taken (and acknowledged, to nobody); the next get
        // finds the line gone.
        LostLineCase{"GetAfterTheLastFrame",
                     true,
                     [](Handheld& h) {
                         h.send(0x19, {'A'});
                         h.line->lose("hung up");
                     },
                     [] {
                         std::uint8_t b[8];
                         EXPECT_EQ(link_get(b, 8), 1);
                         link_get(b, 8);
                     },
                     {0x01}},
        // The line goes while the data frame waits for its acknowledgement: one frame, no
        // resend.
        LostLineCase{"PutAwaitingItsAcknowledgement",
                     true,
                     [](Handheld& h) {
                         h.on_frame = [&h](const Frame& f) {
                             if ((f.control & 0xF8) == 0x18) h.line->lose("hung up");
                         };
                     },
                     [] {
                         const std::uint8_t m[2] = {1, 2};
                         link_put(m, 2);
                     },
                     {0x19}},
        // The first link request finds nobody: no second of the sixty attempts.
        LostLineCase{"Connect",
                     false,
                     [](Handheld& h) {
                         h.on_frame = [&h](const Frame& f) {
                             if (f.control == 0x10) h.line->lose("hung up");
                         };
                     },
                     [] { link_connect(); },
                     {0x10}}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

TEST_F(LinkEngine, GetAfterPeerDisconnectIsNotConnected) {
    connect();
    handheld.send(0x08, {0x00});
    Bytes buffer(4);
    proto_get(buffer.data(), 4);
    EXPECT_EQ(link_result, LINK_PEER_DISCONNECT);
    proto_get(buffer.data(), 4);
    EXPECT_EQ(link_result, LINK_NOT_CONNECTED);
    proto_put(buffer.data(), 4);
    EXPECT_EQ(link_result, LINK_NOT_CONNECTED);
}

TEST_F(LinkEngine, PutOf261BytesFailsWithoutSendingAndEndsTheProgram) {
    connect();
    Bytes message(261, 0x55);
    EXPECT_EQ(exit_code_of([&] { link_put(message.data(), 261); }), 131);
    EXPECT_EQ(link_result, LINK_TOO_LONG);
    EXPECT_EQ(dos::console_output(), "Link failure in put\r\n\nFatal error - Aborting\r\n");
    handheld.read_line();
    // No data frame; the abort path disconnects with reason 0 as the link was up.
    ASSERT_EQ(handheld.frames.size(), 1u);
    EXPECT_EQ(handheld.frames[0].control, 0x08);
    EXPECT_EQ(handheld.frames[0].payload, Bytes{0x00});
}

TEST_F(LinkEngine, PutOf260BytesIsSentInOneFrame) {
    connect();
    handheld.on_frame = [this](const Frame& f) { answer_everything(handheld, f); };
    Bytes message(260);
    for (std::size_t i = 0; i < message.size(); ++i) message[i] = std::uint8_t(i);
    link_put(message.data(), 260);
    EXPECT_EQ(link_result, 0);
    ASSERT_EQ(handheld.frames.size(), 1u);
    EXPECT_TRUE(handheld.frames[0].intact);
    EXPECT_EQ(handheld.frames[0].payload, message);
}

TEST_F(LinkEngine, LongerPayloadThanTheBufferIsCutAndDisconnects) {
    connect();
    handheld.send(0x19, {1, 2, 3, 4, 5});
    Bytes buffer(8, 0xEE);
    EXPECT_EQ(proto_get(buffer.data(), 3), 3);
    EXPECT_EQ(link_result, LINK_TOO_LONG);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4), (Bytes{1, 2, 3, 0xEE}));
    EXPECT_EQ(proto_state, STATE_IDLE);
    handheld.read_line();
    ASSERT_EQ(handheld.frames.size(), 2u);
    EXPECT_EQ(handheld.frames[0].control, 0x01);  // the frame was accepted
    EXPECT_EQ(handheld.frames[1].control, 0x08);
    EXPECT_EQ(handheld.frames[1].payload, Bytes{0xDC});
}

struct ConnectKeysCase {
    const char* name;
    Bytes keys;
    std::size_t link_requests;
};

void PrintTo(const ConnectKeysCase& c, std::ostream* os) { *os << c.name; }

class ConnectKeys : public LinkEngine, public ::testing::WithParamInterface<ConnectKeysCase> {};

TEST_P(ConnectKeys, EscEndsTheAttemptsAfterTheCurrentOne) {
    dos::scripted_keys().assign(GetParam().keys.begin(), GetParam().keys.end());
    EXPECT_EQ(link_connect(), 1);
    EXPECT_FALSE(link_up);
    EXPECT_EQ(link_result, LINK_NO_ANSWER);
    handheld.read_line();
    ASSERT_EQ(handheld.frames.size(), GetParam().link_requests);
    for (std::size_t i = 0; i < handheld.frames.size(); ++i) {
        EXPECT_EQ(handheld.frames[i].control, 0x10);
        if (i > 0) {
            EXPECT_EQ(handheld.frames[i].tick - handheld.frames[i - 1].tick, connect_ticks);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(LinkConnect, ConnectKeys,
                         ::testing::Values(ConnectKeysCase{"EscAtOnce", {27}, 1},
                                           ConnectKeysCase{"OtherKeyIgnoredThenEsc", {'x', 27}, 2},
                                           ConnectKeysCase{"NoKeySixtyAttempts", {}, 60}),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

TEST_F(LinkEngine, DisconnectRequestWhileAwaitingAcknowledgementAbortsOnce) {
    connect();
    proto_state = STATE_AWAIT_ACK;  // as if a run had been left in the middle
    EXPECT_EQ(exit_code_of([] { link_disconnect(0); }), 2);
    EXPECT_EQ(dos::console_output(), "\nFatal error - Aborting\r\n");
}

TEST_F(LinkEngine, FramesWithoutAnEventAreDroppedAndTheNextFrameIsTaken) {
    connect();
    handheld.send(0x20);               // type 4: the map has no event for it
    handheld.send(0x48, {9});          // type 9: beyond the map
    handheld.send(0x19, {'X'}, 0x02);  // another address
    handheld.send(0x19, {'O', 'K'});
    Bytes buffer(8);
    ASSERT_EQ(proto_get(buffer.data(), 8), 2);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 2), (Bytes{'O', 'K'}));
    handheld.read_line();
    EXPECT_EQ(handheld.controls(), std::vector<std::uint8_t>{0x01});
}

TEST_F(LinkEngine, DamagedFrameInConnectedStateIsAnsweredWithTheLastAcknowledgement) {
    connect();
    Bytes damaged = encode(0x19, {'Z'});
    damaged[damaged.size() - 1] ^= 0xFF;
    handheld.line->inject(damaged);
    handheld.send(0x19, {'Y'});
    Bytes buffer(8);
    ASSERT_EQ(proto_get(buffer.data(), 8), 1);
    EXPECT_EQ(buffer[0], 'Y');
    handheld.read_line();
    EXPECT_EQ(handheld.controls(), (std::vector<std::uint8_t>{0x00, 0x01}));
}

TEST_F(LinkEngine, DisconnectWhileConnectedSendsTheReasonAndDisconnectInIdleSendsNothing) {
    connect();
    link_disconnect(0);
    EXPECT_FALSE(link_up);
    EXPECT_EQ(proto_state, STATE_IDLE);
    link_disconnect(0);
    handheld.read_line();
    ASSERT_EQ(handheld.frames.size(), 1u);
    EXPECT_EQ(handheld.frames[0].control, 0x08);
    EXPECT_EQ(handheld.frames[0].payload, Bytes{0x00});
}

TEST_F(LinkEngine, ConnectTimeOutIsWrittenIntoTheIdleScript) {
    std::uint16_t size = 0;
    const std::uint8_t* script = proto_script(STATE_IDLE, &size);
    ASSERT_NE(script, nullptr);
    ASSERT_GT(size, connect_timeout_offset);
    proto_connect(7);
    EXPECT_EQ(script[connect_timeout_offset], 7);
    EXPECT_EQ(link_result, LINK_NO_ANSWER);
    handheld.read_line();
    ASSERT_EQ(handheld.frames.size(), 1u);
}

}  // namespace

// An acknowledgement that reaches the connected state: a late copy, typically the handheld's
// answer to a data frame the tool sent twice over a damaging line. The engine drops it and
// waits for the next frame, as it does for a link request, instead of ending the program.
#include "dumptool/link/proto.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "dumptool/link/frame.h"
#include "dumptool/link/serial.h"
#include "platform/dos/dos.h"
#include "platform/pc/clock.h"
#include "platform/pc/line_peer.h"
#include "platform/pc/ports.h"
#include "tests/common/dos_machine.h"
#include "tests/common/recording_handheld.h"
#include "tests/common/stepped_link.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// 250 units at 9600 baud.
constexpr unsigned period_ticks = 101;

using Frame = test_common::SeenFrame;
using Handheld = test_common::RecordingHandheld;

struct ConnectedAck : ::testing::Test {
    Handheld handheld;

    void SetUp() override {
        dos::machine_start(test_common::machine_config());
        ASSERT_NO_FATAL_FAILURE(test_common::attach_handheld(handheld));
        handheld.on_frame = [this](const Frame& f) {
            if (f.control == 0x10) handheld.send(0x10);
        };
        ASSERT_EQ(link_connect(), 0);
        handheld.read_line();
        handheld.frames.clear();
        handheld.on_frame = nullptr;
    }
    void TearDown() override { pc::set_idle_routine(nullptr); }

    // Runs `body`; the program must not end inside it.
    static void runs_on(const std::function<void()>& body) {
        try {
            body();
        } catch (const dos::ProgramExit& e) {
            FAIL() << "the program ended with exit code " << e.code << ": "
                   << dos::console_output();
        }
    }
};

TEST_F(ConnectedAck, AcknowledgementIsDroppedAndTheNextDataFrameIsDelivered) {
    // Any sequence number: the current one, the next, and one that was never sent.
    for (std::uint8_t seq : {0, 1, 5}) {
        SCOPED_TRACE(int(seq));
        handheld.frames.clear();
        handheld.send(seq);
        const std::uint8_t next = std::uint8_t((rx_seq + 1) & 7);
        handheld.send(std::uint8_t(0x18 + next), {'O', 'K'});
        Bytes buffer(8);
        std::uint16_t n = 0;
        runs_on([&] { n = proto_get(buffer.data(), std::uint16_t(buffer.size())); });
        EXPECT_EQ(link_result, LINK_DONE);
        ASSERT_EQ(n, 2);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 2), (Bytes{'O', 'K'}));
        EXPECT_EQ(proto_state, STATE_CONNECTED);
        handheld.read_line();
        // Nothing answers the acknowledgement itself; only the data frame is acknowledged.
        EXPECT_EQ(handheld.controls(), std::vector<std::uint8_t>{next});
    }
    EXPECT_EQ(dos::console_output(), "");
}

TEST_F(ConnectedAck, SecondAcknowledgementOfARepeatedDataFrameDoesNotEndTheRun) {
    // The first copy of the data frame gets no answer in time; the tool sends it again, and
    // the handheld acknowledges both copies. The second acknowledgement comes after the
    // tool is back in the connected state and waiting for the handheld's next message.
    int copies = 0;
    handheld.on_frame = [&](const Frame& f) {
        const std::uint8_t c = f.control;
        if ((c & 0xF8) != 0x18) return;
        if (++copies == 2) {
            handheld.send(std::uint8_t(c & 7));
            handheld.send(std::uint8_t(c & 7));
            handheld.send(0x19, {'N', 'X'});
        }
    };
    const Bytes message{'G', 'O'};
    runs_on([&] { proto_put(message.data(), std::uint16_t(message.size())); });
    EXPECT_EQ(link_result, LINK_DONE);
    EXPECT_EQ(copies, 2);
    Bytes buffer(8);
    std::uint16_t n = 0;
    runs_on([&] { n = proto_get(buffer.data(), std::uint16_t(buffer.size())); });
    EXPECT_EQ(link_result, LINK_DONE);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 2), (Bytes{'N', 'X'}));
    handheld.read_line();
    EXPECT_EQ(handheld.controls(), (std::vector<std::uint8_t>{0x19, 0x19, 0x01}));
}

TEST_F(ConnectedAck, DroppedAcknowledgementLeavesTheSilenceCountRunning) {
    // The acknowledgement arrives in the middle of the silence; the link still gives up 24
    // periods after the connection, as if nothing had come.
    const unsigned start = handheld.ticks;
    bool sent = false;
    pc::set_idle_routine([&] {
        handheld.idle();
        if (!sent && handheld.ticks - start == 3 * period_ticks + 7) {
            handheld.send(0x00);
            sent = true;
        }
    });
    Bytes buffer(8);
    runs_on([&] { proto_get(buffer.data(), std::uint16_t(buffer.size())); });
    handheld.read_line();
    EXPECT_TRUE(sent);
    EXPECT_EQ(link_result, LINK_NO_ANSWER);
    EXPECT_EQ(proto_state, STATE_IDLE);
    ASSERT_EQ(handheld.frames.size(), 1u);
    EXPECT_EQ(handheld.frames[0].control, 0x08);
    EXPECT_EQ(handheld.frames[0].tick - start, 24 * period_ticks);
}

}  // namespace

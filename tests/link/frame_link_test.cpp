// Link frames of the dump tool: the worked examples byte for byte both ways, the CRC, DLE
// doubling, body limits and the receiver's search for the start sequence through noise.
#include <gtest/gtest.h>

#include <vector>

#include "dumptool/link/frame.h"
#include "dumptool/link/serial.h"
#include "serial_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct FrameFixture : serial_test::SerialFixture {
    void SetUp() override {
        SerialFixture::SetUp();
        open_9600();
        com1->take_sent();
    }

    // A well-formed frame on the line for body `body` (address, control, payload).
    static Bytes on_line(const Bytes& body) {
        Bytes out{0x16, 0x10, 0x02};
        for (std::uint8_t b : body) {
            if (b == 0x10) out.push_back(0x10);
            out.push_back(b);
        }
        std::uint16_t crc = frame_crc(0, body.data(), body.size());
        out.insert(out.end(), {0x10, 0x03, std::uint8_t(crc & 0xFF), std::uint8_t(crc >> 8)});
        return out;
    }
};

struct Example {
    const char* name;
    std::uint8_t control;
    Bytes payload;
    Bytes line;
    int type;
};

const Example examples[] = {
    {"link request", 0x10, {}, {0x16, 0x10, 0x02, 0x01, 0x10, 0x10, 0x10, 0x03, 0x00, 0x5C}, 2},
    {"acknowledgement 0", 0x00, {}, {0x16, 0x10, 0x02, 0x01, 0x00, 0x10, 0x03, 0x01, 0x90}, 0},
    {"disconnect C1",
     0x08,
     {0xC1},
     {0x16, 0x10, 0x02, 0x01, 0x08, 0xC1, 0x10, 0x03, 0x97, 0x90},
     1},
    {"data 1 AB",
     0x19,
     {0x41, 0x42},
     {0x16, 0x10, 0x02, 0x01, 0x19, 0x41, 0x42, 0x10, 0x03, 0x60, 0x5A},
     3},
};

TEST_F(FrameFixture, WorkedExamplesGoOutByteForByte) {
    for (const Example& e : examples) {
        SCOPED_TRACE(e.name);
        frame_send(e.control, e.payload.data(), std::uint16_t(e.payload.size()));
        EXPECT_EQ(com1->take_sent(), e.line);
    }
}

TEST_F(FrameFixture, WorkedExamplesAreReceivedWithTheirType) {
    for (const Example& e : examples) {
        SCOPED_TRACE(e.name);
        com1->inject(e.line);
        EXPECT_EQ(frame_receive(), e.type);
        Bytes body{0x01, e.control};
        body.insert(body.end(), e.payload.begin(), e.payload.end());
        EXPECT_EQ(Bytes(rx_frame, rx_frame + rx_length), body);
    }
}

TEST(FrameCrc, CheckValueOf123456789) {
    const std::uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(frame_crc(0, text, sizeof text), 0xBB3D);
    // Continuing from a start value gives the same as one run.
    EXPECT_EQ(frame_crc(frame_crc(0, text, 4), text + 4, 5), 0xBB3D);
    EXPECT_EQ(frame_crc(0x1234, text, 0), 0x1234);
}

TEST_F(FrameFixture, PayloadDleTravelsTwiceButCountsOnceForTheCrc) {
    const std::uint8_t payload[] = {0x10, 0x20, 0x10};
    frame_send(0x19, payload, 3);
    Bytes sent = com1->take_sent();
    Bytes body{0x01, 0x19, 0x10, 0x20, 0x10};
    EXPECT_EQ(sent, on_line(body));
    EXPECT_EQ(sent.size(), 3u + 2 + 5 + 2 + 2);  // start, 2 doublings, body, end, CRC
    com1->inject(sent);
    EXPECT_EQ(frame_receive(), 3);
    EXPECT_EQ(rx_length, 5);
}

TEST_F(FrameFixture, CrcBytesAreNotDoubled) {
    // Search for a body whose CRC holds 0x10 and send it: the CRC must go out as it is.
    for (unsigned v = 0; v < 65536; ++v) {
        std::uint8_t payload[2] = {std::uint8_t(v >> 8), std::uint8_t(v)};
        if (payload[0] == 0x10 || payload[1] == 0x10) continue;
        std::uint8_t body[4] = {0x01, 0x18, payload[0], payload[1]};
        std::uint16_t crc = frame_crc(0, body, 4);
        if ((crc & 0xFF) != 0x10) continue;
        frame_send(0x18, payload, 2);
        Bytes sent = com1->take_sent();
        ASSERT_EQ(sent.size(), 11u);
        EXPECT_EQ(sent[9], 0x10);
        com1->inject(sent);
        EXPECT_EQ(frame_receive(), 3);
        return;
    }
    FAIL() << "no body with 0x10 in its CRC";
}

TEST_F(FrameFixture, BodyOf262BytesIsAcceptedAnd263Damaged) {
    Bytes body{0x01, 0x18};
    for (int i = 0; i < 260; ++i) body.push_back(std::uint8_t(i));  // includes one 0x10
    com1->inject(on_line(body));
    EXPECT_EQ(frame_receive(), 3);
    EXPECT_EQ(rx_length, 262);
    EXPECT_EQ(Bytes(rx_frame, rx_frame + 262), body);

    body.push_back(0x55);
    com1->inject(on_line(body));
    EXPECT_EQ(frame_receive(), frame_damaged);
    // The byte that found no room is gone; the rest of the frame stays in the input.
    EXPECT_EQ(serial_get_byte(), 0x10);
    EXPECT_EQ(serial_get_byte(), 0x03);
}

TEST_F(FrameFixture, DoubledSynDoesNotStartAFrameAndTheSearchGoesOn) {
    Bytes line{0x16, 0x16, 0x10, 0x02, 0x01, 0x00, 0x10, 0x03, 0x01, 0x90};
    line.insert(line.end(), examples[1].line.begin(), examples[1].line.end());
    com1->inject(line);
    timer_start(50);
    EXPECT_EQ(frame_receive(), 0);
    // The frame that counted is the second one: nothing of it is left over.
    EXPECT_EQ(serial_get_byte(), -1);
}

TEST_F(FrameFixture, NoiseBeforeTheStartSequenceIsSkipped) {
    Bytes line{0x00, 0x10, 0x02, 0x16, 0x10, 0x16, 0x10, 0x03, 0x16, 0xFF};
    line.insert(line.end(), examples[3].line.begin(), examples[3].line.end());
    com1->inject(line);
    EXPECT_EQ(frame_receive(), 3);
    EXPECT_EQ(rx_length, 4);
}

TEST_F(FrameFixture, WrongCrcLowOrHighByteGivesDamaged) {
    for (std::size_t at : {std::size_t(9), std::size_t(10)}) {
        SCOPED_TRACE(at);
        Bytes line = examples[3].line;
        line[at] ^= 0x01;
        com1->inject(line);
        EXPECT_EQ(frame_receive(), frame_damaged);
        // After a wrong low byte the high byte is not read.
        EXPECT_EQ(serial_get_byte(), at == 9 ? 0x5A : -1);
    }
}

TEST_F(FrameFixture, OtherAddressGivesResult6) {
    com1->inject(on_line({0x02, 0x19, 0x41}));
    EXPECT_EQ(frame_receive(), frame_wrong_address);
}

TEST_F(FrameFixture, BodyShorterThanTwoBytesIsDamaged) {
    for (const Bytes& body : {Bytes{}, Bytes{0x01}}) {
        SCOPED_TRACE(body.size());
        com1->inject(on_line(body));
        EXPECT_EQ(frame_receive(), frame_damaged);
    }
}

TEST_F(FrameFixture, UnknownTypeIsReportedAsItsControlBits) {
    com1->inject(on_line({0x01, 0x20}));
    EXPECT_EQ(frame_receive(), 4);
    com1->inject(on_line({0x01, 0xF8}));
    EXPECT_EQ(frame_receive(), 31);
}

TEST_F(FrameFixture, ExpiredTimerEndsTheReceiveAtAnyPoint) {
    const Bytes& full = examples[3].line;
    for (std::size_t cut = 0; cut < full.size(); ++cut) {
        SCOPED_TRACE(cut);
        com1->inject(Bytes(full.begin(), full.begin() + std::ptrdiff_t(cut)));
        timer_start(50);
        EXPECT_EQ(frame_receive(), frame_timed_out);
        EXPECT_EQ(serial_get_byte(), -1);
    }
}

TEST_F(FrameFixture, FrameArrivingByteByByteWhileWaitingIsReceived) {
    Bytes line = examples[2].line;
    std::size_t next = 0;
    on_idle = [&] {
        if (next < line.size()) com1->inject(line[next++]);
    };
    timer_start(50);
    EXPECT_EQ(frame_receive(), 1);
    EXPECT_EQ(rx_frame[2], 0xC1);
}

}  // namespace

// The simulator's own frame codec and CRC, checked against the link's worked examples.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "peers/handheld/crc.h"
#include "peers/handheld/frame.h"

namespace {

using handheld::FrameDecoder;
using Bytes = std::vector<std::uint8_t>;

struct WorkedExample {
    const char* what;
    std::uint8_t control;
    Bytes payload;
    Bytes line;
};

const WorkedExample kExamples[] = {
    {"link request", 0x10, {}, {0x16, 0x10, 0x02, 0x01, 0x10, 0x10, 0x10, 0x03, 0x00, 0x5C}},
    {"acknowledgement 0", 0x00, {}, {0x16, 0x10, 0x02, 0x01, 0x00, 0x10, 0x03, 0x01, 0x90}},
    {"disconnect C1", 0x08, {0xC1}, {0x16, 0x10, 0x02, 0x01, 0x08, 0xC1, 0x10, 0x03, 0x97, 0x90}},
    {"data seq 1",
     0x19,
     {0x41, 0x42},
     {0x16, 0x10, 0x02, 0x01, 0x19, 0x41, 0x42, 0x10, 0x03, 0x60, 0x5A}},
};

std::vector<FrameDecoder::Result> feed(FrameDecoder& d, const Bytes& bytes) {
    std::vector<FrameDecoder::Result> results;
    for (std::uint8_t b : bytes) {
        const auto r = d.push(b);
        if (r != FrameDecoder::Result::none) results.push_back(r);
    }
    return results;
}

TEST(Crc, CheckValueOfTheNineDigitsIs0xBB3D) {
    const char* digits = "123456789";
    EXPECT_EQ(handheld::crc16(0, reinterpret_cast<const std::uint8_t*>(digits), 9), 0xBB3D);
}

TEST(Crc, ContinuesAcrossPieces) {
    const std::uint8_t head[] = {0x01, 0x19};
    const std::uint8_t payload[] = {0x41, 0x42};
    const std::uint8_t whole[] = {0x01, 0x19, 0x41, 0x42};
    EXPECT_EQ(handheld::crc16(handheld::crc16(0, head, 2), payload, 2),
              handheld::crc16(0, whole, 4));
    EXPECT_EQ(handheld::crc16(0, whole, 4), 0x5A60);
}

TEST(FrameCodec, WorkedExamplesEncodeAsOnTheLine) {
    for (const auto& e : kExamples)
        EXPECT_EQ(handheld::encode_frame(e.control, e.payload), e.line) << e.what;
}

TEST(FrameCodec, WorkedExamplesDecodeToTheirFrames) {
    for (const auto& e : kExamples) {
        FrameDecoder d;
        EXPECT_EQ(feed(d, e.line), std::vector<FrameDecoder::Result>{FrameDecoder::Result::frame})
            << e.what;
        EXPECT_EQ(d.frame().address, 0x01) << e.what;
        EXPECT_EQ(d.frame().control, e.control) << e.what;
        EXPECT_EQ(d.frame().payload, e.payload) << e.what;
    }
}

TEST(FrameCodec, PayloadDleIsDoubledOnTheLineAndCountsOnceForTheCrc) {
    const Bytes payload = {0x10, 0x20, 0x10};
    const Bytes line = handheld::encode_frame(0x19, payload);
    const std::uint8_t body[] = {0x01, 0x19, 0x10, 0x20, 0x10};
    const std::uint16_t crc = handheld::crc16(0, body, sizeof body);
    const Bytes want = {0x16,
                        0x10,
                        0x02,
                        0x01,
                        0x19,
                        0x10,
                        0x10,
                        0x20,
                        0x10,
                        0x10,
                        0x10,
                        0x03,
                        static_cast<std::uint8_t>(crc),
                        static_cast<std::uint8_t>(crc >> 8)};
    EXPECT_EQ(line, want);
    FrameDecoder d;
    ASSERT_EQ(feed(d, line).size(), 1u);
    EXPECT_EQ(d.frame().payload, payload);
}

TEST(FrameDecoder, BodyOf262BytesIsAcceptedAndOneMoreIsDamaged) {
    Bytes payload(260);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    FrameDecoder d;
    EXPECT_EQ(feed(d, handheld::encode_frame(0x19, payload)),
              std::vector<FrameDecoder::Result>{FrameDecoder::Result::frame});
    EXPECT_EQ(d.frame().payload, payload);
    payload.push_back(0x55);
    FrameDecoder d2;
    const auto results = feed(d2, handheld::encode_frame(0x19, payload));
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.front(), FrameDecoder::Result::damaged);
}

TEST(FrameDecoder, DamagedFrameIsReportedAndTheNextOneIsFound) {
    Bytes line = handheld::encode_frame(0x19, Bytes{0x41, 0x42});
    Bytes bad = line;
    bad[5] ^= 0x01;  // a payload byte
    Bytes crc_bad = line;
    crc_bad.back() ^= 0x80;                   // the CRC's high byte
    Bytes stream = {0x00, 0x16, 0x33, 0x10};  // noise and a broken start
    stream.insert(stream.end(), bad.begin(), bad.end());
    stream.insert(stream.end(), crc_bad.begin(), crc_bad.end());
    stream.insert(stream.end(), line.begin(), line.end());
    FrameDecoder d;
    const std::vector<FrameDecoder::Result> want = {
        FrameDecoder::Result::damaged, FrameDecoder::Result::damaged, FrameDecoder::Result::frame};
    EXPECT_EQ(feed(d, stream), want);
    EXPECT_EQ(d.frame().payload, (Bytes{0x41, 0x42}));
}

TEST(FrameDecoder, FrameWithoutControlByteIsDamaged) {
    FrameDecoder d;
    const std::uint8_t crc_lo = static_cast<std::uint8_t>(handheld::crc16(0, nullptr, 0));
    EXPECT_EQ(feed(d, Bytes{0x16, 0x10, 0x02, 0x10, 0x03, crc_lo, 0x00}),
              std::vector<FrameDecoder::Result>{FrameDecoder::Result::damaged});
    FrameDecoder d1;
    EXPECT_EQ(feed(d1, Bytes{0x16, 0x10, 0x02, 0x01, 0x10, 0x03}),
              std::vector<FrameDecoder::Result>{FrameDecoder::Result::damaged});
}

TEST(FrameDecoder, ForeignAddressIsDeliveredWithItsAddress) {
    // address 0x02, control 0x10: built by hand, the encoder always uses the link address.
    const std::uint8_t body[] = {0x02, 0x10};
    const std::uint16_t crc = handheld::crc16(0, body, 2);
    FrameDecoder d;
    EXPECT_EQ(feed(d, Bytes{0x16, 0x10, 0x02, 0x02, 0x10, 0x10, 0x10, 0x03,
                            static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8)}),
              std::vector<FrameDecoder::Result>{FrameDecoder::Result::frame});
    EXPECT_EQ(d.frame().address, 0x02);
    EXPECT_EQ(d.frame().type(), 2u);
}

}  // namespace

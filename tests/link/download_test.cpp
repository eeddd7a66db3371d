// The code download against a handheld boot service on the in-process line.
#include "dumptool/link/boot.h"

#include "tests/common/message_handheld.h"
#include "tests/common/code_file.h"

namespace {

using handheld_test::Bytes;
using handheld_test::HandheldLink;

using test_common::code_file;

const std::string fatal_tail = "\r\n\nFatal error - Aborting\r\n";

struct Download : HandheldLink {
    Bytes image;
    // Each test is a new run: a run that ended through the fatal path keeps the code file's
    // slot in the tool's state, which only the end of the process would clear.
    void SetUp() override {
        HandheldLink::SetUp();
        code_slot = -1;
    }
    // The boot service: answers the length with `load_reply`, each chunk with `chunk_reply`.
    void serve(const Bytes& load_reply, const Bytes& chunk_reply = {0}) {
        handheld.on_message = [this, load_reply, chunk_reply](const Bytes&) {
            handheld.reply(handheld.received.size() == 1 ? load_reply : chunk_reply);
        };
    }
    void with_image(std::size_t n, const std::vector<std::uint16_t>& relocations = {}) {
        image.resize(n);
        for (std::size_t i = 0; i < n; ++i) image[i] = std::uint8_t(i * 13 + 1);
        put_file("PAKDUMP.BIN", code_file(image, relocations));
    }
};

TEST_F(Download, ImageGoesOutInChunksOf200AddressedFromTheLoadAddress) {
    with_image(450, {0, 448});
    serve({0x20, 0x00});
    code_download("PAKDUMP.BIN");
    handheld.read_line();
    ASSERT_EQ(handheld.received.size(), 4u);
    EXPECT_EQ(handheld.received[0], (Bytes{0x01, 0xC2}));  // n = 450
    const std::uint16_t addresses[] = {0x2000, 0x2000 + 200, 0x2000 + 400};
    const std::size_t sizes[] = {200, 200, 50};
    Bytes relocated = image;
    auto relocate = [&](std::size_t o) {
        std::uint16_t w = std::uint16_t(((relocated[o] << 8) | relocated[o + 1]) + 0x2000);
        relocated[o] = std::uint8_t(w >> 8);
        relocated[o + 1] = std::uint8_t(w & 0xFF);
    };
    relocate(0);
    relocate(448);
    Bytes sent;
    for (int i = 0; i < 3; ++i) {
        const Bytes& m = handheld.received[std::size_t(i) + 1];
        ASSERT_EQ(m.size(), 2 + sizes[i]) << i;
        EXPECT_EQ((m[0] << 8) | m[1], addresses[i]) << i;
        sent.insert(sent.end(), m.begin() + 2, m.end());
    }
    EXPECT_EQ(sent, relocated);
    EXPECT_EQ(handheld.disconnect_reasons, (std::vector<std::uint8_t>{0}));
    EXPECT_EQ(code_slot, -1);
}

TEST_F(Download, ChunkAddressesWrapAt65536) {
    with_image(300);
    serve({0xFF, 0x80});
    code_download("PAKDUMP.BIN");
    ASSERT_EQ(handheld.received.size(), 3u);
    EXPECT_EQ((handheld.received[2][0] << 8) | handheld.received[2][1], 0x0048);
}

struct FailureCase {
    const char* what;
    Bytes load_reply;
    Bytes chunk_reply;
    const char* message;
};
// Printed in the test list as its name, not as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.what; }

class DownloadFailure : public Download, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DownloadFailure, EndsThroughTheFatalPath) {
    with_image(250);
    serve(GetParam().load_reply, GetParam().chunk_reply);
    EXPECT_EQ(exit_code_of([] { code_download("PAKDUMP.BIN"); }), 131);
    EXPECT_EQ(console(), GetParam().message + fatal_tail);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, DownloadFailure,
    ::testing::Values(
        FailureCase{"LoadAddressOfOneByte", {0x20}, {0}, "Link failure in get"},
        FailureCase{"LoadAddressOfThreeBytes", {0x20, 0, 0}, {0}, "Link failure in get"},
        FailureCase{"ChunkRefused", {0x20, 0}, {1}, "Link lost"},
        FailureCase{"EmptyChunkStatus", {0x20, 0}, {}, "Link lost"},
        FailureCase{"ChunkStatusOfTwoBytes", {0x20, 0}, {0, 0}, "Link failure in get"}),
    [](const ::testing::TestParamInfo<FailureCase>& param_info) {
        return std::string(param_info.param.what);
    });

TEST_F(Download, MissingFileIsReportedBeforeAnythingIsSent) {
    serve({0x20, 0});
    EXPECT_EQ(exit_code_of([] { code_download("PAKDUMP.BIN"); }), 131);
    // The places searched and where the maker's file goes, then the documented message.
    EXPECT_EQ(console().find("Looked for PAKDUMP.BIN in the current folder, along PATH,\r\n"), 0u)
        << console();
    EXPECT_NE(console().find("\r\nUnable to find PAKDUMP.BIN" + fatal_tail), std::string::npos)
        << console();
    EXPECT_TRUE(handheld.received.empty());
}

}  // namespace

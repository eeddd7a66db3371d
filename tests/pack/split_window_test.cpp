// The splitter on images larger than its read-ahead window: records whose header, payload
// or body lies across a window edge, bodies longer than a window that the data file walks
// step over, and an image cut off beyond the first window.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dumptool/pack/image.h"
#include "dumptool/pack/split.h"
#include "pack_fixture.h"
#include "tests/common/fatal_stop.h"
#include "tests/common/pack_image.h"

namespace {

constexpr std::int32_t window = 16384;

Bytes letters(std::size_t n, int from) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t('a' + (from + int(i)) % 26);
    return b;
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::string object_file(std::uint8_t kind, const Bytes& body) {
    return "TLN" + std::string{char(body.size() >> 8), char(body.size() & 0xFF), char(kind)} +
           text(body);
}

struct SplitterWindow : PackFolder {
    std::string split(const Bytes& file) {
        write_host_file("A.TPK", file);
        std::strcpy(image_file_name, "A.TPK");
        split_sources = split_deleted_records = 1;
        split_deleted_blocks = 0;
        try {
            pack_split();
        } catch (const FatalStop& stop) {
            return stop.message;
        }
        return "";
    }
};

// A padding block puts the header of the first data record at `edge` + `shift`; the records
// that follow have every length from 0 up, so their headers and payloads meet the next edges
// at every offset too. A procedure block's source runs across a window edge, and a block
// longer than a window lies between the records.
TEST_F(SplitterWindow, RecordsAndBodiesAcrossTheWindowEdgesComeOutWhole) {
    for (const std::int32_t edge : {window, 2 * window})
        for (int shift = -3; shift <= 3; ++shift) {
            SCOPED_TRACE("first record at edge " + std::to_string(edge) + " + " +
                         std::to_string(shift));
            SetUp();
            PackImageBuilder pack;
            pack.data_header(0x81, "ROWS", 0x90);
            // header (11) and long record head (4) of the padding block come before its body
            const std::int32_t pad_length = edge + shift - pack.here() - 11 - 4;
            ASSERT_GT(pad_length, 0);
            const Bytes pad = letters(std::size_t(pad_length), 3);
            pack.block(0x82, "PAD", pad);
            ASSERT_EQ(pack.here(), edge + shift);
            std::string rows;
            for (int i = 0; i < 120; ++i) {
                const Bytes payload = letters(std::size_t(i * 3 % 256), i);
                const bool deleted = i % 5 == 4;
                pack.record(deleted ? 0x10 : 0x90, payload);
                rows += (deleted ? "(*)" : "") + text(payload) + "\r\n";
                if (i == 60) pack.record(0x91, letters(7, 0));  // another file's type
            }
            const Bytes big = letters(std::size_t(window + 5000), 11);
            pack.block(0x84, "BIG", big);
            const Bytes object = letters(std::size_t(window - 300), 5);
            Bytes source = letters(200, 1);
            source.push_back(0);
            const Bytes second = letters(250, 2);
            source.insert(source.end(), second.begin(), second.end());
            source.push_back(0);
            const Bytes prog = procedure_body(object, source);
            pack.block(0x83, "PROG", prog);
            for (int i = 0; i < 40; ++i) {
                const Bytes payload = letters(std::size_t(250 - i), i);
                pack.record(0x90, payload);
                rows += text(payload) + "\r\n";
            }
            pack.end();

            ASSERT_EQ(split(pack.file()), "");
            EXPECT_EQ(content("PAD.TB2"), object_file(0x82, pad));
            EXPECT_EQ(content("BIG.TB4"), object_file(0x84, big));
            EXPECT_EQ(content("PROG.TB3"), object_file(0x83, prog));
            EXPECT_EQ(content("PROG.TPL"), text(letters(200, 1)) + "\r\n" + text(second) + "\r\n");
            EXPECT_EQ(content("ROWS.TDB"), rows);
            TearDown();
        }
}

TEST_F(SplitterWindow, ImageCutInsideABodyPastTheFirstWindowKeepsWhatItHolds) {
    PackImageBuilder pack;
    pack.data_header(0x81, "ROWS", 0x90).record(0x90, bytes_of("first"));
    const Bytes body = letters(std::size_t(3 * window), 7);
    pack.block(0x85, "CUT", body).record(0x90, bytes_of("never")).end();
    Bytes file = pack.file();
    const std::size_t body_start = file.size() - 2 - (2 + 5) - (2 + 0) - body.size();
    const std::size_t kept = std::size_t(window) + 1234;
    file.resize(body_start + kept);

    EXPECT_EQ(split(file), "Bad data structure");
    const std::string head = object_file(0x85, body).substr(0, 6);
    EXPECT_EQ(content("CUT.TB5"), head + text(Bytes(body.begin(), body.begin() + long(kept))));
    EXPECT_FALSE(content("ROWS.TDB").has_value());
}

}  // namespace

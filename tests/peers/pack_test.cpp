// The pack generator, its model of what it put in, and the pack image file helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "peers/handheld/pack.h"

namespace {

using handheld::PackModel;
using Bytes = std::vector<std::uint8_t>;

// What a walk over the records of an image finds, counted by kind.
struct Walk {
    unsigned block_headers = 0, deleted_block_headers = 0, long_records = 0;
    unsigned file_headers = 0, deleted_file_headers = 0, records = 0, deleted_records = 0;
    // Set only when the walk meets a type byte of 0xFF. When the walk runs off the image instead,
    // this stays false and end stays 0.
    bool ended = false;
    std::size_t end = 0;
};

// Steps from record to record: a length byte, a type byte, then that many data bytes. The first
// ten bytes are skipped. A record that matches no branch, such as one of type 0x00, is passed over
// uncounted.
Walk walk(const Bytes& image) {
    Walk w;
    std::size_t at = 10;
    while (at + 2 <= image.size()) {
        const unsigned length = image[at], type = image[at + 1];
        if (type == 0xFF) {
            w.ended = true;
            w.end = at;
            break;
        }
        at += 2 + length;
        if (type == 0x80 && length == 2) {
            // The two data bytes give the body's size, high byte first, and the body must be
            // skipped or its bytes would be read as records. With 02 80 01 2C at offset 100, `at`
            // is 104 here, the size is 0x012C = 300 and the next record starts at 404.
            ++w.long_records;
            at += std::size_t(image[at - 2]) << 8 | image[at - 1];
        } else if (type == 0x81 && length == 9) ++w.file_headers;
        else if (type == 0x01 && length == 9) ++w.deleted_file_headers;
        else if (type >= 0x82 && type <= 0x8F && length == 9) ++w.block_headers;
        else if (type >= 0x02 && type <= 0x0F && length == 9) ++w.deleted_block_headers;
        else if (type >= 0x90) ++w.records;
        else if (type >= 0x10) ++w.deleted_records;
    }
    return w;
}

TEST(PackGenerator, SameSeedGivesTheSameImageAndOtherSeedsDiffer) {
    const PackModel a = handheld::generate_pack(65536, 42);
    const PackModel b = handheld::generate_pack(65536, 42);
    const PackModel c = handheld::generate_pack(65536, 43);
    EXPECT_EQ(a.image, b.image);
    EXPECT_EQ(handheld::expected_split(a), handheld::expected_split(b));
    EXPECT_NE(a.image, c.image);
}

TEST(PackGenerator, ImageHasTheRequestedSizeAndEndsInErasedSpace) {
    // Records start at offset 10 and the walk needs a length and a type byte there, so 12 is the
    // smallest size it can read. Size 11 has just byte 10 to check for 0xFF, and size 1 nothing
    // but its length.
    for (std::size_t size : {std::size_t(1), std::size_t(11), std::size_t(12), std::size_t(300),
                             std::size_t(4096), std::size_t(65536), std::size_t(200000)}) {
        const PackModel m = handheld::generate_pack(size, 1);
        ASSERT_EQ(m.image.size(), size);
        for (std::size_t i = std::max<std::size_t>(m.records_end, 10); i < size; ++i)
            ASSERT_EQ(m.image[i], 0xFF) << "size " << size << " offset " << i;
        if (size >= 12) {
            const Walk w = walk(m.image);
            EXPECT_TRUE(w.ended) << size;
            EXPECT_EQ(w.end, m.records_end) << size;
        }
    }
}

TEST(PackGenerator, RecordsOnTheImageMatchTheModel) {
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        const PackModel m = handheld::generate_pack(65536, seed);
        const Walk w = walk(m.image);
        unsigned live_blocks = 0, deleted_blocks = 0, bodies = 0, live_files = 0, deleted_files = 0;
        // Bit 0x80 of the type marks a live block. Bodies of both sorts are added up, because in a
        // plain pack the long record of a deleted block has type 0x80 as well and the walk counts
        // both in long_records.
        for (const auto& b : m.blocks) {
            (b.type & 0x80 ? live_blocks : deleted_blocks)++;
            bodies += b.has_body;
        }
        unsigned records = 0, deleted_records = 0;
        for (const auto& f : m.files) {
            (f.deleted ? deleted_files : live_files)++;
            for (const auto& r : f.records) (r.deleted ? deleted_records : records)++;
        }
        EXPECT_EQ(w.block_headers, live_blocks) << seed;
        EXPECT_EQ(w.deleted_block_headers, deleted_blocks) << seed;
        EXPECT_EQ(w.long_records, bodies) << seed;
        EXPECT_EQ(w.file_headers, live_files) << seed;
        EXPECT_EQ(w.deleted_file_headers, deleted_files) << seed;
        // Records of no data file come on top.
        EXPECT_GE(w.records, records) << seed;
        EXPECT_GE(w.deleted_records, deleted_records) << seed;
    }
}

TEST(PackGenerator, A64KPackHoldsEveryKindOfContent) {
    const PackModel m = handheld::generate_pack(65536, 1);
    std::set<unsigned> kinds;
    bool procedure_with_source = false, procedure_without_source = false, deleted_block = false,
         lone_header = false;
    for (const auto& b : m.blocks) {
        // The low four bits give the kind, so a live 0x83 and a deleted 0x03 count once.
        kinds.insert(b.type & 0x0F);
        procedure_with_source |= b.type == 0x83 && !b.source.empty();
        procedure_without_source |= b.type == 0x83 && b.has_body && b.source.empty();
        deleted_block |= (b.type & 0x80) == 0;
        lone_header |= !b.has_body;
    }
    bool live_and_deleted_records = false, deleted_file = false, empty_file = false;
    for (const auto& f : m.files) {
        // Both flags start anew for each file: the live and the deleted record must be in the same
        // file to count.
        bool live = false, deleted = false;
        for (const auto& r : f.records) (r.deleted ? deleted : live) = true;
        live_and_deleted_records |= live && deleted;
        deleted_file |= f.deleted && !f.records.empty();
        empty_file |= f.records.empty();
    }
    EXPECT_GE(kinds.size(), 5u);
    EXPECT_TRUE(procedure_with_source);
    EXPECT_TRUE(procedure_without_source);
    EXPECT_TRUE(deleted_block);
    EXPECT_TRUE(lone_header);
    EXPECT_TRUE(live_and_deleted_records);
    EXPECT_TRUE(deleted_file);
    EXPECT_TRUE(empty_file);
}

TEST(ExpectedSplit, FilesFollowTheModelByteForByte) {
    const PackModel m = handheld::generate_pack(65536, 3);
    const auto files = handheld::expected_split(m);
    unsigned objects = 0, sources = 0, datafiles = 0;
    for (const auto& b : m.blocks) {
        if (!b.has_body) continue;
        ++objects;
        // The extension ends in the low four bits of the type as a hex digit: types 0x83 and 0x03
        // both give .TB3.
        const char digit = "0123456789ABCDEF"[b.type & 0x0F];
        const auto it = files.find(b.name + ".TB" + digit);
        ASSERT_NE(it, files.end()) << b.name;
        const Bytes& o = it->second;
        // Six header bytes precede the body: TLN, the body size with its high byte first, and the
        // type. A body of 300 bytes gives the size bytes 01 2C and a file of 306 bytes.
        ASSERT_EQ(o.size(), 6 + b.body.size());
        EXPECT_EQ(Bytes(o.begin(), o.begin() + 3), (Bytes{'T', 'L', 'N'}));
        EXPECT_EQ(std::size_t(o[3]) << 8 | o[4], b.body.size());
        // The type is written with its live bit set, so a deleted 0x03 comes out as 0x83.
        EXPECT_EQ(o[5], b.type | 0x80);
        EXPECT_EQ(Bytes(o.begin() + 6, o.end()), b.body);
        // Just the live type 0x83 is counted here, so a .TPL made from a deleted procedure would
        // break the total at the end.
        if (b.type == 0x83 && !b.source.empty()) {
            ++sources;
            const Bytes& t = files.at(b.name + ".TPL");
            std::string want;
            for (const auto& line : b.source) want += line + "\r\n";
            EXPECT_EQ(std::string(t.begin(), t.end()), want);
        }
    }
    for (const auto& f : m.files) {
        if (f.records.empty()) {
            EXPECT_EQ(files.count(f.name + ".TDB"), 0u);
            continue;
        }
        ++datafiles;
        const Bytes& t = files.at(f.name + ".TDB");
        std::string want;
        for (const auto& r : f.records)
            want += (r.deleted ? "(*)" : "") + std::string(r.bytes.begin(), r.bytes.end()) + "\r\n";
        EXPECT_EQ(std::string(t.begin(), t.end()), want);
    }
    // Two objects or data files that shared a name would fill one entry and make the split smaller
    // than the sum, so this also shows that the names are distinct.
    EXPECT_EQ(files.size(), objects + sources + datafiles);
}

TEST(ExpectedSplit, AnswersLeaveOutSourcesDeletedRecordsAndDeletedBlocks) {
    const PackModel m = handheld::generate_pack(65536, 5);
    const auto all = handheld::expected_split(m);
    // The three answers stand for sources, deleted records and deleted blocks, in this order;
    // leaving them out means yes to all three, as the last check of this test shows.
    const auto none = handheld::expected_split(m, {false, false, false});
    for (const auto& b : m.blocks) {
        if (!b.has_body) continue;
        const std::string object = b.name + ".TB" + "0123456789ABCDEF"[b.type & 0x0F];
        EXPECT_EQ(none.count(object), (b.type & 0x80) ? 1u : 0u) << object;
        EXPECT_EQ(none.count(b.name + ".TPL"), 0u);
    }
    for (const auto& f : m.files) {
        if (f.records.empty()) continue;
        const std::string name = f.name + ".TDB";
        // With these answers a deleted data file vanishes whole, unlike a live file whose records
        // are all deleted.
        if (f.deleted) {
            EXPECT_EQ(none.count(name), 0u) << name;
            continue;
        }
        std::string want;
        for (const auto& r : f.records)
            if (!r.deleted) want += std::string(r.bytes.begin(), r.bytes.end()) + "\r\n";
        ASSERT_EQ(none.count(name), 1u)
            << name;  // also when every record is deleted: an empty file
        EXPECT_EQ(std::string(none.at(name).begin(), none.at(name).end()), want) << name;
    }
    EXPECT_LT(none.size(), all.size());
    EXPECT_EQ(handheld::expected_split(m, {true, true, true}), all);
}

TEST(ExpectedSplit, NamesArePlainDosNames) {
    for (std::uint64_t seed = 1; seed <= 10; ++seed) {
        for (const auto& [name, bytes] :
             handheld::expected_split(handheld::generate_pack(100000, seed))) {
            const auto dot = name.find('.');
            ASSERT_NE(dot, std::string::npos);
            EXPECT_GE(dot, 1u);
            EXPECT_LE(dot, 8u);
            for (char c : name)
                EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.') << name;
            // DOS takes a device name for the device whatever extension follows, so the base alone
            // is compared: CON.TB3 would still be the console.
            const std::string base = name.substr(0, dot);
            for (const char* reserved : {"CON", "PRN", "AUX", "NUL", "COM1", "LPT1"})
                EXPECT_NE(base, reserved);
        }
    }
}

// Tests, the simulator and the benchmarks rely on the plain generated packs: they stay as
// they were, byte for byte, and an empty shape asks for nothing more.
TEST(PackGenerator, PlainPacksStayByteForByte) {
    // The hash is passed in and returned, so calls can be chained over several pieces. The cast to
    // an unsigned byte matters for the chars of a name: a negative char would be sign-extended and
    // alter the upper bits of h as well.
    const auto fnv = [](const auto& bytes, std::uint64_t h) {
        for (const auto b : bytes) h = (h ^ std::uint8_t(b)) * 1099511628211ull;
        return h;
    };
    // Expected hashes of the image and of the split for a size and seed. A change that merely
    // reorders what the generator puts in fails here too, even if the pack still matches its
    // model.
    const struct {
        std::size_t size;
        std::uint64_t seed, image, split;
    } packs[] = {
        {65536, 1, 0x577637E82AD6342Cull, 0x897F454AF2BD11BEull},
        {1048576, 1, 0x4CB93B2BBDB3F04Bull, 0xA2C4D7A3AA8FFB2Cull},
        {20000, 7, 0xAFE981E4D8D322DCull, 0x16D27903811F5D3Dull},
        {500, 1, 0x7554C44FE1A6818Dull, 0xC4FFBC5207452198ull},
        {4096, 3, 0x5CE2C0B86E6B1B9Dull, 0xA6D58D1FDFC0DF64ull},
    };
    for (const auto& p : packs) {
        SCOPED_TRACE(std::to_string(p.size) + " bytes, seed " + std::to_string(p.seed));
        const PackModel m = handheld::generate_pack(p.size, p.seed);
        EXPECT_EQ(fnv(m.image, 1469598103934665603ull), p.image);
        std::uint64_t h = 1469598103934665603ull;
        // Names and contents go into one running hash in the order the split yields them, so a
        // renamed file fails as well as altered contents.
        for (const auto& [name, bytes] : handheld::expected_split(m)) h = fnv(bytes, fnv(name, h));
        EXPECT_EQ(h, p.split);
        EXPECT_EQ(handheld::generate_pack(p.size, p.seed, handheld::PackShape{}).image, m.image);
    }
}

// The harder shape: deleted blocks whose long record has type 0x00 and whose bodies are
// records of the pack's data files, and long source lines and records.
TEST(PackGenerator, ShapedPackHoldsZeroTypeDeletedBlocksAndLongLines) {
    handheld::PackShape shape;
    shape.zero_type_deleted_blocks = true;
    shape.long_lines = true;
    for (std::uint64_t seed = 1; seed <= 5; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const PackModel m = handheld::generate_pack(65536, seed, shape);
        ASSERT_EQ(m.image.size(), 65536u);
        unsigned zero_type = 0;
        std::size_t longest_source = 0;
        for (const auto& b : m.blocks) {
            if (b.long_type == 0x00) {
                ++zero_type;
                EXPECT_EQ(b.type & 0x80, 0) << "only deleted blocks carry type 0x00";
                // The body is a run of records that ends exactly at the body's end.
                std::size_t at = 0;
                while (at + 2 <= b.body.size()) at += 2 + b.body[at];
                // Each step adds the two head bytes and the length, so records of 5 and 3 data
                // bytes take `at` from 0 to 7 to 12, which fits a body of 12 bytes. A last record
                // that claimed more would carry `at` past the size.
                EXPECT_EQ(at, b.body.size()) << b.name;
            }
            for (const auto& line : b.source)
                longest_source = std::max(longest_source, line.size());
        }
        unsigned in_bodies = 0, long_deleted = 0;
        for (const auto& f : m.files)
            for (const auto& r : f.records) {
                in_bodies += r.in_deleted_body;
                long_deleted += r.deleted && r.bytes.size() >= 254;
                EXPECT_FALSE(r.in_deleted_body && f.deleted);
            }
        // Checked inside the seed loop, so each of the five seeds must give these contents by
        // itself.
        EXPECT_GE(zero_type, 1u);
        EXPECT_GE(in_bodies, 1u);
        EXPECT_GE(longest_source, 1000u);
        EXPECT_GE(long_deleted, 2u);
    }
}

// With deleted blocks asked, records inside the bodies of type-0x00 deleted blocks are body
// bytes; without, the walk reads them as records of their data files.
TEST(ExpectedSplit, RecordsInsideZeroTypeDeletedBlocksCountOnlyWithoutDeletedBlocks) {
    handheld::PackShape shape;
    shape.zero_type_deleted_blocks = true;
    const PackModel m = handheld::generate_pack(65536, 2, shape);
    // The two calls differ in the last answer alone, deleted blocks, so a difference in a .TDB
    // comes from how the bodies are read.
    const auto with = handheld::expected_split(m, {false, true, true});
    const auto without = handheld::expected_split(m, {false, true, false});
    unsigned checked = 0;
    for (const auto& f : m.files) {
        if (f.deleted || f.records.empty()) continue;
        // `all` takes each record of the file, `outside` leaves out those in deleted bodies. For
        // records A, B and C with B inside a body, the split without deleted blocks must give A,
        // B, C and the one with them A, C.
        std::string all, outside;
        for (const auto& r : f.records) {
            const std::string line =
                (r.deleted ? "(*)" : "") + std::string(r.bytes.begin(), r.bytes.end()) + "\r\n";
            all += line;
            if (!r.in_deleted_body) outside += line;
        }
        const std::string name = f.name + ".TDB";
        EXPECT_EQ(std::string(without.at(name).begin(), without.at(name).end()), all) << name;
        if (outside.empty()) continue;
        EXPECT_EQ(std::string(with.at(name).begin(), with.at(name).end()), outside) << name;
        // Counts the files where the two splits must differ; without one of them the test would
        // show nothing about bodies.
        checked += all != outside;
    }
    EXPECT_GE(checked, 1u);
}

TEST(PackImageFile, RoundTripAndRefusals) {
    const Bytes image = {1, 2, 3, 0xFF};
    const Bytes file = handheld::tpk_file(image);
    // Three bytes of magic, a three-byte length with the high byte first, the image, then the
    // trailer FF FF. The third FF from the end is the image's own last byte and counts in the
    // length of 4.
    EXPECT_EQ(file, (Bytes{'T', 'P', 'K', 0, 0, 4, 1, 2, 3, 0xFF, 0xFF, 0xFF}));
    Bytes back;
    std::string error;
    ASSERT_TRUE(handheld::read_tpk(file, back, error)) << error;
    EXPECT_EQ(back, image);

    // Each entry breaks one thing, and `error` is a piece of the message expected for it. The
    // third claims 2 image bytes and so needs 6 + 2 + 2 = 10 bytes but has 9; the fourth has a
    // wrong second trailer byte.
    const struct {
        Bytes file;
        const char* error;
    } bad[] = {
        {{'T', 'P', 'X', 0, 0, 1, 9, 0xFF, 0xFF}, "magic"},
        {{'T', 'P', 'K', 0, 0, 0, 0xFF, 0xFF}, "length is 0"},
        {{'T', 'P', 'K', 0, 0, 2, 9, 0xFF, 0xFF}, "shorter"},
        {{'T', 'P', 'K', 0, 0, 1, 9, 0xFF, 0x00}, "trailer"},
    };
    for (const auto& b : bad) {
        EXPECT_FALSE(handheld::read_tpk(b.file, back, error)) << b.error;
        EXPECT_NE(error.find(b.error), std::string::npos) << error;
    }
}

}  // namespace

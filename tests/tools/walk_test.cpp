// The record walk on crafted images held in memory: how it steps, what it reports, and
// where it stops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dumptool/pack/walk.h"
#include "tests/common/pack_image.h"

namespace {

using pack_walk::Block;
using pack_walk::Record;
using pack_walk::Stop;

// Notes every report as "kind@offset" (blocks with their count).
struct Log final : pack_walk::Visitor {
    std::vector<std::string> events;
    pack_walk::ByteSource* source = nullptr;
    int stop_after = -1;          // ask to stop at this event
    bool read_in_header = false;  // read from the source where the walk has read ahead

    static std::string hex(unsigned v) {
        static const char d[] = "0123456789abcdef";
        return {d[(v >> 4) & 15], d[v & 15]};
    }
    bool go_on() { return int(events.size()) != stop_after; }
    bool block(const Block& b) override {
        events.push_back("block " + hex(b.header.kind) + "@" + std::to_string(b.header.offset) +
                         " C=" + std::to_string(b.count));
        return go_on();
    }
    bool header(const Record& r, const std::uint8_t*) override {
        if (read_in_header) {
            std::uint8_t junk[5];
            source->read_exact(junk, 5);
        }
        events.push_back("header " + hex(r.kind) + "@" + std::to_string(r.offset));
        return go_on();
    }
    bool long_record(const Record& r, std::uint16_t count) override {
        events.push_back("long@" + std::to_string(r.offset) + " C=" + std::to_string(count));
        return go_on();
    }
    bool record(const Record& r) override {
        events.push_back("record " + hex(r.kind) + "@" + std::to_string(r.offset));
        return go_on();
    }
};

struct Walk {
    Bytes file;
    Log log;
    pack_walk::Outcome outcome{};
    explicit Walk(Bytes f, pack_walk::Rules rules = {}, int stop_after = -1,
                  bool read_in_header = false)
        : file(std::move(f)) {
        pack_walk::MemorySource source(file.data(), file.size());
        log.source = &source;
        log.stop_after = stop_after;
        log.read_in_header = read_in_header;
        outcome = pack_walk::walk(source, rules, log);
    }
};

using Events = std::vector<std::string>;

TEST(PackWalk, StepsOverBlocksLongRecordsAndRecordsByTheirLengths) {
    PackImageBuilder b;
    b.block(0x83, "PROG", Bytes(20, 1))   // 16: 11 + 24 bytes
        .long_record(Bytes(40000, 0))     // 51: a count of 40000 takes 40004 bytes
        .data_header(0x81, "DATA", 0x90)  // 40055
        .record(0x90, bytes_of("row"))    // 40066
        .end();                           // 40071
    Walk w(b.file());
    EXPECT_EQ(w.log.events, (Events{"block 83@16 C=20", "long@51 C=40000", "header 81@40055",
                                    "record 90@40066"}));
    EXPECT_EQ(w.outcome.stop, Stop::end);
    EXPECT_EQ(w.outcome.offset, 40071);
}

TEST(PackWalk, EndRecordStopsWhateverItsLengthAndNothingAfterIsLookedAt) {
    PackImageBuilder b;
    b.record(0x90, bytes_of("a")).end(7).block(0x82, "NEVER", {1});
    Walk w(b.file());
    EXPECT_EQ(w.log.events, Events{"record 90@16"});
    EXPECT_EQ(w.outcome.stop, Stop::end);
    EXPECT_EQ(w.outcome.offset, 19);
}

TEST(PackWalk, ImageEndingAfterItsLastRecordEndsAtTheTrailer) {
    PackImageBuilder b;
    b.block(0x82, "LAST", {1, 2});
    Walk w(b.file());
    EXPECT_EQ(w.outcome.stop, Stop::end);
    EXPECT_EQ(w.outcome.offset, b.here());
}

TEST(PackWalk, ZeroRecordStopsOnlyWhenTheRulesSaySo) {
    PackImageBuilder b;
    b.record(0x90, {}).record(0x00, {}).record(0x91, {}).end();
    pack_walk::Rules strict;
    strict.stop_at_zero_record = true;
    Walk stopped(b.file(), strict);
    EXPECT_EQ(stopped.outcome.stop, Stop::zero_record);
    EXPECT_EQ(stopped.outcome.offset, 18);
    EXPECT_EQ(stopped.log.events, Events{"record 90@16"});

    Walk passed(b.file());
    EXPECT_EQ(passed.outcome.stop, Stop::end);
    EXPECT_EQ(passed.log.events, (Events{"record 90@16", "record 00@18", "record 91@20"}));
}

TEST(PackWalk, RecordAfterABlockHeaderIsTakenAsItComes) {
    // A header without its long record: the record after it is handled as usual, even one
    // of length 0 and type 0, which the walk only refuses where it seeks.
    PackImageBuilder b;
    b.header(0x84, "LOST").record(0x00, {}).header(0x85, "LOST2").record(0x92, bytes_of("x")).end();
    pack_walk::Rules strict;
    strict.stop_at_zero_record = true;
    Walk w(b.file(), strict);
    EXPECT_EQ(w.log.events,
              (Events{"header 84@16", "record 00@27", "header 85@29", "record 92@40"}));
    EXPECT_EQ(w.outcome.stop, Stop::end);
}

TEST(PackWalk, VisitorMayReadWhereTheWalkHasReadAhead) {
    PackImageBuilder b;
    b.header(0x84, "LOST").data_header(0x81, "D", 0x90).end();
    Walk w(b.file(), {}, -1, true);
    EXPECT_EQ(w.log.events, (Events{"header 84@16", "header 81@27"}));
    EXPECT_EQ(w.outcome.stop, Stop::end);
}

TEST(PackWalk, HeaderTypesWithAnotherLengthArePlainRecords) {
    PackImageBuilder b;
    b.record(0x81, Bytes(8, 'A')).record(0x83, Bytes(10, 'B')).long_record({}).end();
    Walk w(b.file());
    EXPECT_EQ(w.log.events, (Events{"record 81@16", "record 83@26", "long@38 C=0"}));
}

TEST(PackWalk, LongRecordOfAnotherLengthStillSkipsItsCount) {
    PackImageBuilder b;
    b.record(0x80, {0x00, 0x03, 9, 9, 9}).record(0x90, {}).end();  // 7 bytes, then 3 more
    b.image.insert(b.image.begin() + 10 + 7, {1, 2, 3});
    Walk w(b.file());
    EXPECT_EQ(w.log.events, (Events{"long@16 C=3", "record 90@26"}));
}

TEST(PackWalk, MaskMakesDeletedHeadersAndType0LongRecordsLive) {
    PackImageBuilder b;
    b.header(0x03, "OLD").long_record({7, 8}, 0x00).record(0x7F, {}).record(0x11, {}).end();
    pack_walk::Rules deleted_blocks;
    deleted_blocks.mask = 0x80;
    Walk masked(b.file(), deleted_blocks);
    // 0x7F with the mask looks like 0xFF but is no end: the end is decided on the type read.
    EXPECT_EQ(masked.log.events, (Events{"block 83@16 C=2", "record ff@33", "record 91@35"}));
    EXPECT_EQ(masked.outcome.stop, Stop::end);

    // Without the mask the deleted header is a record and the walk steps into the body:
    // its bytes 07 08 read as a record of length 7 that runs into the trailer.
    Walk plain(b.file());
    EXPECT_EQ(plain.log.events, (Events{"record 03@16", "record 00@27", "record 08@31"}));
    EXPECT_EQ(plain.outcome.stop, Stop::cut);
    EXPECT_EQ(plain.outcome.offset, 40);
}

TEST(PackWalk, FileEndingInsideARecordIsACutAtThatRecord) {
    struct Case {
        const char* what;
        std::size_t keep;  // bytes of the file kept
        std::int32_t offset;
    };
    PackImageBuilder b;
    b.record(0x90, bytes_of("ab")).block(0x82, "BLK", Bytes(5, 1)).end();
    // 16: record (4 bytes), 20: header (11), 31: long record (4 + 5), 40: end.
    const Case cases[] = {
        {"before the first record", 16, 16}, {"inside a length byte pair", 17, 16},
        {"inside a header payload", 25, 20}, {"inside the long record", 32, 31},
        {"inside the count", 34, 31},        {"inside the body", 38, 40},
        {"before the end record", 40, 40},
    };
    const Bytes whole = b.file();
    for (const Case& c : cases) {
        Walk w(Bytes(whole.begin(), whole.begin() + long(c.keep)));
        EXPECT_EQ(w.outcome.stop, Stop::cut) << c.what;
        EXPECT_EQ(w.outcome.offset, c.offset) << c.what;
    }
}

TEST(PackWalk, VisitorCanStopTheWalk) {
    PackImageBuilder b;
    b.record(0x90, {}).record(0x91, {}).record(0x92, {}).end();
    Walk w(b.file(), {}, 2);
    EXPECT_EQ(w.outcome.stop, Stop::visitor);
    EXPECT_EQ(w.outcome.offset, 18);
    EXPECT_EQ(w.log.events.size(), 2u);
}

}  // namespace

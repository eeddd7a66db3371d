// The image inspector on crafted images: what it lists, where it finds damage, and the
// exit codes of the command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/common/dos_machine.h"
#include "tests/common/pack_image.h"
#include "tools/tpkinfo/image_report.h"

namespace {

using tpkinfo::Inventory;

Inventory inspect(const Bytes& file, bool all_deleted = false) {
    tpkinfo::Options o;
    o.all_deleted_blocks = all_deleted;
    return tpkinfo::read_inventory(file.data(), file.size(), file.size(), o);
}

std::string report(const Inventory& inv) {
    std::ostringstream out;
    tpkinfo::print_inventory(inv, "A.TPK", out);
    return out.str();
}

// The offsets of the damage found.
std::vector<std::int32_t> damage_at(const Inventory& inv) {
    std::vector<std::int32_t> at;
    for (const tpkinfo::Damage& d : inv.damage) at.push_back(d.offset);
    return at;
}

using Offsets = std::vector<std::int32_t>;

// A pack with blocks of several kinds, a deleted block, and data files with live and
// deleted records; offsets noted as it is built.
struct GoodPack {
    PackImageBuilder b;
    std::int32_t prog, table, kind_a, old, people, header_only, end;
    GoodPack() {
        prog = b.here();
        b.block(0x83, "PROG", procedure_body({0xAA, 0xBB}, bytes_of(std::string("P:\0", 3))));
        table = b.here();
        b.block(0x82, "TABLE", {1, 2, 3});
        kind_a = b.here();
        b.block(0x8A, "NOTES", Bytes(300, 7));
        old = b.here();
        b.block(0x04, "OLD", {9, 9});
        people = b.here();
        b.data_header(0x81, "PEOPLE", 0x91)
            .record(0x91, bytes_of("ann"))
            .record(0x11, bytes_of("bob"))
            .record(0x91, bytes_of("cy"))
            .record(0x93, bytes_of("no header"));
        header_only = b.here();
        b.data_header(0x81, "EMPTY", 0x95);
        end = b.here();
        b.end();
    }
};

TEST(TpkInfo, WholeImageListsItsBlocksDataFilesAndTrailer) {
    GoodPack p;
    const Bytes file = p.b.file();
    const Inventory inv = inspect(file);
    EXPECT_FALSE(inv.damaged()) << report(inv);
    EXPECT_EQ(inv.length, p.b.image.size());
    EXPECT_EQ(inv.file_size, file.size());

    ASSERT_EQ(inv.blocks.size(), 4u);
    const struct {
        std::int32_t offset;
        const char* name;
        int kind;
        bool deleted;
        std::uint16_t size;
    } blocks[] = {{p.prog, "PROG", 3, false, 9},
                  {p.table, "TABLE", 2, false, 3},
                  {p.kind_a, "NOTES", 10, false, 300},
                  {p.old, "OLD", 4, true, 2}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(inv.blocks[i].offset, blocks[i].offset) << i;
        EXPECT_EQ(inv.blocks[i].name, blocks[i].name) << i;
        EXPECT_EQ(inv.blocks[i].kind, blocks[i].kind) << i;
        EXPECT_EQ(inv.blocks[i].deleted, blocks[i].deleted) << i;
        EXPECT_TRUE(inv.blocks[i].has_body) << i;
        EXPECT_EQ(inv.blocks[i].size, blocks[i].size) << i;
    }
    EXPECT_TRUE(inv.blocks[0].lengths_known);
    EXPECT_EQ(inv.blocks[0].object_length, 2);
    EXPECT_EQ(inv.blocks[0].source_length, 3);

    ASSERT_EQ(inv.data_files.size(), 3u);
    EXPECT_EQ(inv.data_files[0].record_type, 0x91);
    EXPECT_EQ(inv.data_files[0].name, "PEOPLE");
    EXPECT_EQ(inv.data_files[0].offset, p.people);
    EXPECT_EQ(inv.data_files[0].live, 2u);
    EXPECT_EQ(inv.data_files[0].deleted, 1u);
    EXPECT_TRUE(inv.data_files[0].split);
    EXPECT_EQ(inv.data_files[1].record_type, 0x93);  // records without a header
    EXPECT_EQ(inv.data_files[1].offset, -1);
    EXPECT_EQ(inv.data_files[1].live, 1u);
    EXPECT_FALSE(inv.data_files[1].split);
    EXPECT_EQ(inv.data_files[2].name, "EMPTY");  // a header without records gives no file
    EXPECT_FALSE(inv.data_files[2].split);

    EXPECT_EQ(inv.outcome.stop, pack_walk::Stop::end);
    EXPECT_EQ(inv.outcome.offset, p.end);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A few records of every other sort: records without a header, a header whose record type is
// no data record's, a deleted data file header, a long record without a block, a procedure
// block, an end record inside the image and a block after it.
Bytes odds_and_ends() {
    PackImageBuilder b;
    b.record(0x93, bytes_of("x"))
        .data_header(0x81, "ODD", 0x05)
        .data_header(0x01, "DEAD", 0xA1)
        .record(0x21, {})
        .long_record({1, 2, 3})
        .block(0x83, "BIG", procedure_body({1, 2, 3, 4, 5}, Bytes(40, 'x')))
        .end(3)
        .block(0x82, "UNSEEN", {2});
    return b.file();
}

// A deleted block whose type 0x00 long record the plain walk reads as records, to a zero one.
Bytes derailing_deleted_block() {
    PackImageBuilder b;
    b.header(0x05, "GONE").long_record({0x00, 0x00}, 0x00).end();
    return b.file();
}

// The last block ran past the length: the file is longer, the trailer ends it.
Bytes last_block_past_the_length() {
    PackImageBuilder b;
    b.block(0x82, "A", {1}).end();
    Bytes file = b.file();
    file.insert(file.end() - 2, {0x55, 0x55, 0x55});
    return file;
}

// A wrong magic and, without an end record, a trailer of FF 00 that the walk reads as a record.
Bytes wrong_magic_and_trailer() {
    PackImageBuilder b;
    b.block(0x82, "LAST", {1, 2});
    Bytes file = b.file();
    file.front() = 't';
    file.back() = 0x00;
    return file;
}

// The text report whole, line by line: a column added, dropped or moved, a row or a heading
// changed, fails here.
TEST(TpkInfoText, ReportsAreTheirLinesWhole) {
    const struct {
        const char* what;
        Bytes file;
        bool all_deleted;
        std::vector<std::string> lines;
    } cases[] = {
        {"blocks, a deleted block and data files",
         GoodPack().b.file(),
         false,
         {"File          A.TPK",
          "File size     441",
          "Magic         TPK",
          "Image length  433 (a complete file holds 441 bytes)",
          "Pack header   11 11 11 11 11 11 11 11 11 11",
          "",
          "Blocks",
          "  offset  name      kind          size  contents",
          "      16  PROG      3 procedure      9  object 2, source 3",
          "      40  TABLE     2                3",
          "      58  NOTES     a              300",
          "",
          "Deleted blocks",
          "  offset  name      kind          size  contents",
          "     373  OLD       4                2",
          "",
          "Data files",
          "  type  name        live  deleted",
          "  0x91  PEOPLE         2        1  header at 390, written by the splitter",
          "  0x93  -              1        0  no data file header",
          "  0x95  EMPTY          0        0  header at 426",
          "",
          "14 records walked",
          "End record at offset 437 (length byte 0)",
          "Trailer       FF FF at offset 439",
          "",
          "The image is whole."}},
        {"records of every other sort",
         odds_and_ends(),
         false,
         {"File          A.TPK",
          "File size     137",
          "Magic         TPK",
          "Image length  129 (a complete file holds 137 bytes)",
          "Pack header   11 11 11 11 11 11 11 11 11 11",
          "",
          "Blocks",
          "  offset  name      kind          size  contents",
          "      50  BIG       3 procedure     49  object 5, source 40",
          "",
          "Data files",
          "  type  name        live  deleted",
          "  0x93  -              1        0  no data file header",
          "  0xA1  DEAD           0        1  header at 30 (deleted)",
          "  0x05  ODD            0        0  header at 19",
          "        (its record type has no data file of the splitter)",
          "",
          "Long records without a block header",
          "      43  3 bytes",
          "",
          "7 records walked",
          "End record at offset 114 (length byte 3); the 19 bytes of the image after it are not "
          "read",
          "Trailer       FF FF at offset 135",
          "",
          "The image is whole."}},
        {"a deleted block that derails the plain walk",
         derailing_deleted_block(),
         false,
         {"File          A.TPK", "File size     37", "Magic         TPK",
          "Image length  29 (a complete file holds 37 bytes)",
          "Pack header   11 11 11 11 11 11 11 11 11 11", "", "Deleted blocks",
          "  offset  name      kind          size  contents",
          "      16  GONE      5                -  header without its long record", "",
          "2 records walked", "",
          "Damaged at offset 31 (0x1F): a record of length 0 and type 0 (the splitter stops: "
          "\"Bad data structure\")",
          "(A deleted block may carry its long record with type 0x00; -d walks the image as the "
          "splitter does when all deleted blocks are asked.)"}},
        {"the same with -d",
         derailing_deleted_block(),
         true,
         {"File          A.TPK", "File size     37", "Magic         TPK",
          "Image length  29 (a complete file holds 37 bytes)",
          "Pack header   11 11 11 11 11 11 11 11 11 11", "", "Deleted blocks",
          "  offset  name      kind          size  contents",
          "      16  GONE      5                2", "", "2 records walked",
          "End record at offset 33 (length byte 0)", "Trailer       FF FF at offset 35", "",
          "The image is whole."}},
        {"the last block past the length",
         last_block_past_the_length(),
         false,
         {"File          A.TPK", "File size     39", "Magic         TPK",
          "Image length  28 (a complete file holds 36 bytes)",
          "Pack header   11 11 11 11 11 11 11 11 11 11", "", "Blocks",
          "  offset  name      kind          size  contents",
          "      16  A         2                1", "", "2 records walked",
          "End record at offset 32 (length byte 0)",
          "Trailer       FF FF at offset 37, after 3 bytes past the image length (the last block "
          "ran over it)",
          "", "The image is whole."}},
        {"a wrong magic and trailer",
         wrong_magic_and_trailer(),
         false,
         {"File          A.TPK", "File size     35", "Magic         74 50 4B",
          "Image length  27 (a complete file holds 35 bytes)",
          "Pack header   11 11 11 11 11 11 11 11 11 11", "", "Blocks",
          "  offset  name      kind          size  contents",
          "      16  LAST      2                2", "", "3 records walked", "",
          "Damaged at offset 0 (0x0): the magic is 74 50 4B, not \"TPK\"",
          "Damaged at offset 33 (0x21): this record runs past the end: the file ends at offset 35",
          "Damaged at offset 33 (0x21): the trailer is FF 00, not FF FF"}},
        {"too short for the file header",
         Bytes{'T', 'P'},
         false,
         {"File          A.TPK", "File size     2", "",
          "Damaged at offset 2 (0x2): the file ends here, inside the file header"}},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> lines = lines_of(report(inspect(c.file, c.all_deleted)));
        for (std::size_t i = 0; i < std::max(lines.size(), c.lines.size()); ++i) {
            const std::string written = i < lines.size() ? lines[i] : "(no line)";
            const std::string expected = i < c.lines.size() ? c.lines[i] : "(no line)";
            EXPECT_EQ(written, expected) << c.what << ", line " << i + 1;
        }
    }
}

// A column of a table as its heading names it: a number ends under the heading's last letter,
// any other field begins under its first.
struct Column {
    const char* heading;
    bool number;
};

// Every row under `heading` (up to the next blank line) has its fields where the heading puts
// them: the field's edge is no blank and the character beyond it is one.
void expect_rows_under(const std::string& text, const std::string& heading,
                       const std::vector<Column>& columns, const char* what) {
    const std::vector<std::string> lines = lines_of(text);
    const auto top = std::find(lines.begin(), lines.end(), heading);
    ASSERT_NE(top, lines.end()) << what << ": no heading \"" << heading << "\"\n" << text;
    int rows = 0;
    for (auto row = top + 1; row != lines.end() && !row->empty(); ++row) {
        if (row->rfind("        (", 0) == 0) continue;  // a note under the row before
        ++rows;
        for (const Column& c : columns) {
            const std::size_t blank = (heading + " ").find(std::string(" ") + c.heading + " ");
            ASSERT_NE(blank, std::string::npos) << c.heading;
            const std::size_t start = blank + 1;
            const std::size_t edge = c.number ? start + std::strlen(c.heading) - 1 : start;
            const std::size_t beyond = c.number ? edge + 1 : edge - 1;
            if (&c == &columns.back() && row->size() <= start) continue;  // left empty
            ASSERT_LT(edge, row->size()) << what << ": " << *row;
            EXPECT_NE((*row)[edge], ' ') << what << ", " << c.heading << ": " << *row;
            EXPECT_TRUE(beyond >= row->size() || (*row)[beyond] == ' ')
                << what << ", " << c.heading << ": " << *row;
        }
    }
    EXPECT_GT(rows, 0) << what;
}

TEST(TpkInfoText, RowsStandUnderTheirHeadings) {
    const std::vector<Column> blocks = {
        {"offset", true}, {"name", false}, {"kind", false}, {"size", true}, {"contents", false}};
    const std::vector<Column> data_files = {
        {"type", false}, {"name", false}, {"live", true}, {"deleted", true}};
    const std::string good = report(inspect(GoodPack().b.file()));
    const std::string odds = report(inspect(odds_and_ends()));
    const std::string bodiless = report(inspect(derailing_deleted_block()));
    const std::string block_heading = lines_of(good)[7];
    expect_rows_under(good, block_heading, blocks, "blocks");
    expect_rows_under(odds, block_heading, blocks, "a procedure block of 49 bytes");
    expect_rows_under(bodiless, block_heading, blocks, "a block without its body");
    expect_rows_under(good, "  type  name        live  deleted", data_files, "data files");
    expect_rows_under(odds, "  type  name        live  deleted", data_files, "other records");
}

TEST(TpkInfo, CutImageIsDamagedWhereverItIsCut) {
    GoodPack p;
    const Bytes whole = p.b.file();
    for (std::size_t keep = 0; keep < whole.size(); ++keep) {
        const Inventory inv = inspect(Bytes(whole.begin(), whole.begin() + long(keep)));
        ASSERT_TRUE(inv.damaged()) << "cut at " << keep;
        EXPECT_LE(inv.damage.front().offset, std::int32_t(keep)) << "cut at " << keep;
    }
    // Cut inside the body of the 300-byte block: the damage is that block.
    const Inventory inv = inspect(Bytes(whole.begin(), whole.begin() + p.kind_a + 100));
    EXPECT_EQ(damage_at(inv), Offsets{p.kind_a}) << report(inv);
    EXPECT_NE(report(inv).find("Damaged at offset " + std::to_string(p.kind_a)), std::string::npos);
}

TEST(TpkInfo, ZeroRecordIsDamageAtItsOffset) {
    PackImageBuilder b;
    b.block(0x82, "BEFORE", {1});
    const std::int32_t zero = b.here();
    b.record(0x00, {}).block(0x82, "AFTER", {2}).end();
    const Inventory inv = inspect(b.file());
    EXPECT_EQ(damage_at(inv), Offsets{zero});
    EXPECT_EQ(inv.blocks.size(), 1u);
    EXPECT_NE(report(inv).find("Bad data structure"), std::string::npos);
}

TEST(TpkInfo, MissingOrWrongTrailerIsDamageAfterTheImage) {
    PackImageBuilder b;
    b.block(0x82, "ONE", {1}).end();
    const std::int32_t image_end = std::int32_t(6 + b.image.size());
    Bytes missing = b.file();
    missing.resize(missing.size() - 2);
    EXPECT_EQ(damage_at(inspect(missing)), Offsets{image_end});
    Bytes half = b.file();
    half.pop_back();
    EXPECT_EQ(damage_at(inspect(half)), Offsets{image_end});
    Bytes wrong = b.file();
    wrong[wrong.size() - 1] = 0x00;
    const Inventory inv = inspect(wrong);
    EXPECT_EQ(damage_at(inv), Offsets{image_end});
    EXPECT_NE(report(inv).find("the trailer is FF 00, not FF FF"), std::string::npos);
}

TEST(TpkInfo, EndRecordInsideTheImageEndsTheListing) {
    PackImageBuilder b;
    b.block(0x82, "SEEN", {1});
    const std::int32_t end = b.here();
    b.end(3).block(0x82, "UNSEEN", {2}).record(0x00, {});  // nothing after the end is read
    const Inventory inv = inspect(b.file());
    EXPECT_FALSE(inv.damaged()) << report(inv);
    ASSERT_EQ(inv.blocks.size(), 1u);
    EXPECT_EQ(inv.blocks[0].name, "SEEN");
    EXPECT_EQ(inv.outcome.offset, end);
    EXPECT_NE(report(inv).find("End record at offset " + std::to_string(end) +
                               " (length byte 3); the 21 bytes of the image after it are not read"),
              std::string::npos)
        << report(inv);
}

TEST(TpkInfo, ImageEndingAfterItsLastRecordEndsAtTheTrailer) {
    PackImageBuilder b;
    b.block(0x82, "LAST", {1, 2});
    const Inventory inv = inspect(b.file());
    EXPECT_FALSE(inv.damaged()) << report(inv);
    EXPECT_NE(report(inv).find(": the trailer"), std::string::npos);
}

TEST(TpkInfo, RecordRunningPastTheImageIntoTheTrailerIsDamage) {
    PackImageBuilder b;
    b.block(0x82, "A", {1});
    const std::int32_t last = b.here();
    b.record(0x90, bytes_of("abc"));
    b.image.resize(b.image.size() - 2);  // the length says the record ends 2 bytes later
    Bytes file = b.file();
    file.push_back(0x00);  // ... and the walk meets an end after the trailer
    file.push_back(0xFF);
    const Inventory inv = inspect(file);
    ASSERT_TRUE(inv.damaged());
    EXPECT_EQ(inv.damage.front().offset, last) << report(inv);
}

TEST(TpkInfo, DeletedBlockWithAType0LongRecordNeedsTheDeletedBlocksWalk) {
    PackImageBuilder b;
    b.header(0x05, "GONE").long_record({0x00, 0xFF}, 0x00).end();
    // The splitter's own walk passes the header by its length and reads the body as records.
    const Inventory plain = inspect(b.file());
    ASSERT_EQ(plain.blocks.size(), 1u);
    EXPECT_TRUE(plain.blocks[0].deleted);
    EXPECT_FALSE(plain.blocks[0].has_body);
    EXPECT_NE(report(plain).find("header without its long record"), std::string::npos);
    // Asked for all deleted blocks, it takes the type 0x00 long record as the body.
    const Inventory all = inspect(b.file(), true);
    EXPECT_FALSE(all.damaged()) << report(all);
    ASSERT_EQ(all.blocks.size(), 1u);
    EXPECT_TRUE(all.blocks[0].has_body);
    EXPECT_EQ(all.blocks[0].size, 2);
    EXPECT_EQ(all.blocks[0].kind, 5);

    // Where that walk runs into the body and meets damage, the report points to -d.
    PackImageBuilder zeros;
    zeros.header(0x05, "GONE").long_record({0x00, 0x00}, 0x00).end();
    const Inventory derailed = inspect(zeros.file());
    EXPECT_TRUE(derailed.damaged());
    EXPECT_NE(report(derailed).find("-d walks the image"), std::string::npos);
    EXPECT_FALSE(inspect(zeros.file(), true).damaged());
}

TEST(TpkInfo, DeletedDataFileHeaderNamesRecordsOnlyWithoutALiveOne) {
    PackImageBuilder b;
    b.data_header(0x81, "LIVE", 0xA0)
        .data_header(0x01, "DEAD", 0xA0)
        .data_header(0x01, "ALONE", 0xA1)
        .record(0xA0, {})
        .record(0x21, {})
        .end();
    const Inventory inv = inspect(b.file());
    ASSERT_EQ(inv.data_files.size(), 2u);
    EXPECT_EQ(inv.data_files[0].name, "LIVE");
    EXPECT_TRUE(inv.data_files[0].split);
    EXPECT_EQ(inv.data_files[1].name, "ALONE");
    EXPECT_TRUE(inv.data_files[1].deleted_header);
    EXPECT_FALSE(inv.data_files[1].split);
    EXPECT_EQ(inv.data_files[1].deleted, 1u);
    // With all deleted blocks asked the later deleted header names the file, as in the
    // splitter.
    const Inventory all = inspect(b.file(), true);
    EXPECT_EQ(all.data_files[0].name, "DEAD");
    EXPECT_TRUE(all.data_files[1].split);
}

TEST(TpkInfo, FileHeaderFaultsAreDamage) {
    PackImageBuilder b;
    b.end();
    Bytes lower = b.file();
    lower[0] = 't';
    EXPECT_EQ(damage_at(inspect(lower)), Offsets{0});
    Bytes zero = {'T', 'P', 'K', 0, 0, 0};
    EXPECT_EQ(damage_at(inspect(zero)).front(), 3);
    EXPECT_EQ(damage_at(inspect(Bytes{'T', 'P'})), Offsets{2});
    EXPECT_EQ(damage_at(inspect(Bytes{'T', 'P', 'K', 0, 0, 12, 1})), Offsets{7});
}

TEST(TpkInfo, LastBlockRunningPastTheLengthIsNoDamage) {
    // The transfer writes the last block whole: the file is longer, the trailer ends it.
    PackImageBuilder b;
    b.block(0x82, "A", {1}).end();
    Bytes file = b.file();
    file.insert(file.end() - 2, {0x55, 0x55, 0x55});
    EXPECT_FALSE(inspect(file).damaged()) << report(inspect(file));
    file.push_back(0x01);
    EXPECT_TRUE(inspect(file).damaged());
}

TEST(TpkInfo, NamesWithUnprintableBytesAreShownEscaped) {
    PackImageBuilder b;
    b.block(0x82, std::string("A\x01\\B", 4), {1}).end();
    const Inventory inv = inspect(b.file());
    ASSERT_EQ(inv.blocks.size(), 1u);
    EXPECT_EQ(inv.blocks[0].name, "A\\x01\\x5CB");
}

std::string json(const Inventory& inv) {
    std::ostringstream out;
    tpkinfo::print_inventory_json(inv, out);
    return out.str();
}

// The whole object for a small image, so that a key out of order or a field gone is seen.
TEST(TpkInfoJson, SmallImageGivesItsObjectKeyForKey) {
    PackImageBuilder b;
    b.block(0x83, "PROG", procedure_body({0xAA}, bytes_of(std::string("P:\0", 3))))
        .block(0x04, "OLD", {9})
        .data_header(0x81, "PEOPLE", 0x91)
        .record(0x91, bytes_of("ann"))
        .record(0x11, bytes_of("bob"))
        .end();
    const std::string expected = R"({
  "file_size": 80,
  "magic": "TPK",
  "image_length": 72,
  "complete_size": 80,
  "pack_header": "11 11 11 11 11 11 11 11 11 11",
  "deleted_blocks_walk": false,
  "blocks_by_kind": [
    {
      "kind": 3,
      "digit": "3",
      "procedure": true,
      "live": 1,
      "deleted": 0
    },
    {
      "kind": 4,
      "digit": "4",
      "procedure": false,
      "live": 0,
      "deleted": 1
    }
  ],
  "blocks": [
    {
      "offset": 16,
      "name": "PROG",
      "type": 131,
      "kind": 3,
      "deleted": false,
      "size": 8,
      "object_length": 1,
      "source_length": 3
    },
    {
      "offset": 39,
      "name": "OLD",
      "type": 4,
      "kind": 4,
      "deleted": true,
      "size": 1,
      "object_length": null,
      "source_length": null
    }
  ],
  "data_files": [
    {
      "record_type": 145,
      "name": "PEOPLE",
      "header_offset": 55,
      "deleted_header": false,
      "split": true,
      "live": 1,
      "deleted": 1
    }
  ],
  "unsplit_headers": [],
  "loose_long_records": [],
  "records": 7,
  "end_offset": 76,
  "end_length": 0,
  "whole": true,
  "damage": []
}
)";
    const Bytes file = b.file();
    const Inventory inv = inspect(file);
    ASSERT_FALSE(inv.damaged()) << report(inv);
    // The offsets above follow from the records' sizes; check them against the builder.
    ASSERT_EQ(file.size(), 80u);
    EXPECT_EQ(json(inv), expected);
}

TEST(TpkInfoJson, DamageCarriesItsOffsetAndTheObjectSaysNotWhole) {
    GoodPack p;
    const Bytes whole = p.b.file();
    const Inventory inv = inspect(Bytes(whole.begin(), whole.begin() + p.kind_a + 100));
    const std::string text = json(inv);
    EXPECT_NE(text.find("\"whole\": false"), std::string::npos) << text;
    EXPECT_NE(text.find("\"damage\": [\n    {\n      \"offset\": " + std::to_string(p.kind_a) +
                        ",\n      \"what\": \"this record runs past the end"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"end_offset\": null"), std::string::npos) << text;

    // A zero record: the quotes of the splitter's message are escaped.
    PackImageBuilder b;
    b.record(0x00, {}).end();
    EXPECT_NE(json(inspect(b.file())).find("(the splitter stops: \\\"Bad data structure\\\")\""),
              std::string::npos)
        << json(inspect(b.file()));

    // Too short for the file header: the header fields are null, nothing was walked.
    const std::string tiny = json(inspect(Bytes{'T', 'P'}));
    for (const char* member : {"\"magic\": null", "\"image_length\": null", "\"records\": null",
                               "\"pack_header\": null", "\"blocks\": []", "\"offset\": 2"})
        EXPECT_NE(tiny.find(member), std::string::npos) << member << "\n" << tiny;
}

// Every byte a name field can hold, in the one JSON form: printable ASCII as itself,
// quote and backslash escaped, every other byte as \u00XX of its value.
TEST(TpkInfoJson, NameBytesAreEscapedSoThatEveryByteComesBack) {
    const struct {
        const char* name;
        std::string bytes;
        const char* json;
    } cases[] = {
        {"plain", "PEOPLE", R"("PEOPLE")"},
        {"quote", "A\"B", R"("A\"B")"},
        {"backslash", "A\\B", R"("A\\B")"},
        {"control", std::string("A\x01\x1F", 3), R"("A\u0001\u001F")"},
        {"nul", std::string("\0", 1), R"("\u0000")"},
        {"delete", "\x7F", R"("\u007F")"},
        {"high bytes", "\x80\xE9\xFF", R"("\u0080\u00E9\u00FF")"},
        {"bytes of UTF-8 stay bytes", "\xC3\xA9", R"("\u00C3\u00A9")"},
        {"slash and blank", "/ ~", R"("/ ~")"},
    };
    for (const auto& c : cases) EXPECT_EQ(tpkinfo::json_bytes(c.bytes), c.json) << c.name;

    // From a pack: the name stops at the first blank or NUL as the splitter takes it.
    PackImageBuilder b;
    b.block(0x82, std::string("A\x01\"\xE9", 4), {1}).data_header(0x81, "X\\Y", 0x90).end();
    const std::string text = json(inspect(b.file()));
    EXPECT_NE(text.find(R"("name": "A\u0001\"\u00E9")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("name": "X\\Y")"), std::string::npos) << text;
}

TEST(TpkInfoJson, RecordsWithoutAHeaderHaveNoName) {
    PackImageBuilder b;
    b.record(0x93, bytes_of("x")).data_header(0x81, "ODD", 0x05).end();
    const std::string text = json(inspect(b.file()));
    EXPECT_NE(
        text.find("\"record_type\": 147,\n      \"name\": null,\n      \"header_offset\": null"),
        std::string::npos)
        << text;
    // A header whose record type is no data record's goes into unsplit_headers.
    EXPECT_NE(
        text.find(
            "\"unsplit_headers\": [\n    {\n      \"record_type\": 5,\n      \"name\": \"ODD\""),
        std::string::npos)
        << text;
}

// The command on real files in a temporary folder.
struct TpkInfoCommand : ::testing::Test {
    std::filesystem::path folder;
    void SetUp() override { folder = test_common::fresh_test_folder("tpkinfo_test"); }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string write(const std::string& name, const Bytes& data) const {
        test_common::write_host_file(folder / name, data);
        return (folder / name).string();
    }
    int run(std::vector<std::string> args) {
        args.insert(args.begin(), "tpkinfo");
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        out.str("");
        err.str("");
        return tpkinfo::run_tpkinfo(int(argv.size()), argv.data(), out, err);
    }
    std::ostringstream out, err;
};

TEST_F(TpkInfoCommand, ExitCodesTellWholeDamagedAndUnreadable) {
    GoodPack p;
    const std::string good = write("GOOD.TPK", p.b.file());
    Bytes cut = p.b.file();
    cut.resize(40);
    const std::string damaged = write("CUT.TPK", cut);
    EXPECT_EQ(run({good}), 0);
    EXPECT_NE(out.str().find("PEOPLE"), std::string::npos);
    EXPECT_EQ(run({damaged}), 1);
    EXPECT_NE(out.str().find("Damaged at offset"), std::string::npos);
    EXPECT_EQ(run({"-d", good}), 0);
    EXPECT_EQ(run({(folder / "MISSING.TPK").string()}), 2);
    EXPECT_NE(err.str().find("cannot open"), std::string::npos);
    EXPECT_EQ(run({folder.string()}), 2);
    // Nothing is written beside the image.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 2);
}

TEST_F(TpkInfoCommand, JsonGivesOneObjectWithTheSameExitCodes) {
    GoodPack p;
    const std::string good = write("GOOD.TPK", p.b.file());
    Bytes cut = p.b.file();
    cut.resize(40);
    const std::string damaged = write("CUT.TPK", cut);
    const struct {
        std::vector<std::string> args;
        int exit;
        const char* whole;
    } cases[] = {
        {{"--json", good}, 0, "\"whole\": true"},
        {{good, "--json"}, 0, "\"whole\": true"},
        {{"-d", "--json", good}, 0, "\"deleted_blocks_walk\": true"},
        {{"--json", damaged}, 1, "\"whole\": false"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.args), c.exit) << c.args.front();
        const std::string text = out.str();
        EXPECT_EQ(text.front(), '{');
        EXPECT_EQ(text.substr(text.size() - 2), "}\n");
        EXPECT_NE(text.find(c.whole), std::string::npos) << text;
        EXPECT_EQ(text.find("Damaged at offset"), std::string::npos) << "text report mixed in";
    }
    // Unreadable: the error goes to stderr as before, nothing on stdout.
    EXPECT_EQ(run({"--json", (folder / "MISSING.TPK").string()}), 2);
    EXPECT_TRUE(out.str().empty());
    EXPECT_NE(err.str().find("cannot open"), std::string::npos);
}

TEST_F(TpkInfoCommand, BadArgumentsShowTheUsage) {
    EXPECT_EQ(run({}), 2);
    EXPECT_NE(err.str().find("Usage: tpkinfo"), std::string::npos);
    EXPECT_EQ(run({"-x", "A.TPK"}), 2);
    EXPECT_EQ(run({"A.TPK", "B.TPK"}), 2);
    EXPECT_EQ(run({"--help"}), 0);
    EXPECT_NE(out.str().find("Usage: tpkinfo"), std::string::npos);
    // After "--" a name that starts with "-" is a file.
    EXPECT_EQ(run({"--", "-x"}), 2);
    EXPECT_NE(err.str().find("cannot open -x"), std::string::npos);
}

}  // namespace

// The image splitter on small crafted images in a temporary folder: object files, source
// files, data files, the options, damaged images and names that must stay in the folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dumptool/control/abort.h"
#include "dumptool/pack/image.h"
#include "dumptool/pack/split.h"
#include "pack_fixture.h"
#include "platform/dos/files.h"
#include "tests/common/fatal_stop.h"
#include "tests/common/pack_image.h"

namespace {

Bytes counting(std::size_t n, std::uint8_t from = 0) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t(from + i);
    return b;
}

struct Splitter : PackFolder {
    void SetUp() override {
        PackFolder::SetUp();
        split_sources = 0;
        split_deleted_records = 0;
        split_deleted_blocks = 0;
    }
    // Writes the image as A.TPK and splits it; returns the fatal message, if any.
    std::string split(const PackImageBuilder& pack) { return split_file(pack.file()); }
    std::string split_file(const Bytes& file) {
        write_host_file("A.TPK", file);
        std::strcpy(image_file_name, "A.TPK");
        try {
            pack_split();
        } catch (const FatalStop& stop) {
            return stop.message;
        }
        return "";
    }
    std::vector<std::string> outputs() const {
        std::vector<std::string> names = files();
        names.erase(std::remove(names.begin(), names.end(), "A.TPK"), names.end());
        for (std::string& n : names)
            for (char& c : n) c = char(std::toupper(static_cast<unsigned char>(c)));
        std::sort(names.begin(), names.end());
        return names;
    }
};

using Names = std::vector<std::string>;

TEST_F(Splitter, ProcedureBlockGivesItsObjectFileAndTheConsoleLine) {
    const Bytes body = counting(20, 0x40);
    ASSERT_EQ(split(PackImageBuilder().block(0x83, "PROG", body).end()), "");
    Bytes expected = {'T', 'L', 'N', 0x00, 0x14, 0x83};
    expected.insert(expected.end(), body.begin(), body.end());
    const auto written = content("PROG.TB3");
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->size(), 26u);
    EXPECT_EQ(*written, std::string(expected.begin(), expected.end()));
    EXPECT_EQ(console(), "Creating file     PROG.TB3\r\n");
    EXPECT_EQ(outputs(), (Names{"PROG.TB3"}));
}

TEST_F(Splitter, BlockKindBecomesTheExtensionDigit) {
    const struct {
        std::uint8_t type;
        const char* name;
    } kinds[] = {{0x82, "K.TB2"}, {0x89, "K.TB9"}, {0x8A, "K.TBa"}, {0x8F, "K.TBf"}};
    for (const auto& k : kinds) {
        dos::console_output().clear();
        ASSERT_EQ(split(PackImageBuilder().block(k.type, "K", {1, 2, 3}).end()), "");
        const auto written = content(k.name);
        ASSERT_TRUE(written.has_value()) << k.name;
        EXPECT_EQ(static_cast<unsigned char>((*written)[5]), k.type);
        EXPECT_EQ(console(),
                  std::string("Creating file ") + std::string(12 - 5, ' ') + k.name + "\r\n");
    }
}

TEST_F(Splitter, DeletedBlockIsPassedOverUnlessAllDeletedBlocksAreAsked) {
    PackImageBuilder pack;
    pack.block(0x03, "OLD", {9, 9, 9}).block(0x82, "NEW", {1}).end();
    ASSERT_EQ(split(pack), "");
    EXPECT_EQ(outputs(), (Names{"NEW.TB2"}));

    std::filesystem::remove(folder / "NEW.TB2");
    split_deleted_blocks = 1;
    ASSERT_EQ(split(pack), "");
    EXPECT_EQ(outputs(), (Names{"NEW.TB2", "OLD.TB3"}));
    EXPECT_EQ(*content("OLD.TB3"), std::string("TLN\x00\x03\x83\x09\x09\x09", 9));
}

TEST_F(Splitter, DeletedBlockWithADeletedLongRecordCountsWhenAsked) {
    split_deleted_blocks = 1;
    PackImageBuilder pack;
    pack.header(0x05, "GONE").long_record({7, 8}, 0x00).end();
    ASSERT_EQ(split(pack), "");
    EXPECT_EQ(*content("GONE.TB5"), std::string("TLN\x00\x02\x85\x07\x08", 8));
}

TEST_F(Splitter, BlockHeaderWithoutALongRecordGivesNoFile) {
    PackImageBuilder pack;
    pack.header(0x84, "LOST").block(0x82, "NEXT", {5}).end();
    ASSERT_EQ(split(pack), "");
    EXPECT_EQ(outputs(), (Names{"NEXT.TB2"}));

    // The record after the header is handled as usual: here a data record that marks its file.
    PackImageBuilder data;
    data.data_header(0x81, "DATA", 0x90).header(0x84, "LOST").record(0x90, bytes_of("row")).end();
    std::filesystem::remove(folder / "NEXT.TB2");
    ASSERT_EQ(split(data), "");
    EXPECT_EQ(outputs(), (Names{"DATA.TDB"}));
    EXPECT_EQ(*content("DATA.TDB"), "row\r\n");
}

TEST_F(Splitter, SourceFileHoldsOneLinePerNul) {
    split_sources = 1;
    const Bytes source = bytes_of(std::string("PROC:\0  PRINT 1\0", 16));
    ASSERT_EQ(
        split(PackImageBuilder().block(0x83, "PROG", procedure_body({0xAA, 0xBB}, source)).end()),
        "");
    EXPECT_EQ(content("PROG.TPL"), "PROC:\r\n  PRINT 1\r\n");
    EXPECT_EQ(console(), "Creating file     PROG.TB3\r\nCreating file     PROG.TPL\r\n");
}

TEST_F(Splitter, SourceLengthZeroGivesNoSourceFile) {
    split_sources = 1;
    ASSERT_EQ(split(PackImageBuilder().block(0x83, "OBJ", procedure_body({1, 2, 3}, {})).end()),
              "");
    EXPECT_EQ(outputs(), (Names{"OBJ.TB3"}));
}

TEST_F(Splitter, SourcesAreWrittenOnlyWhenAsked) {
    const Bytes source = bytes_of(std::string("A\0", 2));
    PackImageBuilder pack;
    pack.block(0x83, "PROG", procedure_body({}, source)).end();
    ASSERT_EQ(split(pack), "");
    EXPECT_EQ(outputs(), (Names{"PROG.TB3"}));
}

TEST_F(Splitter, SourceLineRunsOnAcrossTheBufferPieces) {
    split_sources = 1;
    std::string text = std::string(100, 'a') + '\0' + std::string(200, 'b') + '\0' + "c\nd";
    ASSERT_EQ(
        split(PackImageBuilder().block(0x83, "LONG", procedure_body({}, bytes_of(text))).end()),
        "");
    EXPECT_EQ(content("LONG.TPL"),
              std::string(100, 'a') + "\r\n" + std::string(200, 'b') + "\r\nc\r\nd\r\n");
}

TEST_F(Splitter, DeletedProcedureBlockGivesNoSource) {
    split_sources = 1;
    split_deleted_blocks = 1;
    const Bytes source = bytes_of(std::string("X\0", 2));
    ASSERT_EQ(split(PackImageBuilder().block(0x03, "DEL", procedure_body({}, source)).end()), "");
    EXPECT_EQ(outputs(), (Names{"DEL.TB3"}));
}

TEST_F(Splitter, DataFileHoldsItsRecordsAndMarksDeletedOnesWhenAsked) {
    PackImageBuilder pack;
    pack.data_header(0x81, "PEOPLE", 0x91)
        .record(0x91, bytes_of("ann"))
        .record(0x11, bytes_of("bob"))
        .record(0x92, bytes_of("other file"))
        .record(0x91, bytes_of("cy"))
        .end();
    ASSERT_EQ(split(pack), "");
    EXPECT_EQ(content("PEOPLE.TDB"), "ann\r\ncy\r\n");
    EXPECT_EQ(console(), "Creating file   PEOPLE.TDB\r\n");

    split_deleted_records = 1;
    ASSERT_EQ(split(pack), "");
    EXPECT_EQ(content("PEOPLE.TDB"), "ann\r\n(*)bob\r\ncy\r\n");
}

TEST_F(Splitter, DataFileOfDeletedRecordsOnlyIsEmptyWithoutTheOption) {
    PackImageBuilder pack;
    pack.data_header(0x81, "GONE", 0x95).record(0x15, bytes_of("x")).end();
    ASSERT_EQ(split(pack), "");
    EXPECT_EQ(content("GONE.TDB"), "");
    split_deleted_records = 1;
    ASSERT_EQ(split(pack), "");
    EXPECT_EQ(content("GONE.TDB"), "(*)x\r\n");
}

TEST_F(Splitter, DataFileHeaderWithoutRecordsGivesNoFile) {
    ASSERT_EQ(split(PackImageBuilder().data_header(0x81, "NONE", 0x93).end()), "");
    EXPECT_EQ(outputs(), Names{});
}

TEST_F(Splitter, LaterHeaderWithTheSameTypeNamesTheOneFile) {
    PackImageBuilder pack;
    pack.data_header(0x81, "FIRST", 0xA0)
        .record(0xA0, bytes_of("1"))
        .data_header(0x81, "SECOND", 0xA0)
        .record(0xA0, bytes_of("2"))
        .end();
    ASSERT_EQ(split(pack), "");
    EXPECT_EQ(outputs(), (Names{"SECOND.TDB"}));
    EXPECT_EQ(content("SECOND.TDB"), "1\r\n2\r\n");
}

TEST_F(Splitter, DataFilesAreWrittenInAscendingOrderOfTheirType) {
    PackImageBuilder pack;
    pack.data_header(0x81, "ZED", 0xC0)
        .data_header(0x81, "MID", 0xA0)
        .data_header(0x81, "LOW", 0x90)
        .record(0xC0, bytes_of("z"))
        .record(0x90, bytes_of("l"))
        .record(0xA0, bytes_of("m"))
        .end();
    ASSERT_EQ(split(pack), "");
    EXPECT_EQ(console(),
              "Creating file      LOW.TDB\r\nCreating file      MID.TDB\r\n"
              "Creating file      ZED.TDB\r\n");
}

TEST_F(Splitter, LineFeedInsideARecordEndsTheLineThere) {
    PackImageBuilder pack;
    pack.data_header(0x81, "LF", 0x90).record(0x90, bytes_of("one\ntwo")).end();
    ASSERT_EQ(split(pack), "");
    EXPECT_EQ(content("LF.TDB"), "one\r\ntwo\r\n");
}

TEST_F(Splitter, DeletedDataFileHeaderCountsWhenAllDeletedBlocksAreAsked) {
    PackImageBuilder pack;
    pack.data_header(0x01, "OLDDATA", 0x96).record(0x96, bytes_of("r")).end();
    ASSERT_EQ(split(pack), "");
    EXPECT_EQ(outputs(), Names{});
    split_deleted_blocks = 1;
    ASSERT_EQ(split(pack), "");
    EXPECT_EQ(content("OLDDATA.TDB"), "r\r\n");
}

TEST_F(Splitter, LongRecordCountIsUnsigned) {
    PackImageBuilder pack;
    pack.long_record(Bytes(40000, 0x00)).block(0x82, "AFTER", {1}).end();
    ASSERT_EQ(split(pack), "");
    EXPECT_EQ(outputs(), (Names{"AFTER.TB2"}));
}

TEST_F(Splitter, ImageEndingRightAfterItsLastRecordEndsAtTheTrailer) {
    ASSERT_EQ(split(PackImageBuilder().block(0x82, "LAST", {1, 2})), "");
    EXPECT_EQ(outputs(), (Names{"LAST.TB2"}));
}

TEST_F(Splitter, EndRecordStopsTheWalkWhateverItsLength) {
    PackImageBuilder pack;
    pack.record(0xFF, Bytes(5, 0)).block(0x82, "NEVER", {1}).end();
    ASSERT_EQ(split(pack), "");
    EXPECT_EQ(outputs(), Names{});
}

TEST_F(Splitter, ZeroLengthAndTypeIsABadDataStructure) {
    PackImageBuilder pack;
    pack.block(0x82, "BEFORE", {1}).record(0x00, {}).end();
    EXPECT_EQ(split(pack), "Bad data structure");
    EXPECT_EQ(outputs(), (Names{"BEFORE.TB2"}));  // files written before the stop stay
}

TEST_F(Splitter, ImageWithoutAnEndIsABadDataStructure) {
    PackImageBuilder pack;
    pack.data_header(0x81, "DATA", 0x90).record(0x90, bytes_of("x"));
    Bytes file = pack.file();
    file.resize(file.size() - 2);  // no trailer either
    EXPECT_EQ(split_file(file), "Bad data structure");

    // A long record whose count runs past the end of the image.
    PackImageBuilder cut;
    cut.header(0x82, "CUT").long_record(Bytes(10, 1));
    Bytes short_file = cut.file();
    short_file.resize(short_file.size() - 8);
    EXPECT_EQ(split_file(short_file), "Bad data structure");
}

TEST_F(Splitter, MissingImageFileIsReportedByName) {
    std::strcpy(image_file_name, "NOPE.TPK");
    try {
        pack_split();
        FAIL() << "pack_split returned";
    } catch (const FatalStop& stop) {
        EXPECT_EQ(stop.message, "Unable to open NOPE.TPK file");
    }
}

TEST_F(Splitter, NamesFromThePackStayPlainFilesOfTheFolder) {
    std::filesystem::create_directories(folder / "SUB");
    PackImageBuilder pack;
    pack.block(0x82, "..\\EVIL", {1})
        .block(0x82, "C:X", {2})
        .block(0x82, "SUB/A", {3})
        .block(0x82, "A*B?", {4})
        .block(0x82, "CON", {5})
        .block(0x82, "nul", {6})
        .block(0x82, "COM1", {7})
        .block(0x82, "LPT3", {8})
        .data_header(0x81, "PRN", 0x90)
        .record(0x90, bytes_of("p"))
        .end();
    ASSERT_EQ(split(pack), "");
    EXPECT_EQ(outputs(), (Names{"A_B_.TB2", "COM1_.TB2", "CON_.TB2", "C_X.TB2", "LPT3_.TB2",
                                "NUL_.TB2", "PRN_.TDB", "SUB", "SUB_A.TB2", "___EVIL.TB2"}));
    EXPECT_TRUE(std::filesystem::is_empty(folder / "SUB"));
    EXPECT_FALSE(std::filesystem::exists(folder.parent_path() / "EVIL.TB2"));
    EXPECT_EQ(console().find("Creating file  CON_.TB2"), std::string::npos);
    EXPECT_NE(console().find("Creating file     CON_.TB2"), std::string::npos);
}

// With all deleted blocks asked, a deleted block's body is block bytes for every pass: the
// records, headers and blocks that its bytes would make if walked as records never reach
// the source and data files, whichever type its long record carries.
TEST_F(Splitter, DeletedBlockBodyNeverReadsAsRecordsInAnyPass) {
    const Bytes fake_record = PackImageBuilder().record(0x90, bytes_of("FAKE RECORD")).image;
    const Bytes fake_deleted = PackImageBuilder().record(0x10, bytes_of("FAKE DELETED")).image;
    const Bytes fake_procedure =
        PackImageBuilder()
            .block(0x83, "FAKEPROC", procedure_body({}, bytes_of(std::string("FAKE\0", 5))))
            .image;
    const auto tail = [](const Bytes& b) {
        return Bytes(b.begin() + 10, b.end());
    };  // no pack header
    struct Case {
        const char* what;
        std::uint8_t long_type;
        Bytes body;
        bool sources, deleted_records;
        std::string data;  // DATA.TDB
    };
    Bytes zero_pair = tail(fake_record);
    zero_pair.push_back(0);
    zero_pair.push_back(0);  // a record of length 0 and type 0 inside the body stops nothing
    const Case cases[] = {
        {"data record, long type 0x00", 0x00, zero_pair, false, false, "real 1\r\nreal 2\r\n"},
        {"data record, long type 0x80", 0x80, zero_pair, false, false, "real 1\r\nreal 2\r\n"},
        {"deleted record, deleted records asked", 0x00, tail(fake_deleted), false, true,
         "real 1\r\n(*)gone\r\nreal 2\r\n"},
        {"procedure block, sources asked", 0x00, tail(fake_procedure), true, true,
         "real 1\r\n(*)gone\r\nreal 2\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& name : outputs()) std::filesystem::remove(folder / name);
        split_deleted_blocks = 1;
        split_sources = c.sources ? 1 : 0;
        split_deleted_records = c.deleted_records ? 1 : 0;
        PackImageBuilder pack;
        pack.data_header(0x81, "DATA", 0x90).record(0x90, bytes_of("real 1"));
        pack.header(0x04, "OLDBLK").long_record(c.body, c.long_type);
        pack.record(0x10, bytes_of("gone")).record(0x90, bytes_of("real 2")).end();
        ASSERT_EQ(split(pack), "");
        EXPECT_EQ(outputs(), (Names{"DATA.TDB", "OLDBLK.TB4"}));
        EXPECT_EQ(content("DATA.TDB"), c.data);
        Bytes object = {
            'T', 'L', 'N', std::uint8_t(c.body.size() >> 8), std::uint8_t(c.body.size() & 0xFF),
            0x84};
        object.insert(object.end(), c.body.begin(), c.body.end());
        EXPECT_EQ(content("OLDBLK.TB4"), std::string(object.begin(), object.end()));
    }
}

// A loose type-0x00 record is a long record for every pass alike when all deleted blocks
// are asked: the bytes its count covers are stepped over by the data file pass too.
TEST_F(Splitter, TypeZeroLongRecordWithoutAHeaderIsSteppedOverByEveryPass) {
    split_deleted_blocks = 1;
    PackImageBuilder pack;
    pack.data_header(0x81, "DATA", 0x90)
        .long_record(PackImageBuilder().record(0x90, bytes_of("no")).image, 0x00);
    pack.record(0x90, bytes_of("yes")).end();
    ASSERT_EQ(split(pack), "");
    EXPECT_EQ(content("DATA.TDB"), "yes\r\n");
}

// Text lines longer than the text files' buffer or the slot's 256-byte text-mode line come
// out whole, as one line each, and the split ends normally.
TEST_F(Splitter, LongRecordsAndSourceLinesAreWrittenWholeAsOneLineEach) {
    split_sources = 1;
    split_deleted_records = 1;
    const std::size_t source_lines[] = {256, 257, 300, 511, 512, 513, 1000, 1024, 1025, 3};
    std::string source, expected_source;
    for (std::size_t n : source_lines) {
        const std::string line(n, char('a' + n % 26));
        source += line + '\0';
        expected_source += line + "\r\n";
    }
    const struct {
        std::size_t length;
        bool deleted;
    } records[] = {{255, false}, {253, true}, {254, true}, {255, true}, {254, false}, {1, true}};
    PackImageBuilder pack;
    pack.block(0x83, "LONGSRC", procedure_body(bytes_of("OBJ"), bytes_of(source)));
    pack.data_header(0x81, "DATA", 0x90);
    std::string expected_data;
    for (const auto& r : records) {
        const std::string bytes(r.length, r.deleted ? 'D' : 'L');
        pack.record(r.deleted ? 0x10 : 0x90, bytes_of(bytes));
        expected_data += (r.deleted ? "(*)" : "") + bytes + "\r\n";
    }
    pack.record(0x90, bytes_of("after")).end();
    expected_data += "after\r\n";
    ASSERT_EQ(split(pack), "");
    EXPECT_EQ(content("LONGSRC.TPL"), expected_source);
    EXPECT_EQ(content("DATA.TDB"), expected_data);
    EXPECT_EQ(console().find("WRITE FILE TO DISK FAILED"), std::string::npos) << console();
}

// A write that fails on an output file (the disk is full) ends the split with the file's
// name after the slot's report, and the torn file is removed; the files before it stay, the
// files after it are not begun.
TEST_F(Splitter, WriteFailureOnAnOutputFileEndsTheSplitNamingAndRemovingTheTornFile) {
    PackImageBuilder pack;
    pack.block(0x83, "PROG",
               procedure_body(Bytes(40, 0x5A), bytes_of(std::string("LINE ONE\0", 9))));
    pack.data_header(0x81, "FIRST", 0x90).data_header(0x81, "SECOND", 0x91);
    for (int i = 0; i < 30; ++i) pack.record(0x90, bytes_of("a record of the first data file"));
    pack.record(0x91, bytes_of("second")).end();
    constexpr long long object = 6 + 2 + 40 + 2 + 9;  // PROG.TB3
    const struct {
        long long space;  // bytes the disk takes
        bool sources;
        const char* torn;
        Names written;
    } cases[] = {
        {0, false, "PROG.TB3", {}},
        {20, false, "PROG.TB3", {}},
        {object + 3, true, "PROG.TPL", {"PROG.TB3"}},
        {object + 400, false, "FIRST.TDB", {"PROG.TB3"}},
        {object + 10 + 600, true, "FIRST.TDB", {"PROG.TB3", "PROG.TPL"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.torn + std::string(" with ") + std::to_string(c.space) + " bytes free");
        TearDown();
        SetUp();
        split_sources = c.sources ? 1 : 0;
        dos::set_disk_space(c.space);
        EXPECT_EQ(split_file(pack.file()), "The incomplete " + std::string(c.torn) + " is removed");
        EXPECT_EQ(outputs(), c.written);
        const std::string shown = console();
        const std::size_t report = shown.find("WRITE FILE TO DISK FAILED\r\n");
        EXPECT_NE(report, std::string::npos) << shown;
        EXPECT_EQ(shown.find("WRITE FILE TO DISK FAILED", report + 1), std::string::npos)
            << "one report per failed file: " << shown;
        EXPECT_NE(shown.find("Unable to write " + std::string(c.torn) + " file\r\n", report),
                  std::string::npos)
            << shown;
        dos::set_disk_space(-1);
    }
}

TEST_F(Splitter, ImageSlotIsClosedAfterTheSplit) {
    ASSERT_EQ(split(PackImageBuilder().end()), "");
    EXPECT_EQ(slot_channel(std::uint16_t(image_slot)), nullptr);
}

}  // namespace

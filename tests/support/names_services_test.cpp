// File name expansion, deletion, entry information, the search and the environment lookup.
#include "io_fixture.h"

#include "support/dos_call.h"
#include "support/errors.h"
#include "support/format.h"
#include "support/names.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Checks how file names are completed, how entries are deleted, described and searched for, and
// how environment variables are found. Tests on this fixture begin with C:\WORK as the current
// folder, so a bare name such as PACK.TPK lands there. The environment has to be in config before
// the base SetUp runs, because start-up makes the copy that env_get reads. The date conversions
// need no machine and run as plain tests.
struct Names : FilesLibrary {
    void SetUp() override {
        config.environment = {"COMSPEC=C:\\COMMAND.COM", "PATH=Z:\\USR\\BIN;C:\\TOOLS",
                              "PAGER=less", "SHORT=ab"};
        FilesLibrary::SetUp();
        // Only the setting changes; the folder itself appears when put writes the first file under
        // WORK/.
        dos::set_current_directory('C', "WORK");
    }
};

struct ParseCase {
    const char* name;
    const char* default_name;
    std::int16_t result;
    // Null where the text is not compared, either because the name is refused or because only the
    // lengths matter.
    const char* parsed;
    PartLengths lengths;
};

TEST_F(Names, ParseExpandsAndChecksEveryPart) {
    // A path part may have 64 characters with both its backslashes: 1 + 62 + 1 passes, and one P
    // more makes 65 and gives E_BAD_PATH.
    const std::string long_path = "\\" + std::string(63, 'P') + "\\X.Y";  // path of 65
    const std::string full_path = "\\" + std::string(62, 'P') + "\\X.Y";  // path of 64
    // The lengths are those of node, drive, path, name and extension, each with its separators:
    // LOC::, C:, \WORK\, PACK and .TPK give 5, 2, 6, 4 and 4. The last number holds wildcard bits:
    // 0x01 for any at all, 0x02 for the name and 0x04 for the extension, so X.T?K gives 0x05.
    const ParseCase cases[] = {
        {"PACK.TPK", nullptr, 0, "LOC::C:\\WORK\\PACK.TPK", {5, 2, 6, 4, 4, 0}},
        {"loc::a:\\x\\y.z", nullptr, 0, "loc::A:\\X\\Y.Z", {5, 2, 3, 1, 2, 0}},
        {"abc::X.Y", nullptr, E_BAD_NODE, nullptr, {}},
        {"X.Y", "NET::*.*", E_BAD_NODE, nullptr, {}},
        {"X", "Loc::*.TPK", 0, "Loc::C:\\WORK\\X.TPK", {5, 2, 6, 1, 4, 0}},
        {"NINECHARS.TXT", nullptr, E_BAD_NAME, nullptr, {}},
        {"EIGHTCHR.TXT", nullptr, 0, "LOC::C:\\WORK\\EIGHTCHR.TXT", {5, 2, 6, 8, 4, 0}},
        {"NAME.ABCD", nullptr, E_BAD_NAME, nullptr, {}},
        {long_path.c_str(), nullptr, E_BAD_PATH, nullptr, {}},
        {full_path.c_str(), nullptr, 0, nullptr, {5, 2, 64, 1, 2, 0}},
        {"AB:X.Y", nullptr, E_BAD_DRIVE, nullptr, {}},
        {"C:\\A.B\\FILE", nullptr, 0, "LOC::C:\\A.B\\FILE", {5, 2, 5, 4, 0, 0}},
        {"*.TPK", nullptr, 0, "LOC::C:\\WORK\\*.TPK", {5, 2, 6, 1, 4, 0x03}},
        {"X.T?K", nullptr, 0, "LOC::C:\\WORK\\X.T?K", {5, 2, 6, 1, 4, 0x05}},
        {"*.*", nullptr, 0, "LOC::C:\\WORK\\*.*", {5, 2, 6, 1, 2, 0x07}},
        {"D:X", "*.TPK", 0, "LOC::D:\\WORK\\X.TPK", {5, 2, 6, 1, 4, 0}},
        {"", "E:\\DEF\\NAME.EXT", 0, "LOC::E:\\DEF\\NAME.EXT", {5, 2, 5, 4, 4, 0}},
        {"NA\x01ME.TXT", nullptr, E_BAD_NAME, nullptr, {}},
        {"C:\\P\x02TH\\X", nullptr, E_BAD_PATH, nullptr, {}},
        {"X.\x7F", nullptr, E_BAD_NAME, nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char out[parsed_name_size];
        PartLengths lengths{};
        // Parts that the name lacks come from the default, then from the current drive and folder.
        // X with Loc::*.TPK becomes Loc::C:\WORK\X.TPK; the node keeps its spelling while the
        // other parts turn to capitals.
        EXPECT_EQ(name_parse(c.name, c.default_name, out, &lengths), c.result);
        if (c.result != 0) continue;
        if (c.parsed != nullptr) {
            EXPECT_STREQ(out, c.parsed);
        }
        EXPECT_EQ(lengths.node, c.lengths.node);
        EXPECT_EQ(lengths.drive, c.lengths.drive);
        EXPECT_EQ(lengths.path, c.lengths.path);
        EXPECT_EQ(lengths.name, c.lengths.name);
        EXPECT_EQ(lengths.extension, c.lengths.extension);
        EXPECT_EQ(lengths.wildcards, c.lengths.wildcards);
    }
}

TEST_F(Names, ParseAtTheRootAndIntoTheNamesOwnBuffer) {
    // At the root the path must be a single backslash, not two around an empty folder name.
    dos::set_current_directory('C', "");
    char buffer[parsed_name_size] = "pack.tpk";
    // Input and output are the same buffer: 8 characters grow to 16 in place, so the text must not
    // be overwritten before it is read, and the buffer needs the full parsed_name_size.
    ASSERT_EQ(name_parse(buffer, nullptr, buffer, nullptr), 0);
    EXPECT_STREQ(buffer, "LOC::C:\\PACK.TPK");
    char prefixed[parsed_name_size] = "loc::d:x.y";
    ASSERT_EQ(name_parse(prefixed, nullptr, prefixed, nullptr), 0);
    EXPECT_STREQ(prefixed, "loc::D:\\X.Y");
}

TEST_F(Names, ParseFoldsAccentedLetters) {
    char out[parsed_name_size];
    ASSERT_EQ(name_parse("caf\x82.txt", nullptr, out, nullptr), 0);
    // The expected letter comes from to_upper itself, so this compares the parser with that
    // function. The last check makes sure that the fold changes the letter at all.
    const std::string expected = std::string("LOC::C:\\WORK\\CAF") + char(to_upper(0x82)) + ".TXT";
    EXPECT_EQ(out, expected);
    EXPECT_NE(char(to_upper(0x82)), '\x82');
}

TEST_F(Names, DeleteRemovesFilesAndEmptyFoldersAndRefusesTheRest) {
    put("WORK/GONE.DAT", "x");
    put("WORK/RO.DAT", "x");
    put("WORK/FULL/ONE.DAT", "x");
    std::filesystem::create_directories(root / "WORK" / "EMPTY");
    ASSERT_TRUE(dos::set_file_attributes("C:\\WORK\\RO.DAT", 0x01));
    EXPECT_EQ(file_delete("GONE.DAT"), 0);
    EXPECT_FALSE(exists("WORK/GONE.DAT"));
    EXPECT_EQ(file_delete("GONE.DAT"), E_NOT_FOUND);
    EXPECT_EQ(file_delete("RO.DAT"), E_ACCESS);
    EXPECT_TRUE(exists("WORK/RO.DAT"));
    // The same call removes folders, but only empty ones: FULL still holds ONE.DAT and is refused.
    EXPECT_EQ(file_delete("FULL"), E_EXISTS);
    EXPECT_EQ(file_delete("EMPTY"), 0);
    EXPECT_FALSE(exists("WORK/EMPTY"));
    // A missing folder in front of the name gives E_BAD_PATH, not the E_NOT_FOUND of a missing
    // file.
    EXPECT_EQ(file_delete("NOPE\\X.DAT"), E_BAD_PATH);
    EXPECT_EQ(file_delete("abc::X"), E_BAD_NODE);
}

TEST_F(Names, InfoDescribesTheEntryWithItsTimeSince1970) {
    // DOS file times carry no zone, so the zone is fixed to UTC for the result to equal `when`.
    test_common::set_env("TZ", "UTC");
    ::tzset();
    put("WORK/INFO.DAT", std::string(1234, 'i'));
    std::filesystem::create_directories(root / "WORK" / "SUB");
    // 2020-06-15 12:34:56 UTC
    const std::time_t when = 1592224496;
    // DOS keeps times in steps of two seconds; an even number of seconds comes back unchanged.
    ASSERT_TRUE(test_common::set_modified(root / "WORK" / "INFO.DAT", when));
    InfoRecord info{};
    ASSERT_EQ(file_info("INFO.DAT", &info), 0);
    EXPECT_EQ(info.kind, 2);
    EXPECT_EQ(info.attributes, 0x521);
    EXPECT_EQ(info.size, 1234u);
    EXPECT_EQ(info.modified, std::uint32_t(when));
    ASSERT_TRUE(dos::set_file_attributes("C:\\WORK\\INFO.DAT", 0x23));
    ASSERT_EQ(file_info("INFO.DAT", &info), 0);
    // 0x23 comes back as 0x22 below the same 0x500: the read-only bit 0x01 is turned over, so it
    // is set for a file that may be written, as in the 0x521 above.
    EXPECT_EQ(info.attributes, 0x522);
    ASSERT_EQ(file_info("SUB", &info), 0);
    EXPECT_EQ(info.attributes & 0x10, 0x10);
    EXPECT_EQ(file_info("MISSING.DAT", &info), E_NOT_FOUND);
    // No name part: the first entry of the folder.
    ASSERT_EQ(file_info("C:\\WORK\\", &info), 0);
    EXPECT_EQ(info.attributes & 0x10, 0x10);  // "."
}

// Packs a date as DOS does, with the years since 1980 from bit 9, the month from bit 5 and the day
// below: 2020-06-15 is 20480 + 192 + 15 = 20687. Nothing is checked, so month 13 can be built for
// the refusal cases.
std::uint16_t dos_date(int year, int month, int day) {
    return std::uint16_t(((year - 1980) << 9) | (month << 5) | day);
}
// Hours start at bit 11 and minutes at bit 5; seconds are halved, so an odd one is lost. 12:34:56
// is 24576 + 1088 + 28 = 25692.
std::uint16_t dos_time(int h, int m, int s) {
    return std::uint16_t((h << 11) | (m << 5) | (s / 2));
}

TEST(DosTime, ConvertsValidDatesAndRefusesImpossibleOnes) {
    struct Case {
        std::uint16_t date, time;
        bool valid;
        std::uint32_t seconds;
    };
    // The last valid case, 4294967294, is the largest even number that fits in 32 bits; the next
    // step of two seconds is 2 to the power 32.
    const Case cases[] = {
        {dos_date(1980, 1, 1), dos_time(0, 0, 0), true, 315532800u},
        {dos_date(2000, 2, 29), dos_time(23, 59, 58), true, 951868798u},
        {dos_date(2020, 6, 15), dos_time(12, 34, 56), true, 1592224496u},
        {dos_date(2106, 2, 7), dos_time(6, 28, 14), true, 4294967294u},
        {dos_date(2106, 2, 7), dos_time(6, 28, 16), false, 0},  // beyond 32 bits
        {dos_date(2001, 2, 29), 0, false, 0},
        {dos_date(2100, 2, 29), 0, false, 0},  // a century that is no leap year
        {dos_date(2001, 13, 1), 0, false, 0},
        {dos_date(2001, 0, 1), 0, false, 0},
        {dos_date(2001, 4, 31), 0, false, 0},
        {dos_date(2001, 4, 0), 0, false, 0},
        {dos_date(2001, 4, 1), dos_time(24, 0, 0), false, 0},
        {dos_date(2001, 4, 1), dos_time(0, 60, 0), false, 0},
        {dos_date(2001, 4, 1), std::uint16_t(30), false, 0},  // 60 seconds
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        // The 7 is a marker: a refused date must leave the caller's value as it was.
        std::uint32_t seconds = 7;
        EXPECT_EQ(dos_time_to_seconds(c.date, c.time, &seconds), c.valid);
        EXPECT_EQ(seconds, c.valid ? c.seconds : 7u);
    }
}

TEST(DosTime, AnImpossibleDateLeavesTheTimeZeroAndKeepsTheOtherFields) {
    std::uint8_t area[search_area_size] = {};
    // In a DOS search area the attribute is at 21, the date at 24 and the size at 26, low byte
    // first. The date bytes make 0x01FF, which is day 31 of month 15 in 1980.
    area[21] = 0x01;
    area[24] = 0xFF;  // month 15
    area[25] = 0x01;
    area[26] = 0x10;
    InfoRecord info{};
    // Must be overwritten: for an impossible date this function stores 0, while
    // dos_time_to_seconds leaves its output alone.
    info.modified = 99;
    info_from_search_area(area, &info);
    EXPECT_EQ(info.modified, 0u);
    EXPECT_EQ(info.size, 16u);
    EXPECT_EQ(info.attributes, 0x500);
}

TEST_F(Names, FindEntryPutsTheCallersSearchAreaBack) {
    put("WORK/A.TXT", "a");
    std::uint8_t mine[128] = {};
    RegisterRecord r;
    // DOS function 1Ah sets the address of the search area, and 2Fh further down asks for it.
    // find_entry searches in `area`, so it has to put this address back.
    r.ax = 0x1A00;
    r.ptr = mine;
    call_dos(r, r);
    std::uint8_t area[search_area_size] = {};
    ASSERT_EQ(find_entry("C:\\WORK\\*.TXT", area, 0), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(area + 30), "A.TXT");
    // A null pattern goes on with the search held in `area`. A.TXT was the only match, so DOS
    // answers 18, no more files.
    EXPECT_EQ(find_entry(nullptr, area, 0), E_NOT_FOUND);
    EXPECT_EQ(last_dos_error, 18);
    r.ax = 0x2F00;
    call_dos(r, r);
    EXPECT_EQ(r.ptr, mine);
    EXPECT_EQ(find_entry("C:\\NODIR\\*.*", area, 0), E_BAD_PATH);
}

TEST_F(Names, EnvironmentLookupMatchesFoldedPatternsAndRespectsTheBufferSize) {
    char out[64];
    ASSERT_EQ(env_get("path", out, sizeof out), 0);
    EXPECT_STREQ(out, "Z:\\USR\\BIN;C:\\TOOLS");
    // PAGER fits this pattern too; PATH wins because it comes first in the environment.
    ASSERT_EQ(env_get("PA*", out, sizeof out), 0);
    EXPECT_STREQ(out, "Z:\\USR\\BIN;C:\\TOOLS");
    ASSERT_EQ(env_get("pag?r", out, sizeof out), 0);
    EXPECT_STREQ(out, "less");
    EXPECT_EQ(env_get("NOPE", out, sizeof out), E_NOT_FOUND);
    // The pattern has to cover the whole variable name, so the beginning of PATH is not enough.
    EXPECT_EQ(env_get("PAT", out, sizeof out), E_NOT_FOUND);

    char small[8];
    std::memset(small, '#', sizeof small);
    char guard[4] = {'!', '!', '!', '!'};
    EXPECT_EQ(env_get("PATH", small, 4), E_TOO_BIG);
    // The size passed was 4, so bytes from index 4 on must be untouched even when the value does
    // not fit.
    EXPECT_EQ(small[4], '#');
    EXPECT_EQ(guard[0], '!');
    EXPECT_EQ(env_get("SHORT", small, 3), 0);  // "ab" and its zero byte fit exactly
    EXPECT_STREQ(small, "ab");
    EXPECT_EQ(env_get("SHORT", small, 2), E_TOO_BIG);
}

TEST_F(Names, EnvironmentStringWithoutEqualsEndsTheSearch) {
    // The 18 bytes include the literal's own ending zero. JUNK has no equals sign and stops the
    // search, so A in front of it is found and PATH behind it is not.
    std::memcpy(environment_copy, "A=1\0JUNK\0PATH=X\0\0", 18);
    char out[16];
    EXPECT_EQ(env_get("A", out, sizeof out), 0);
    EXPECT_EQ(env_get("PATH", out, sizeof out), E_NOT_FOUND);
}

}  // namespace

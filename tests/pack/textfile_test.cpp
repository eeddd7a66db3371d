// Buffered text files: lines gathered up to a line feed and written with CR LF, the four
// entries, and the text-file formatter.
#include <ostream>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dumptool/pack/textfile.h"
#include "pack_fixture.h"
#include "platform/dos/files.h"

namespace {

using TextFiles = PackFolder;

void write(std::int16_t t, const std::string& s) {
    text_write(t, s.data(), std::uint16_t(s.size()));
}

TEST_F(TextFiles, LineFeedsEndLinesAndThePartialLastLineArrivesAtClose) {
    const std::int16_t t = text_create("OUT.TXT");
    ASSERT_EQ(t, 0);
    write(t, "ABC");
    write(t, "\n");
    write(t, "\nD");
    EXPECT_EQ(content("OUT.TXT"), "ABC\r\n\r\n");  // the partial line waits for close
    text_close(t);
    EXPECT_EQ(content("OUT.TXT"), "ABC\r\n\r\nD\r\n");
}

TEST_F(TextFiles, LineFeedInTheMiddleOfAWriteStartsTheNextLine) {
    const std::int16_t t = text_create("MID.TXT");
    write(t, "one\ntwo\nthree");
    write(t, " more\n");
    text_close(t);
    EXPECT_EQ(content("MID.TXT"), "one\r\ntwo\r\nthree more\r\n");
}

TEST_F(TextFiles, FileWithNothingWrittenIsEmpty) {
    const std::int16_t t = text_create("EMPTY.TXT");
    write(t, "");
    text_close(t);
    EXPECT_EQ(content("EMPTY.TXT"), "");
}

TEST_F(TextFiles, CreateReplacesAnEarlierFile) {
    write_host_file("OLD.TXT", bytes_of("earlier content\r\n"));
    const std::int16_t t = text_create("OLD.TXT");
    write(t, "new\n");
    text_close(t);
    EXPECT_EQ(content("OLD.TXT"), "new\r\n");
}

TEST_F(TextFiles, FifthCreateWhileFourAreOpenGivesMinus1) {
    std::vector<std::int16_t> open;
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT"}) open.push_back(text_create(name));
    EXPECT_EQ(open, (std::vector<std::int16_t>{0, 1, 2, 3}));
    EXPECT_EQ(text_create("E.TXT"), -1);
    EXPECT_FALSE(content("E.TXT").has_value());
    text_close(1);
    EXPECT_EQ(text_create("E.TXT"), 1);
    for (std::int16_t t : {0, 1, 2, 3}) text_close(t);
}

TEST_F(TextFiles, NumbersThatNameNoFileTouchNoFile) {
    const std::int16_t t = text_create("KEEP.TXT");
    write(t, "kept\n");
    for (std::int16_t bad : {-1, 1, 4, 100}) {
        write(bad, "stray\n");
        text_flush(bad);
        text_close(bad);
    }
    text_close(t);
    EXPECT_EQ(content("KEEP.TXT"), "kept\r\n");
}

// However a line arrives (one write, byte by byte, or in the splitter's 256-byte pieces),
// it reaches the file whole with one CR LF: lines longer than the 512-byte buffer or the
// slot's 256-byte text-mode line as well, and the lines around them as before.
TEST_F(TextFiles, LinesOfEveryLengthAreWrittenWholeHoweverTheyArrive) {
    const std::size_t lengths[] = {0, 1, 255, 256, 257, 258, 511, 512, 513, 1000, 1024, 1025, 2000};
    const std::size_t pieces[] = {65535, 1, 256, 511};
    for (const std::size_t length : lengths)
        for (const std::size_t piece : pieces) {
            SCOPED_TRACE("line of " + std::to_string(length) + " in pieces of " +
                         std::to_string(piece));
            const std::string line(length, char('a' + length % 26));
            const std::string bytes = "before\n" + line + "\nafter\n" + line;  // last line unended
            const std::int16_t t = text_create("LONG.TXT");
            ASSERT_EQ(t, 0);
            for (std::size_t at = 0; at < bytes.size(); at += piece)
                write(t, bytes.substr(at, piece));
            EXPECT_EQ(text_close(t), 0);
            EXPECT_EQ(content("LONG.TXT"),
                      "before\r\n" + line + "\r\nafter\r\n" + line + (length > 0 ? "\r\n" : ""));
        }
    EXPECT_EQ(console(), "");
}

TEST_F(TextFiles, FlushEndsALongLineWhoseStartHasGoneOut) {
    const std::int16_t t = text_create("FLUSH.TXT");
    write(t, std::string(text_buffer_size, 'x'));
    write(t, "y");  // the buffer's 512 bytes go out as the line's first part
    text_flush(t);
    write(t, "next\n");
    text_close(t);
    EXPECT_EQ(content("FLUSH.TXT"), std::string(text_buffer_size, 'x') + "y\r\nnext\r\n");
}

// The first failed write (the disk is full) is kept: the file takes nothing more, the slot
// reports it once, and text_error and text_close give its code.
TEST_F(TextFiles, FirstFailedWriteIsKeptAndReportedOnce) {
    const struct {
        const char* what;
        long long space;
        std::string line;
        std::string kept;
    } cases[] = {
        {"short line on a full disk", 0, "short", ""},
        {"short line that half fits", 8, "short one", ""},
        {"line of 300 bytes, first part", 100, std::string(300, 'p'), ""},
        {"line of 600 bytes, second part", 520, std::string(600, 'q'), std::string(512, 'q')},
        {"line end after a long line", 1000, std::string(1000, 'r'), std::string(1000, 'r')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        const std::int16_t t = text_create("FULL.TXT");
        write(t, "ok\n");
        dos::set_disk_space(c.space);
        write(t, c.line + "\n");
        EXPECT_LT(text_error(t), 0);
        dos::set_disk_space(-1);
        write(t, "later\n");
        const std::int16_t code = text_error(t);
        EXPECT_EQ(text_close(t), code);
        EXPECT_LT(code, 0);
        const std::string file = *content("FULL.TXT");
        EXPECT_EQ(file.substr(0, 4), "ok\r\n");
        EXPECT_EQ(file.find("later"), std::string::npos) << "a failed file takes nothing more";
        EXPECT_EQ(file.substr(4, c.kept.size()), c.kept);
        const std::string shown = console();
        const std::size_t report = shown.find("WRITE FILE TO DISK FAILED");
        EXPECT_NE(report, std::string::npos);
        EXPECT_EQ(shown.find("WRITE FILE TO DISK FAILED", report + 1), std::string::npos) << shown;
    }
}

TEST_F(TextFiles, ErrorOfAFileThatWroteWellOrOfNoFileIsZero) {
    const std::int16_t t = text_create("GOOD.TXT");
    write(t, "fine\n");
    EXPECT_EQ(text_error(t), 0);
    for (std::int16_t bad : {-1, 1, 4}) EXPECT_EQ(text_error(bad), 0);
    EXPECT_EQ(text_close(t), 0);
    EXPECT_EQ(text_close(t), 0);  // closed already: names no open file
}

TEST_F(TextFiles, PrintToNoFileShowsTheTextOnTheConsole) {
    text_print(-1, "WRITE FILE TO DISK FAILED");
    text_print(-1, "%s\n", {"SLOT ERROR IN CLOSE"});
    EXPECT_EQ(console(), "WRITE FILE TO DISK FAILED\r\nSLOT ERROR IN CLOSE\r\n");
}

TEST_F(TextFiles, PrintAppendsTheExpansionToTheFile) {
    const std::int16_t t = text_create("P.TXT");
    text_print(t, "%s=%i\n", {"count", arg_word(-12)});
    text_print(t, "");
    text_print(t, "%b|%x\n", {"abcdef", arg_word(3), arg_word(0xBEEF)});
    text_close(t);
    EXPECT_EQ(content("P.TXT"), "count=-12\r\nabc|BEEF\r\n");
}

struct PrintCase {
    const char* format;
    std::vector<FormatArg> args;
    std::string expected;
};

void PrintTo(const PrintCase& c, std::ostream* os) { *os << '"' << c.format << '"'; }

class TextFormat : public ::testing::TestWithParam<PrintCase> {};

TEST_P(TextFormat, ExpandsTheShortDirectiveSet) {
    const PrintCase& c = GetParam();
    char buffer[text_buffer_size + 8];
    const int n = text_format(buffer, c.format, FormatArgs(c.args.data(), c.args.size()));
    EXPECT_EQ(std::string(buffer, std::size_t(n)), c.expected) << c.format;
}

const PrintCase print_cases[] = {
    {"%6s|", {"ab"}, "ab    |"},    // no flag: value first
    {"%+.6s|", {"ab"}, "ab....|"},  // "+" also puts the value first
    {"%-.6s|", {"ab"}, "....ab|"},  // "-" puts the fill first
    {"%-06i|", {arg_word(42)}, "000042|"},
    {"%2s|", {"abcd"}, "ab|"},
    {"%a%A", {arg_word(0x41), arg_word(0x4242)}, "AB"},
    {"%b", {"xyz", arg_word(2)}, "xy"},
    {"%5f|", {}, "     |"},
    {"%i %I", {arg_word(-32768), arg_word(7)}, "-32768 7"},
    {"%l", {arg_long(-100000)}, "-100000"},
    {"%L", {arg_long(4000000000u)}, "-294967296"},
    {"[%-*9p]%s", {arg_long(5), "after"}, "[]after"},
    {"%u", {arg_word(65535)}, "65535"},
    {"%x %X", {arg_word(255), arg_word(0xABC)}, "FF ABC"},
    {"%%", {}, "%"},
    {"%Q%z", {}, "%Q%z"},
    {"%s|%i", {}, "|0"},
    {"%b|", {arg_word(4)}, "|"},
    {"end%", {}, "end%"},
};

INSTANTIATE_TEST_SUITE_P(Table, TextFormat, ::testing::ValuesIn(print_cases));

TEST(TextFormatLimit, ExpansionStopsAt512Characters) {
    char buffer[text_buffer_size + 16];
    fill_bytes(buffer, sizeof buffer, 0x5A);
    const FormatArg args[] = {"x"};
    EXPECT_EQ(text_format(buffer, "%-.9000s", FormatArgs(args)), text_buffer_size);
    for (std::size_t i = text_buffer_size; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0x5A);
}

}  // namespace

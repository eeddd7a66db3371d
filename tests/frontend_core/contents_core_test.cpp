// The contents view's shared part: tpkinfo's JSON report read by the view's own reader into
// the panel's text (names whose bytes would not show, escapes, counts of one and many, an
// image too short for its length), reports that are not whole or are hostile, and the verdict
// on an ended run. Built for both hosts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/contents_core.h"

namespace {

using frontend::contents::Contents;
using frontend::contents::FromRun;
using frontend::contents::Parse;
using frontend::contents::Text;

// The text shown for a run whose output is no readable report, with the name every test here
// passes to Text. The reader gives no reason, so a cut report and a wrong type look the same to
// the user.
constexpr char kUnreadable[] = "A.tpk\n\nThe report of tpkinfo could not be read.";

// Pastes its arguments into the JSON unquoted and unchecked. A list argument holds the elements
// without their brackets, and imageLength is a raw token: 92 makes a number, "\"92\"" a string,
// and 01 something that is not JSON. Broken reports can therefore be made with the same function
// as whole ones.
std::string Report(const std::string& kinds, const std::string& dataFiles,
                   const std::string& damage, const std::string& imageLength = "92") {
    // The opening brace must stay the first character, because tests drop it with substr(1) to put
    // a member of their own in front. The size of 100 and the default length of 92 are repeated in
    // Panel's default size line, so they change together.
    return R"({"file_size": 100, "magic": "TPK", "image_length": )" + imageLength +
           R"(, "blocks_by_kind": [)" + kinds + R"(], "blocks": [], "data_files": [)" + dataFiles +
           R"(], "damage": [)" + damage + R"(], "whole": true})";
}

// The panel's text around its three parts, for a report of Report().
std::string Panel(const std::string& blocks, const std::string& files, const std::string& end,
                  const std::string& size = "File size 100 bytes, image 92 bytes") {
    // One line break parts the blocks from the files, and an empty line stands before the closing
    // verdict. No part brings a line break at its end, and the whole text ends without one.
    return "A.tpk\n" + size + "\n\n" + blocks + "\n" + files + "\n\n" + end;
}

// Pins the exact wording. Deleted blocks are named only when there are some, while a data file
// always names its deleted records, even 0. One takes the singular and zero the plural, as in "0
// blocks". Record types are padded to two hex digits, so 145 gives 0x91 and 5 gives 0x05; offsets
// are not padded, so 300 gives 0x12C.
TEST(ContentsCore, ReportsGiveThePanelWhole) {
    // An image length that is null or negative leaves the image part out of the size line. In
    // names a space is escaped too, as \x20, and U+0100 becomes \x00 because only its low byte
    // counts; the text of a damage entry keeps its characters as they are.
    const struct {
        const char* what;
        std::string json;
        std::string text;
    } cases[] = {
        {"empty lists", Report("", "", ""),
         Panel("No blocks", "No data files", "The image is whole.")},
        {"image length null",
         R"({"file_size": 2, "image_length": null, "blocks_by_kind": [], "data_files": [],
             "damage": []})",
         Panel("No blocks", "No data files", "The image is whole.", "File size 2 bytes")},
        {"generated image: kinds, a data file, members tpkinfo writes that are not shown",
         Report(R"({"kind": 2, "digit": "2", "procedure": false, "live": 1, "deleted": 0},
                   {"kind": 3, "digit": "3", "procedure": true, "live": 1, "deleted": 1})",
                R"({"record_type": 145, "name": "PEOPLE", "header_offset": 55,
                    "deleted_header": false, "split": true, "live": 2, "deleted": 1})",
                ""),
         Panel("Blocks by kind\n  kind 2: 1 block\n  kind 3 (procedure): 1 block, 1 deleted",
               "Data files\n  PEOPLE (type 0x91): 2 records, 1 deleted", "The image is whole.")},
        {"only deleted blocks; records without a header; a one-digit type",
         Report(R"({"kind": 15, "procedure": false, "live": 0, "deleted": 1})",
                R"({"record_type": 5, "name": null, "live": 1, "deleted": 0})", ""),
         Panel("Blocks by kind\n  kind 15: 0 blocks, 1 deleted",
               "Data files\n  (no header) (type 0x05): 1 record, 0 deleted",
               "The image is whole.")},
        {"damaged twice, the text with escapes",
         Report("", "",
                R"({"offset": 300, "what": "the trailer is missing"},
                   {"offset": 4096, "what": "a \"long\" record\tends at\u00A0\u20AC\ud83d\ude00"})"),
         Panel("No blocks", "No data files",
               "Damaged at offset 300 (0x12C): the trailer is missing\n"
               "Damaged at offset 4096 (0x1000): a \"long\" record\tends at\u00A0\u20AC"
               "\xF0\x9F\x98\x80")},
        // Each character stands for a byte of the name field; \xNN of its low byte where it
        // would not show, or is a '\' (a surrogate pair is two such characters).
        {"name bytes that do not show",
         Report("",
                R"({"record_type": 144, "name": "A\u0001\u00E9\\ \"\/~\u007F\u0100", "live": 0,
                    "deleted": 0},
                   {"record_type": 255, "name": "\ud83d\ude00é!", "live": 3, "deleted": 2})",
                ""),
         Panel("No blocks",
               "Data files\n  A\\x01\\xE9\\x5C\\x20\"/~\\x7F\\x00 (type 0x90): 0 records, 0 deleted"
               "\n  \\x3D\\x00\\xE9! (type 0xFF): 3 records, 2 deleted",
               "The image is whole.")},
        {"members in another order, blanks of every kind, the last of a repeated member",
         " \t\r\n{\"damage\":[],\"data_files\":[],\"image_length\":-1,\"file_size\":7,"
         "\"blocks_by_kind\":[{\"kind\":1,\"live\":5,\"deleted\":9,\"procedure\":false}],"
         "\"file_size\":9223372036854775807, \"nested\": {\"a\": [1, -2.5e+3, true, null]}}\n",
         Panel("Blocks by kind\n  kind 1: 5 blocks, 9 deleted", "No data files",
               "The image is whole.", "File size 9223372036854775807 bytes")},
    };
    for (const auto& c : cases) {
        // Parse never sees the file name; Text adds it as the first line. The repeated file_size
        // in the last case shows that a later value replaces an earlier one: 7 is read first, and
        // the largest signed 64-bit number is shown.
        const Contents contents = Parse(c.json);
        EXPECT_TRUE(contents.read) << c.what;
        EXPECT_EQ(Text(contents, "A.tpk"), c.text) << c.what;
    }
    EXPECT_EQ(frontend::contents::ReadingText("A b.tpk"), "A b.tpk\n\nReading the image...");
}

// One bad spot anywhere must spoil the whole report, since a panel filled from half of it would
// look like a complete answer. Each case therefore checks both the read flag and the text the user
// gets.
TEST(ContentsCore, WhatIsNoReportIsNotRead) {
    // One valid element for each list. Together they make a report with every kind of member in
    // it, so that cutting it at each length stops the reader inside objects, strings, numbers and
    // between tokens.
    const std::string kind = R"({"kind": 2, "procedure": false, "live": 1, "deleted": 0})";
    const std::string file = R"({"record_type": 1, "name": "N", "live": 1, "deleted": 0})";
    const std::string damage = R"({"offset": 1, "what": "w"})";
    const std::string whole = Report(kind, file, damage);
    // The cuts prove something only if the uncut report is read, so the test stops here if it is
    // not.
    ASSERT_TRUE(Parse(whole).read);
    // The number cases sit just outside the range: 9223372036854775808 is one above the file size
    // that the test before accepts, and 2147483648 is one above the largest 32-bit signed kind.
    // The list is not const because the cuts and the deep nestings are added below.
    std::vector<std::string> cases = {
        "",
        "   ",
        "[]",
        "null",
        "Usage: tpkinfo [-d] [--json] FILE.tpk",
        // Missing members.
        R"({"file_size": 1, "image_length": 1, "blocks_by_kind": [], "data_files": []})",
        R"({"image_length": 1, "blocks_by_kind": [], "data_files": [], "damage": []})",
        R"({"file_size": 1, "blocks_by_kind": [], "data_files": [], "damage": []})",
        Report(R"({"kind": 2, "live": 1, "deleted": 0})", "", ""),
        Report("", R"({"record_type": 1, "live": 1, "deleted": 0})", ""),
        Report("", "", R"({"offset": 1})"),
        // Wrong types.
        R"({"file_size": "1", "image_length": 1, "blocks_by_kind": [], "data_files": [],
            "damage": []})",
        R"({"file_size": 1, "image_length": 1, "blocks_by_kind": {}, "data_files": [],
            "damage": []})",
        R"({"file_size": 1.5, "image_length": 1, "blocks_by_kind": [], "data_files": [],
            "damage": []})",
        Report(R"({"kind": 2, "procedure": 0, "live": 1, "deleted": 0})", "", ""),
        Report(R"({"kind": 2, "procedure": false, "live": true, "deleted": 0})", "", ""),
        Report("", R"({"record_type": 1, "name": 7, "live": 1, "deleted": 0})", ""),
        Report("", "", R"({"offset": 1, "what": null})"),
        Report("[]", "", ""),
        Report("1", "", ""),
        Report("", "", "", "\"92\""),
        // Numbers too large for their member.
        Report("", "", "", "9223372036854775808"),
        Report("", "", "", "-9223372036854775809"),
        Report("", "", "", "123456789012345678901234567890"),
        Report("", "", "", "1e400"),
        Report(R"({"kind": 2147483648, "procedure": false, "live": 1, "deleted": 0})", "", ""),
        // Not JSON.
        Report("", "", "", "+1"),
        Report("", "", "", "01"),
        Report("", "", "", "1."),
        Report("", "", "", "-"),
        Report("", "", "", "nul"),
        Report("", "", "", "NaN"),
        Report(kind + ",", "", ""),
        whole + "}",
        whole + " x",
        "{\"file_size\": 1 \"image_length\": 1}",
        "{'file_size': 1}",
        Report("", R"({"record_type": 1, "name": "\x41", "live": 1, "deleted": 0})", ""),
        Report("", R"({"record_type": 1, "name": "\u12G4", "live": 1, "deleted": 0})", ""),
        Report("", R"({"record_type": 1, "name": "\u12", "live": 1, "deleted": 0})", ""),
        Report("", "{\"record_type\": 1, \"name\": \"a\nb\", \"live\": 1, \"deleted\": 0}", ""),
        // Bytes that are not UTF-8: a stray continuation, an overlong '/', a surrogate, a cut
        // sequence, past U+10FFFF.
        Report("", "", "{\"offset\": 1, \"what\": \"\x80\"}"),
        Report("", "", "{\"offset\": 1, \"what\": \"\xC0\xAF\"}"),
        Report("", "", "{\"offset\": 1, \"what\": \"\xED\xA0\x80\"}"),
        Report("", "", "{\"offset\": 1, \"what\": \"\xE2\x82\"}"),
        Report("", "", "{\"offset\": 1, \"what\": \"\xF4\x90\x80\x80\"}"),
        std::string(R"({"file_size": 1, "image_length": 1, "bl)") + '\0' +
            R"(ocks_by_kind": [], "data_files": [], "damage": []})",
    };
    // Every cut of a whole report.
    for (std::size_t length = 0; length < whole.size(); ++length)
        cases.push_back(whole.substr(0, length));
    // Nested far deeper than a report is, in a member that is not read and in one that is.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // Dropping the first brace of the whole report lets the extra member open the object, so only
    // the depth of 100000 brackets can make it fail. A reader that called itself for each bracket
    // without a limit could run out of stack here.
    cases.push_back(R"({"extra": )" + deep + "," + whole.substr(1));
    cases.push_back(Report(deep, "", ""));
    // A million braces that never close: the reader has to give up on the way down, not only when
    // it misses an end.
    cases.push_back(std::string(1000000, '{'));
    for (const std::string& json : cases) {
        const Contents contents = Parse(json);
        // Some cases are hundreds of thousands of characters long, so a failure prints only the
        // first 200.
        EXPECT_FALSE(contents.read) << json.substr(0, 200);
        EXPECT_EQ(Text(contents, "A.tpk"), kUnreadable) << json.substr(0, 200);
    }
}

// The counterpart of the deep cases: a limit set at the depth of a report itself would pass those
// and fail here. The value nests 20 arrays and two objects, which the outer object brings to 23
// levels.
TEST(ContentsCore, NestingAReportNeverHasIsStillRead) {
    // An unread member that nests a few levels (more than a report's own three) is only skipped.
    const std::string nested = std::string(20, '[') + "{\"a\": {}}" + std::string(20, ']');
    EXPECT_TRUE(Parse(R"({"extra": )" + nested + "," + Report("", "", "").substr(1)).read);
}

// The deadline is judged first and wins even over exit code 0 with a whole report. Codes 0 and 1
// then hand the output to the reader, and other codes give the message with the number, signed,
// and leave the output unread, as the case with code 2 and a good report shows.
TEST(ContentsCore, AnEndedRunIsJudgedByHowItEnded) {
    const std::string report = Report("", "", "");
    const struct {
        const char* what;
        int exitCode;
        bool timedOut;
        std::string output;
        // The first two cases take their text from Parse and Text themselves, so they check only
        // that FromRun passes the output on; the wording is pinned by the first test.
        std::string text;
    } cases[] = {
        {"whole image", 0, false, report, Text(Parse(report), "A.tpk")},
        {"damaged image: still a report", 1, false, report, Text(Parse(report), "A.tpk")},
        {"a report that is not one", 0, false, "garbage", kUnreadable},
        {"cannot read", 2, false, report,
         "A.tpk\n\ntpkinfo could not read the image (exit code 2)."},
        {"killed by a signal", 137, false, "",
         "A.tpk\n\ntpkinfo could not read the image (exit code 137)."},
        {"a negative code", -1073741819, false, "",
         "A.tpk\n\ntpkinfo could not read the image (exit code -1073741819)."},
        {"killed at the deadline, whatever it wrote", 0, true, report,
         "A.tpk\n\ntpkinfo did not finish in time."},
    };
    for (const auto& c : cases) {
        const Contents contents = FromRun(c.exitCode, c.timedOut, c.output);
        EXPECT_EQ(Text(contents, "A.tpk"), c.text) << c.what;
    }
    // The loop compares texts only, so the flag is checked here for the exit code that is not zero
    // and still brings a report.
    EXPECT_TRUE(FromRun(1, false, report).read);
    EXPECT_EQ(
        Text(frontend::contents::NotFound("C:\\Program Files\\packvault"), "A.tpk"),
        "A.tpk\n\ntpkinfo was not found in the program folder:\nC:\\Program Files\\packvault");
    EXPECT_EQ(Text(frontend::contents::Problem("Why."), "A.tpk"), "A.tpk\n\nWhy.");
}

}  // namespace

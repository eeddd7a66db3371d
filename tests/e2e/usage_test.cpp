// The dump tool's command line and start-up, seen from outside: banner, usage text, the
// start-up refusals and their exit codes.
#include "child.h"

#include <gtest/gtest.h>

#include <ostream>
#include "tests/common/tool_texts.h"

namespace {

const std::string& banner = test_common::pakdump_banner;
const std::string& usage = test_common::pakdump_usage;
const std::string insufficient = "\r\nINSUFFICIENT MEMORY\r\n";

struct Outcome {
    int code;
    std::string out, err;
};

Outcome run_pakdump(std::vector<std::string> args,
                    std::map<std::string, std::optional<std::string>> env = {}) {
    e2e::TempFolder folder;
    e2e::ChildOptions options;
    options.args = std::move(args);
    options.env = std::move(env);
    options.cwd = folder.path.string();
    e2e::Child child(e2e::pakdump_path(), options);
    child.close_input();
    int code = child.finish(20000);
    return {code, child.output(), child.errors()};
}

struct UsageCase {
    const char* what;
    std::vector<std::string> args;
};
// Printed in the test list as its name, not as raw bytes.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.what; }

class UsageText : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageText, ShowsBannerAndUsageByteForByteAndEnds240) {
    Outcome r = run_pakdump(GetParam().args);
    EXPECT_EQ(r.code, 240);
    EXPECT_EQ(r.out, banner + usage);
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    BadCommandLines, UsageText,
    ::testing::Values(UsageCase{"NoWord", {}}, UsageCase{"QuestionMarkFirst", {"?x"}},
                      UsageCase{"FourWords", {"NAME", "9600", "2", "MORE"}},
                      UsageCase{"SwitchWord", {"-x"}},
                      UsageCase{"SwitchAfterName", {"NAME", "-b9600"}},
                      UsageCase{"SlashQuestionMark", {"/?"}}, UsageCase{"DashQuestionMark", {"-?"}},
                      UsageCase{"SlashQuestionMarkAfterName", {"NAME", "/?"}},
                      // Ω has no code page 850 form: '?' comes first.
                      UsageCase{"FirstLetterOutsideTheCodePage", {"\u03A9mega"}}),
    [](const ::testing::TestParamInfo<UsageCase>& param_info) { return param_info.param.what; });

// Rate and port words that end in the usage text before the serial port is opened.
struct RateCase {
    const char* what;
    std::vector<std::string> args;
    bool invalid_rate;  // "Invalid baud rate" comes before the usage text
};
// Printed in the test list as its name, not as raw bytes.
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.what; }

class RateAndPort : public ::testing::TestWithParam<RateCase> {};

TEST_P(RateAndPort, EndsWithTheUsageText) {
    Outcome r = run_pakdump(GetParam().args);
    EXPECT_EQ(r.code, 240);
    EXPECT_EQ(r.out, banner + (GetParam().invalid_rate ? "Invalid baud rate\r\n" : "") + usage);
}

INSTANTIATE_TEST_SUITE_P(
    Words, RateAndPort,
    ::testing::Values(
        RateCase{"PortWordZeroIsLookedAtBeforeTheRate", {"NAME", "110", "0"}, false},
        RateCase{"RateNotInTheTable", {"NAME", "110"}, true},
        RateCase{"RateTextIsExact", {"NAME", "09600"}, true},
        RateCase{"EmptyRateBeforeComma", {"NAME", ",2"}, true},
        RateCase{"EmptyPortAfterComma", {"NAME", "9600,"}, false},
        RateCase{"RatePartTooLongForItsBuffer", {"NAME", "1234567890,2"}, true},
        RateCase{"NineCharacterRatePartIsOnlyInvalid", {"NAME", "123456789,2"}, true},
        RateCase{"NameLongerThanFifteenCharacters", {"ABCDEFGHIJKLMNOP", "9600"}, false},
        RateCase{"LongNameIsRefusedBeforeTheRate", {"ABCDEFGHIJKLMNOP", "110"}, false}),
    [](const ::testing::TestParamInfo<RateCase>& param_info) { return param_info.param.what; });

TEST(StartUp, DosOlderThan320IsRefusedWithInsufficientMemory) {
    Outcome r = run_pakdump({"NAME"}, {{"PAKDUMP_DOS_VERSION", "3.10"}});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, insufficient);
}

TEST(StartUp, Dos320Runs) {
    Outcome r = run_pakdump({}, {{"PAKDUMP_DOS_VERSION", "3.20"}});
    EXPECT_EQ(r.code, 240);
    EXPECT_EQ(r.out, banner + usage);
}

// 1024 bytes of static data + 4096 of stack + 8192 of heap = 832 paragraphs.
TEST(StartUp, SmallestDataGroupRunsAndOneParagraphLessIsRefused) {
    Outcome fits = run_pakdump({}, {{"PAKDUMP_DOS_MEMORY", "832"}});
    EXPECT_EQ(fits.code, 240);
    EXPECT_EQ(fits.out, banner + usage);
    Outcome short_by_one = run_pakdump({}, {{"PAKDUMP_DOS_MEMORY", "831"}});
    EXPECT_EQ(short_by_one.code, 1);
    EXPECT_EQ(short_by_one.out, insufficient);
}

TEST(StartUp, UnreadableSettingIsReportedAndTheDefaultUsed) {
    Outcome r = run_pakdump({}, {{"PAKDUMP_DOS_VERSION", "new"}});
    EXPECT_EQ(r.code, 240);
    EXPECT_EQ(r.out, banner + usage);
    EXPECT_NE(r.err.find("PAKDUMP_DOS_VERSION \"new\""), std::string::npos) << r.err;
}

}  // namespace

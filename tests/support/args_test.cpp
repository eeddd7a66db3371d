// The argument parser: positional strings, flag, number and text switches, the template
// checks, and the buffer limits; and the copy of the command tail from the PSP.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "tests/common/dos_machine.h"
#include "support/args.h"
#include "support/format.h"

namespace {

// A command line buffer with a guard area behind it, and a list of up to 8 strings.
struct Line {
    explicit Line(const std::string& text) {
        std::memset(buffer, 0x5A, sizeof buffer);
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        length = text.size();
    }
    bool guard_intact() const {
        for (std::size_t i = length + 1; i < sizeof buffer; ++i)
            if (static_cast<unsigned char>(buffer[i]) != 0x5A) return false;
        return true;
    }
    char buffer[args_line_size + 64];
    std::size_t length;
};

struct List {
    explicit List(std::uint16_t max) { list.max = max; }
    std::vector<std::string> strings() const {
        std::vector<std::string> out;
        for (int i = 0; i < list.count; ++i) out.emplace_back(list.items[i]);
        return out;
    }
    char* items[8] = {};
    arg_list list{0, 0, items};
};

using Strings = std::vector<std::string>;

TEST(ArgsParse, EmptyLineGivesNoStrings) {
    Line line("");
    List pos(3);
    EXPECT_EQ(args_parse(line.buffer, "", {&pos.list}), 0);
    EXPECT_EQ(pos.list.count, 0);
}

TEST(ArgsParse, BlanksAndTabsAroundAndBetweenSeparateTheStrings) {
    for (const char* text : {"  A.TPK   9600  2  ", "\tA.TPK\t\t9600 \t2\t", "A.TPK 9600 2"}) {
        Line line(text);
        List pos(3);
        EXPECT_EQ(args_parse(line.buffer, "", {&pos.list}), 0) << text;
        EXPECT_EQ(pos.strings(), (Strings{"A.TPK", "9600", "2"})) << text;
        EXPECT_TRUE(line.guard_intact());
    }
}

TEST(ArgsParse, TooManyStringsGivesMinus6AfterTheFirstAreStored) {
    Line line("a b c d");
    List pos(3);
    EXPECT_EQ(args_parse(line.buffer, "", {&pos.list}), -6);
    EXPECT_EQ(pos.strings(), (Strings{"a", "b", "c"}));
}

TEST(ArgsParse, SwitchInThePositionalPassIsRejected) {
    for (const char* text : {"-x", "name -x", "-", "a - b"}) {
        Line line(text);
        List pos(3);
        EXPECT_EQ(args_parse(line.buffer, "", {&pos.list}), -2) << text;
    }
}

struct NumberCase {
    const char* text;
    int code;
    std::uint16_t value;
};

class NumberSwitch : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberSwitch, ReadsItsBaseAndLimits) {
    const NumberCase& c = GetParam();
    Line line(c.text);
    std::uint16_t rate = 0xEEEE;
    List pos(3);
    EXPECT_EQ(args_parse(line.buffer, "b#", {&rate, &pos.list}), c.code) << c.text;
    if (c.code != -6) {
        EXPECT_EQ(rate, c.value) << c.text;
    }
}

const NumberCase number_cases[] = {
    {"-b9600", 0, 9600},    {"-b0x2580", 0, 9600}, {"-b0X2580", 0, 9600},
    {"-b022600", 0, 9600},  {"-b-5", 0, std::uint16_t(-5)}, {"-b", 0, 0},
    {"-b-", 0, 0},          {"-b0x", 0, 0},        {"-b96z", -2, 96},
    {"-b65535", 0, 65535},  {"-b65536", -6, 0},    {"-b09", -2, 0},
    {"-b0xFFFF", 0, 0xFFFF}, {"-b0x10000", -6, 0}, {"-b1 -b2", 0, 2},
    {"-B5", -2, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, NumberSwitch, ::testing::ValuesIn(number_cases));

TEST(ArgsParse, LongNumberSwitchHolds32Bits) {
    Line line("-n4294967295 -m0x80000000");
    std::uint32_t n = 0, m = 0;
    List pos(3);
    EXPECT_EQ(args_parse(line.buffer, "n$,m$", {&n, &m, &pos.list}), 0);
    EXPECT_EQ(n, 4294967295u);
    EXPECT_EQ(m, 0x80000000u);
    Line big("-n4294967296");
    EXPECT_EQ(args_parse(big.buffer, "n$", {&n, &pos.list}), -6);
}

TEST(ArgsParse, FlagSwitch) {
    struct Case {
        const char* text;
        int code;
        std::uint16_t flag;
    };
    for (const Case& c : {Case{"-v", 0, 1}, Case{"", 0, 0}, Case{"-vx", -2, 1},
                          Case{"-V", -2, 0}, Case{"a -v b", 0, 1}}) {
        Line line(c.text);
        std::uint16_t flag = 7;
        List pos(3);
        EXPECT_EQ(args_parse(line.buffer, "v!", {&flag, &pos.list}), c.code) << c.text;
        EXPECT_EQ(flag, c.flag) << c.text;
    }
    Line line("a -v b");
    std::uint16_t flag = 0;
    List pos(3);
    ASSERT_EQ(args_parse(line.buffer, "v!", {&flag, &pos.list}), 0);
    EXPECT_EQ(pos.strings(), (Strings{"a", "b"}));
}

TEST(ArgsParse, TextSwitchCollectsEveryOccurrenceBeforeThePositionalStrings) {
    Line line("-ifoo -ibar baz");
    List inc(4), pos(3);
    EXPECT_EQ(args_parse(line.buffer, "i*", {&inc.list, &pos.list}), 0);
    EXPECT_EQ(inc.strings(), (Strings{"foo", "bar"}));
    EXPECT_EQ(pos.strings(), (Strings{"baz"}));
    // The strings lie one after another at the start of the caller's buffer.
    EXPECT_EQ(std::string(line.buffer, 12), std::string("foo\0bar\0baz\0", 12));
    EXPECT_TRUE(line.guard_intact());
}

TEST(ArgsParse, SeveralItemsInTemplateOrder) {
    Line line("file -v -r0x10 -ione -n-3 more -itwo");
    std::uint16_t verbose = 0, rate = 0;
    std::uint32_t n = 0;
    List inc(4), pos(3);
    EXPECT_EQ(args_parse(line.buffer, "v!,r#,i*,n$", {&verbose, &rate, &inc.list, &n, &pos.list}),
              0);
    EXPECT_EQ(verbose, 1);
    EXPECT_EQ(rate, 16);
    EXPECT_EQ(n, std::uint32_t(-3));
    EXPECT_EQ(inc.strings(), (Strings{"one", "two"}));
    EXPECT_EQ(pos.strings(), (Strings{"file", "more"}));
}

TEST(ArgsParse, BadTemplatesGiveMinus1) {
    std::uint16_t a = 0, b = 0;
    List pos(3);
    for (const char* tmpl : {"a!;b!", "1!", "a?", "a", "a!,", "a!b!"}) {
        Line line("x");
        EXPECT_EQ(args_parse(line.buffer, tmpl, {&a, &b, &pos.list}), -1) << tmpl;
    }
    Line line("x");
    EXPECT_EQ(args_parse(line.buffer, "a!,b!", {&a, &b}), -1);  // no pointer for the strings
}

TEST(ArgsParse, ValuesSetBeforeAFailureStay) {
    Line line("-a -b9z");
    std::uint16_t a = 0, b = 0;
    List pos(3);
    EXPECT_EQ(args_parse(line.buffer, "a!,b#", {&a, &b, &pos.list}), -2);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 9);
}

TEST(ArgsParse, LineLongerThanTheWorkingCopyIsRefusedUntouched) {
    const std::string longest(args_line_size - 1, 'a');
    Line fits(longest);
    List pos(3);
    EXPECT_EQ(args_parse(fits.buffer, "", {&pos.list}), 0);
    EXPECT_EQ(pos.strings(), (Strings{longest}));

    const std::string text(args_line_size, 'a');
    Line line(text);
    EXPECT_EQ(args_parse(line.buffer, "", {&pos.list}), -2);
    EXPECT_EQ(std::string(line.buffer), text);
    EXPECT_TRUE(line.guard_intact());
}

// ---- The command tail ---------------------------------------------------------------------

class CommandTailCopy : public ::testing::Test {
protected:
    void start(std::vector<std::string> words) {
        dos::MachineConfig config = test_common::machine_config();
        config.arguments = std::move(words);
        dos::machine_start(config);
        std::memset(buffer, 0x5A, sizeof buffer);
        command_tail_copy(buffer);
    }
    char buffer[256];
};

TEST_F(CommandTailCopy, CopiesTheWordsJoinedByBlanks) {
    start({"NAME", "9600", "2"});
    EXPECT_STREQ(skip_spaces(buffer), "NAME 9600 2");
}

TEST_F(CommandTailCopy, EmptyTailGivesAnEmptyText) {
    start({});
    EXPECT_STREQ(skip_spaces(buffer), "");
}

TEST_F(CommandTailCopy, LongTailIsCutAt127BytesAndEndedInTheBuffer) {
    start({std::string(100, 'a'), std::string(100, 'b')});
    EXPECT_LE(std::strlen(buffer), 127u);
    EXPECT_GT(std::strlen(buffer), 120u);
    for (std::size_t i = 128; i < sizeof buffer; ++i)
        ASSERT_EQ(static_cast<unsigned char>(buffer[i]), 0x5A) << i;
}

}  // namespace

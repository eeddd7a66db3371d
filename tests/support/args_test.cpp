// The argument parser: positional strings, flag, number and text switches, the template
// checks, and the buffer limits; and the copy of the command tail from the PSP.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "tests/common/dos_machine.h"
#include "support/args.h"
#include "support/format.h"
#include "tests/common/param_name.h"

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

void PrintTo(const NumberCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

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
    {"-b9600", 0, 9600},
    {"-b0x2580", 0, 9600},
    {"-b0X2580", 0, 9600},
    {"-b022600", 0, 9600},
    {"-b-5", 0, std::uint16_t(-5)},
    {"-b", 0, 0},
    {"-b-", 0, 0},
    {"-b0x", 0, 0},
    {"-b96z", -2, 96},
    {"-b65535", 0, 65535},
    {"-b65536", -6, 0},
    {"-b09", -2, 0},
    {"-b0xFFFF", 0, 0xFFFF},
    {"-b0x10000", -6, 0},
    {"-b1 -b2", 0, 2},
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
    for (const Case& c : {Case{"-v", 0, 1}, Case{"", 0, 0}, Case{"-vx", -2, 1}, Case{"-V", -2, 0},
                          Case{"a -v b", 0, 1}}) {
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

// ---- The result pointers ------------------------------------------------------------------

// Result variables for a parse that hands its pointers over at run time. Each slot is big
// enough for any type (a flag, a 16- or 32-bit number, a list) and starts with marks that a
// write through its pointer changes; the last slot handed over is the caller's positional list.
struct Slots {
    static constexpr std::size_t size = 16;
    static constexpr std::uint16_t mark = 0xBEEF;
    struct Slot {
        char* items[4] = {};
        arg_list list{mark, 4, items};
    };
    Slot slot[size];
    void* pointers[size];
    Slots() {
        for (std::size_t i = 0; i < size; ++i) pointers[i] = &slot[i].list;
    }
    bool untouched() const {
        for (const Slot& s : slot)
            if (s.list.count != mark || s.list.max != 4 || s.list.items != s.items) return false;
        return true;
    }
};

struct PointerCase {
    const char* what;
    const char* line;
    const char* tmpl;
    std::size_t given;  // pointers handed over, the last meant as the positional list
};

// Fewer pointers than the template takes (one per item, then the positional list): refused
// before the first pass, with neither a variable nor the line written. The last three rows
// are command lines found by fuzzing: with 13 pointers for 13 items a 16-bit number item or
// a flag item was given the positional list and wrote its count (7 or 11 with a max of 3 or
// 7), leaving text pointers that pointed nowhere.
const PointerCase too_few_pointers[] = {
    {"no pointer for the strings", "a b", "", 0},
    {"flag item, no list", "-a x", "a!", 1},
    {"two items, no list", "-a -b5 x", "a!,b#", 2},
    {"text item, no list", "-ifoo x", "i*", 1},
    {"one item short", "-a -b5 x", "a!,b#,c$", 2},
    {"fault after the items needs the list as well", "-a x", "a!;b!", 1},
    {"fault after the items, no pointer", "-a x", "a!,", 0},
    {"too long a line is no excuse", nullptr, "a!", 1},
    {"13 number items, the last takes the list", "-b7A", "t$,s#,c$,a#,c#,s#,c$,a#,c#,s#,a$,a#,b#c#",
     13},
    {"13 items, a flag takes the list",
     "@ -c 7\xff\xff\xff\xff"
     "7 EE",
     "a$,b#,a$,b$,a$,b#,a$,b$,d$,d$,b#,a$,c!\"", 13},
    {"13 items, a hexadecimal number takes the list",
     "--b0xbb   -b0xb \xad"
     "b0x -b0xabCCb0\x82"
     "b -b0x  -b0b\xff"
     "-b0xb - -b0xb\xff"
     "-b0xb -b -b0xb  -b0x xbb0P\x11"
     "AA",
     "t$,s#,c$,a#,c$,a#,c#,s#,a$,a!,a!,a!,b#", 13},
};

void PrintTo(const PointerCase& c, std::ostream* os) { *os << c.what; }

class TooFewPointers : public ::testing::TestWithParam<PointerCase> {};

TEST_P(TooFewPointers, RefusesBeforeWritingAnything) {
    const PointerCase& c = GetParam();
    const std::string text = c.line != nullptr ? c.line : std::string(args_line_size, 'a');
    Line line(text);
    Slots slots;
    EXPECT_EQ(args_parse(line.buffer, c.tmpl, slots.pointers, c.given), -1) << c.what;
    EXPECT_TRUE(slots.untouched()) << c.what;
    EXPECT_EQ(std::string(line.buffer), text) << c.what;
    EXPECT_TRUE(line.guard_intact()) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, TooFewPointers, ::testing::ValuesIn(too_few_pointers),
                         [](const auto& p) { return test_common::case_name(p.param.what); });

// The same templates with the one pointer more that they take: the parse runs, and each
// list, the positional one included, keeps to its max with its strings inside the line.
struct EnoughCase {
    const char* line;
    const char* tmpl;
    std::size_t items;  // the positional list is slot `items`
    int code;
    Strings positional;
};

const EnoughCase enough_pointers[] = {
    {"a b", "", 0, 0, {"a", "b"}},
    {"-a x", "a!", 1, 0, {"x"}},
    {"-a -b5 x y", "a!,b#", 2, 0, {"x", "y"}},
    {"-ifoo x -ibar", "i*", 1, 0, {"x"}},
    {"a b c d e", "i*", 1, -6, {"a", "b", "c", "d"}},
    {"-a x", "a!;b!", 1, -1, {}},
    {"-b7A", "t$,s#,c$,a#,c#,s#,c$,a#,c#,s#,a$,a#,b#c#", 13, -2, {}},
    {"-b7 x", "t$,s#,c$,a#,c#,s#,c$,a#,c#,s#,a$,a#,b#c#", 13, -1, {}},
    {"@ -c 7 EE", "a$,b#,a$,b$,a$,b#,a$,b$,d$,d$,b#,a$,c!", 13, 0, {"@", "7", "EE"}},
    {"-b0xb -b0x x", "t$,s#,c$,a#,c$,a#,c#,s#,a$,a!,a!,a!,b#", 13, 0, {"x"}},
};

void PrintTo(const EnoughCase& c, std::ostream* os) { *os << c.tmpl << " on " << c.line; }

class EnoughPointers : public ::testing::TestWithParam<EnoughCase> {};

TEST_P(EnoughPointers, ListsKeepToTheirMaxAndTheLine) {
    const EnoughCase& c = GetParam();
    Line line(c.line);
    Slots slots;
    EXPECT_EQ(args_parse(line.buffer, c.tmpl, slots.pointers, c.items + 1), c.code) << c.line;
    // Slots beyond the ones handed over are never reached.
    for (std::size_t i = c.items + 1; i < Slots::size; ++i)
        EXPECT_EQ(slots.slot[i].list.count, Slots::mark) << c.line << " slot " << i;
    const arg_list& pos = slots.slot[c.items].list;
    if (pos.count == Slots::mark) {
        EXPECT_TRUE(c.positional.empty()) << c.line << ": the positional pass did not run";
        return;
    }
    ASSERT_LE(pos.count, pos.max) << c.line;
    Strings got;
    for (std::uint16_t i = 0; i < pos.count; ++i) {
        EXPECT_GE(pos.items[i], line.buffer) << c.line;
        EXPECT_LT(pos.items[i], line.buffer + line.length + 1) << c.line;
        got.emplace_back(pos.items[i]);
    }
    EXPECT_EQ(got, c.positional) << c.line;
    EXPECT_TRUE(line.guard_intact()) << c.line;
}

INSTANTIATE_TEST_SUITE_P(Table, EnoughPointers, ::testing::ValuesIn(enough_pointers));

TEST(ArgsParse, NullPointersAndListsWithoutRoomAreRefusedUntouched) {
    std::uint16_t flag = 7;
    List pos(3);
    arg_list no_items{5, 2, nullptr};  // a max but nowhere to keep the strings
    struct Case {
        const char* what;
        const char* tmpl;
        std::initializer_list<void*> pointers;
    };
    for (const Case& c : {Case{"null positional list", "", {nullptr}},
                          Case{"null flag", "a!", {nullptr, &pos.list}},
                          Case{"null list after a flag", "a!", {&flag, nullptr}},
                          Case{"text item without items", "i*", {&no_items, &pos.list}},
                          Case{"positional list without items", "a!", {&flag, &no_items}}}) {
        Line line("-a x");
        pos.list.count = 9;
        EXPECT_EQ(args_parse(line.buffer, c.tmpl, c.pointers), -1) << c.what;
        EXPECT_EQ(flag, 7) << c.what;
        EXPECT_EQ(pos.list.count, 9) << c.what;
        EXPECT_EQ(no_items.count, 5) << c.what;
        EXPECT_STREQ(line.buffer, "-a x") << c.what;
    }
    // A list of max 0 needs no items: a string for it is too many.
    arg_list empty{0, 0, nullptr};
    Line words("x");
    EXPECT_EQ(args_parse(words.buffer, "", {&empty}), -6);
    Line none("");
    EXPECT_EQ(args_parse(none.buffer, "", {&empty}), 0);
}

// The dump tool's own call at every max: the count never passes the max, the words lie in
// the line one after another, and a word more than fits gives -6.
TEST(ArgsParse, PositionalCountKeepsToEveryMax) {
    struct Case {
        const char* text;
        Strings words;
    };
    const Case cases[] = {
        {"", {}},
        {"one", {"one"}},
        {"one two", {"one", "two"}},
        {" one  two\tthree ", {"one", "two", "three"}},
        {"a b c d e f g", {"a", "b", "c", "d", "e", "f", "g"}},
    };
    for (const Case& c : cases) {
        const char* const text = c.text;
        const Strings& words = c.words;
        for (std::uint16_t max = 0; max <= 4; ++max) {
            Line line(text);
            List pos(max);
            const int code = args_parse(line.buffer, "", {&pos.list});
            const std::size_t kept = std::min<std::size_t>(words.size(), max);
            EXPECT_EQ(code, words.size() > max ? -6 : 0) << text << " max " << max;
            ASSERT_EQ(pos.list.count, kept) << text << " max " << max;
            char* next = line.buffer;
            for (std::uint16_t i = 0; i < pos.list.count; ++i) {
                EXPECT_EQ(pos.list.items[i], next) << text << " max " << max;
                EXPECT_EQ(std::string(pos.list.items[i]), words[i]);
                next += words[i].size() + 1;
            }
            EXPECT_LE(next, line.buffer + line.length + 1);
            EXPECT_TRUE(line.guard_intact());
        }
    }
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

// Text routines, wildcard matching, decimal reading and number text, and the code page 850
// class and case tables.
#include <ostream>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/format.h"

namespace {

struct WildcardCase {
    const char* text;
    const char* pattern;
    int fold;
    int expected;
};

void PrintTo(const WildcardCase& c, std::ostream* os) {
    *os << '"' << c.text << "\" against \"" << c.pattern << (c.fold ? "\", folded" : "\"");
}

class MatchWildcard : public ::testing::TestWithParam<WildcardCase> {};

TEST_P(MatchWildcard, MatchesTheWholeText) {
    const WildcardCase& c = GetParam();
    EXPECT_EQ(match_wildcard(c.text, int(std::strlen(c.text)), c.pattern,
                             int(std::strlen(c.pattern)), c.fold),
              c.expected)
        << "text '" << c.text << "' pattern '" << c.pattern << "'";
}

const WildcardCase wildcard_cases[] = {
    {"path", "PATH", 1, 1},
    {"path", "PATH", 0, 0},
    {"PATH", "P*H", 1, 1},
    {"PH", "P*H", 1, 1},
    {"PATHS", "P*H", 1, 0},
    {"P", "P?", 1, 0},
    {"PA", "P?", 1, 1},
    {"", "", 1, 1},
    {"A", "", 1, 0},
    {"", "*", 1, 1},
    {"", "**", 1, 1},
    {"", "?", 1, 0},
    {"ANYTHING", "*", 1, 1},
    {"ABCABD", "*ABD", 0, 1},
    {"ABCABC", "*ABD", 0, 0},
    {"ABXCDYEF", "AB*CD*EF", 0, 1},
    {"ABXCDYEG", "AB*CD*EF", 0, 0},
    {"ABCD", "A*B*C*D", 0, 1},
    {"ABCD", "A**D", 0, 1},
    {"AB", "*B*", 0, 1},
    {"ABC", "A*?", 0, 1},
    {"A", "A*?", 0, 0},
    {"COMSPEC", "COM*", 1, 1},
    {"COM", "COM?*", 1, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, MatchWildcard, ::testing::ValuesIn(wildcard_cases));

TEST(MatchWildcard, UsesOnlyTheGivenLengths) {
    EXPECT_EQ(match_wildcard("PATH=Z:\\", 4, "PATHX", 4, 1), 1);
}

TEST(ReadDecimal, ReadsSignAndDigitsAndMovesPastThem) {
    struct Case {
        const char* text;
        int code;
        int value;
        int moved;
    };
    const Case cases[] = {
        {"123x", 0, 123, 3},    {"-45 ", 0, -45, 3},      {"+7", 0, 7, 2},
        {"32767", 0, 32767, 5}, {"-32768", 0, -32768, 6}, {"32768", -6, 99, 0},
        {"-32769", -6, 99, 0},  {"999999", -6, 99, 0},    {"abc", 0, 0, 0},
    };
    for (const Case& c : cases) {
        const char* p = c.text;
        std::int16_t value = 99;
        EXPECT_EQ(read_decimal(&p, &value), c.code) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(p - c.text, c.moved) << c.text;
    }
}

TEST(NumberText, WritesDigitsWithoutLeadingZerosOrNul) {
    char buffer[40];
    fill_bytes(buffer, sizeof buffer, '#');
    EXPECT_EQ(number_to_text(buffer, 0, 10), 1);
    EXPECT_EQ(std::string(buffer, 2), "0#");
    EXPECT_EQ(number_to_text(buffer, 0xFFFF, 16), 4);
    EXPECT_EQ(std::string(buffer, 5), "FFFF#");
    EXPECT_EQ(number_to_text(buffer, 0xFFFF, 2), 16);
    EXPECT_EQ(long_to_text(buffer, 0xFFFFFFFFu, 2), 32);
    EXPECT_EQ(buffer[32], '#');
    EXPECT_EQ(long_to_text(buffer, 4294967295u, 10), 10);
    EXPECT_EQ(std::string(buffer, 10), "4294967295");
    EXPECT_EQ(long_to_text(buffer, 35, 12), 2);
    EXPECT_EQ(std::string(buffer, 2), "2B");
}

TEST(TextRoutines, CopyBytesHandlesOverlapInBothDirections) {
    char up[] = "abcdef";
    EXPECT_EQ(copy_bytes(up + 2, up, 4), up + 6);
    EXPECT_STREQ(up, "ababcd");
    char down[] = "abcdef";
    copy_bytes(down, down + 2, 4);
    EXPECT_STREQ(down, "cdefef");
}

TEST(TextRoutines, JoinCopyUpperAndSkip) {
    char buffer[32];
    char* end = join_texts(buffer, {"AB", "", "cd", nullptr, "ignored"});
    EXPECT_STREQ(buffer, "ABcd");
    EXPECT_EQ(end, buffer + 4);

    end = copy_upper(buffer, "name.tpk\x82");
    EXPECT_STREQ(buffer, "NAME.TPKE");
    EXPECT_EQ(end, buffer + 9);
    char text[] = "mixed Case";
    upper_in_place(text);
    EXPECT_STREQ(text, "MIXED CASE");

    const char* line = " \t\r\nword  rest";
    EXPECT_EQ(skip_spaces(line), line + 4);
    EXPECT_EQ(skip_word(line + 4), line + 8);
    EXPECT_EQ(*skip_word("end"), '\0');
    EXPECT_EQ(text_length(""), 0);
    EXPECT_EQ(find_byte("abcabc", 6, 'c'), 2);
    EXPECT_EQ(find_byte("abc", 3, 'z'), -1);
    EXPECT_EQ(*fill_bytes(buffer, 3, 'q'), buffer[3]);
    EXPECT_EQ(std::string(buffer, 3), "qqq");
}

TEST(TextRoutines, CompareFoldedUsesUpperCaseThenLengths) {
    EXPECT_EQ(compare_folded("path", 4, "PATH", 4), 0);
    EXPECT_EQ(compare_folded("PATHX", 5, "path", 4), 1);
    EXPECT_EQ(compare_folded("ABC", 3, "ABD", 3), 'C' - 'D');
    EXPECT_EQ(compare_folded("abc", 2, "ABD", 2), 0);
}

// ---- Class and case tables ------------------------------------------------------------

TEST(CharacterClass, AsciiClasses) {
    for (int c = 0; c < 128; ++c) {
        EXPECT_EQ(is_upper(c), c >= 'A' && c <= 'Z') << c;
        EXPECT_EQ(is_lower(c), c >= 'a' && c <= 'z') << c;
        EXPECT_EQ(is_digit(c), c >= '0' && c <= '9') << c;
        EXPECT_EQ(is_space(c), c == ' ' || (c >= 9 && c <= 13)) << c;
        EXPECT_EQ(is_cntrl(c), c < 0x20 || c == 0x7F) << c;
        EXPECT_EQ(is_xdigit(c),
                  (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))
            << c;
        EXPECT_EQ(is_punct(c), c > 0x20 && c < 0x7F && !(c >= '0' && c <= '9') &&
                                   !(c >= 'A' && c <= 'Z') && !(c >= 'a' && c <= 'z'))
            << c;
        // Printable: letters, digits, punctuation and the blank.
        EXPECT_EQ(is_print(c), c >= 0x20 && c < 0x7F) << c;
        EXPECT_EQ(is_graph(c), c > 0x20 && c < 0x7F) << c;
    }
}

TEST(CharacterClass, CodePage850Bytes) {
    EXPECT_TRUE(is_upper(0x80));
    EXPECT_TRUE(is_upper(0xED));
    EXPECT_TRUE(is_upper(0xB6));
    EXPECT_TRUE(is_lower(0x81));
    EXPECT_TRUE(is_lower(0xEC));
    EXPECT_TRUE(is_alpha(0xA4));
    EXPECT_TRUE(is_punct(0x9C));
    EXPECT_TRUE(is_punct(0xFD));
    EXPECT_TRUE(is_space(0xFF));
    EXPECT_TRUE(is_print(0xFF));
    EXPECT_FALSE(is_graph(0xFF));
    EXPECT_EQ(character_class(0xFF), 0x88);
    // Box and block characters are in no class.
    for (int c : {0xB0, 0xB3, 0xC4, 0xDB, 0xDC, 0xFE}) EXPECT_EQ(character_class(c), 0) << c;
    for (int c : {-1, 256, 1000}) {
        EXPECT_FALSE(is_print(c));
        EXPECT_FALSE(is_cntrl(c));
    }
}

TEST(CaseTables, FoldAsListed) {
    EXPECT_EQ(to_upper('a'), 'A');
    EXPECT_EQ(to_upper('Z'), 'Z');
    EXPECT_EQ(to_lower('Q'), 'q');
    EXPECT_EQ(to_upper(0x84), 'A');  // a with diaeresis
    EXPECT_EQ(to_upper(0x8E), 'A');  // its capital folds too
    EXPECT_EQ(to_upper(0x87), 'C');
    EXPECT_EQ(to_upper(0x9F), 'F');
    EXPECT_EQ(to_upper(0xEC), 'Y');
    EXPECT_EQ(to_upper(0x86), 0x8F);  // a with ring keeps its own capital
    EXPECT_EQ(to_upper(0x91), 0x92);
    EXPECT_EQ(to_upper(0x9B), 0x9D);
    EXPECT_EQ(to_upper(0xD0), 0xD1);
    EXPECT_EQ(to_upper(0xE7), 0xE8);
    EXPECT_EQ(to_upper(0xE1), 0xE1);  // sharp s has no capital
    EXPECT_EQ(to_lower(0x80), 0x87);
    EXPECT_EQ(to_lower(0xB6), 0x83);
    EXPECT_EQ(to_lower(0xED), 0xEC);
    EXPECT_EQ(to_lower(0xE8), 0xE7);
    EXPECT_EQ(to_lower(0x87), 0x87);
    EXPECT_EQ(to_upper(300), 300);
    EXPECT_EQ(to_lower(-5), -5);
}

// 0xE1 (sharp s) sits in the upper-case class but has no small form: it lowers to itself.
TEST(CaseTables, EveryCapitalButSharpSLowersToASmallLetter) {
    EXPECT_TRUE(is_upper(0xE1));
    EXPECT_EQ(to_lower(0xE1), 0xE1);
    for (int c = 0; c < 256; ++c) {
        if (!is_upper(c) || c == 0xE1) continue;
        EXPECT_TRUE(is_lower(to_lower(c))) << std::hex << c;
    }
}

}  // namespace

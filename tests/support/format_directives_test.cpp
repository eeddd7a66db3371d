// The directive set of the formatter: flags and fills, widths, the long marker and every
// conversion letter, through format_message on a plain buffer.
#include <ostream>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/format.h"

namespace {

std::string expand(const char* format, std::vector<FormatArg> args) {
    char buffer[format_buffer_size + 16];
    const int n = format_message(buffer, format, FormatArgs(args.data(), args.size()));
    return std::string(buffer, std::size_t(n));
}

struct DirectiveCase {
    const char* format;
    std::vector<FormatArg> args;
    std::string expected;
};

void PrintTo(const DirectiveCase& c, std::ostream* os) { *os << '"' << c.format << '"'; }

class FormatDirective : public ::testing::TestWithParam<DirectiveCase> {};

TEST_P(FormatDirective, ExpandsAsListed) {
    const DirectiveCase& c = GetParam();
    EXPECT_EQ(expand(c.format, c.args), c.expected) << "format: " << c.format;
}

const DirectiveCase directive_cases[] = {
    // Flag, fill and width.
    {"Creating file %+ 12s", {"ABCDEF.TPK"}, "Creating file   ABCDEF.TPK"},
    {"Creating file %+ 12s", {"ABCDEFGH.TPK"}, "Creating file ABCDEFGH.TPK"},
    {"Creating file %+ 12s", {"ABCDEFGHIJ.TPK"}, "Creating file ABCDEFGHIJ.T"},
    {"%-.6s|", {"AB"}, "AB....|"},
    {"%=.7s|", {"AB"}, "...AB..|"},
    {"%=.6s|", {"ABC"}, "..ABC.|"},
    {"%+*4d", {arg_word('#'), arg_word(12)}, "##12"},
    {"%*d|", {arg_word(5), arg_word(12)}, "   12|"},
    {"%9*d|", {arg_word(3), arg_word(12)}, " 12|"},
    {"%4s|", {"AB"}, "  AB|"},
    {"%2s|", {"ABCD"}, "AB|"},
    {"%0s|", {"ABCD"}, "|"},
    // A width starting with 0 and no flag fills with zeros, also before a minus sign.
    {"%04x", {arg_word(255)}, "00FF"},
    {"%05d", {arg_word(-42)}, "00-42"},
    {"%-x06d", {arg_word(7)}, "7xxxxx"},
    // The long marker takes a 32-bit argument and upper-cases the letter.
    {"%lx", {arg_long(0x12345678)}, "12345678"},
    {"%Lx", {arg_long(0xABCDEF01)}, "ABCDEF01"},
    {"%ld", {arg_long(-100000)}, "-100000"},
    {"%08lX", {arg_long(0xBEEF)}, "0000BEEF"},
    {"%ls", {"text"}, "text"},
    // Every conversion letter.
    {"%d", {arg_word(-32768)}, "-32768"},
    {"%d", {arg_word(0)}, "0"},
    {"%D", {arg_long(-2147483647 - 1)}, "-2147483648"},
    {"%u", {arg_word(65535)}, "65535"},
    {"%U", {arg_long(4294967295u)}, "4294967295"},
    {"%x", {arg_word(0xBEEF)}, "BEEF"},
    {"%X", {arg_long(0xFFFFFFFF)}, "FFFFFFFF"},
    {"%o", {arg_word(8)}, "10"},
    {"%O", {arg_long(0x40000000)}, "10000000000"},
    {"%b", {arg_word(5)}, "101"},
    {"%B", {arg_long(0x80000000)}, "10000000000000000000000000000000"},
    {"%c", {arg_word(0x4142)}, "B"},
    {"%C", {arg_long(0x41424344)}, "D"},
    {"%s|%S", {"one", "two"}, "one|two"},
    {"%m", {arg_word(0x4142)}, "AB"},
    {"%M", {arg_long(0x41424344)}, "ABCD"},
    {"%w", {arg_word(0x4142)}, "BA"},
    {"%W", {arg_long(0x41424344)}, "DCBA"},
    {"100%%", {}, "100%"},
    {"%5%", {}, "    %"},
    {"%q", {}, "%q"},
    {"%3q", {}, " %q"},
    // f takes no argument but keeps fill and width.
    {"%5f|%d", {arg_word(7)}, "     |7"},
    {"%-*3F|",
     {
         arg_word('='),
     },
     "===|"},
    // A missing or mismatched argument gives 0 or an empty text.
    {"%d %s|", {}, "0 |"},
    {"%d", {"text"}, "0"},
    {"%s|", {arg_word(65)}, "|"},
    {"%lx", {arg_word(5)}, "0"},
    {"%x", {arg_long(5)}, "0"},
    {"%s|", {static_cast<const char*>(nullptr)}, "|"},
    // A format that ends inside a directive reads nothing past its end.
    {"abc%", {}, "abc%"},
    {"abc%-", {}, "abc"},
    {"abc%l", {}, "abc%"},
    {"", {}, ""},
    {"line\nfeed", {}, "line\nfeed"},
};

INSTANTIATE_TEST_SUITE_P(Table, FormatDirective, ::testing::ValuesIn(directive_cases));

TEST(FormatMessage, ExpansionIsCutAtTheBufferCapacity) {
    char buffer[64];
    fill_bytes(buffer, sizeof buffer, 0x5A);
    const FormatArg args[] = {"ABCDEFGHIJKLMNOPQRSTUVWXYZ"};
    const int n = format_message(buffer, 10, "%30s and more", FormatArgs(args));
    EXPECT_EQ(n, 10);
    EXPECT_EQ(std::string(buffer, 10), "    ABCDEF");
    for (std::size_t i = 10; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0x5A) << i;
}

TEST(FormatMessage, WideFieldInTheDefaultBufferStopsAtItsEnd) {
    char buffer[format_buffer_size + 8];
    fill_bytes(buffer, sizeof buffer, 0x5A);
    const FormatArg args[] = {arg_word(1)};
    const int n = format_message(buffer, "%30000d", FormatArgs(args));
    EXPECT_EQ(n, format_buffer_size);
    for (std::size_t i = format_buffer_size; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0x5A);
}

TEST(FitField, CentreSplitsTheSurplusWithTheLargerHalfBefore) {
    char out[16];
    char* end = fit_field(out, 7, "ab", 2, justify_centre, '*');
    EXPECT_EQ(std::string(out, std::size_t(end - out)), "***ab**");
    end = fit_field(out, -1, "abc", 3, justify_left, '*');
    EXPECT_EQ(std::string(out, std::size_t(end - out)), "abc");
}

}  // namespace

// Code page 850 against UTF-8 at the layer's edges: the conversions both ways, bytes that
// are not UTF-8, characters the code page lacks, cuts at whole characters, the case map.
#include "platform/dos/codepage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace dos;

struct Conversion {
    const char* what;
    std::string utf8;
    std::string cp850;
};

TEST(CodePage, Utf8BecomesCodePageAndBytesThatAreNotUtf8PassUnchanged) {
    const Conversion cases[] = {
        {"ASCII", "PACK 9600 2", "PACK 9600 2"},
        {"small a umlaut", "b\xC3\xA4r", "b\x84r"},
        {"capital A umlaut", "B\xC3\x84R", "B\x8ER"},
        {"box drawing, three bytes", "\xE2\x95\x94", "\xC9"},
        {"no-break space", "\xC2\xA0", "\xFF"},
        {"euro sign: not in the code page", "\xE2\x82\xAC", "?"},
        {"emoji, four bytes: not in the code page", "\xF0\x9F\x98\x80", "?"},
        {"a lead byte alone", "B\xC3NR", "B\xC3NR"},
        {"a lead byte at the end", "AB\xC3", "AB\xC3"},
        {"a continuation byte alone", "\xA4x", "\xA4x"},
        {"overlong form of NUL", "\xC0\x80", "\xC0\x80"},
        {"overlong slash", "\xE0\x80\xAF", "\xE0\x80\xAF"},
        {"UTF-16 surrogate", "\xED\xA0\x80", "\xED\xA0\x80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},
        {"Latin-1 bytes as they stand", "caf\xE9", "caf\xE9"},
    };
    for (const Conversion& c : cases) EXPECT_EQ(codepage::from_utf8(c.utf8), c.cp850) << c.what;
}

TEST(CodePage, CodePageBecomesUtf8AndEveryByteComesBack) {
    EXPECT_EQ(codepage::to_utf8("B\x8ER.TPK"), "B\xC3\x84R.TPK");
    EXPECT_EQ(codepage::to_utf8("\x9C"), "\xC2\xA3");
    EXPECT_EQ(codepage::to_utf8("\xB0"), "\xE2\x96\x91");
    EXPECT_EQ(codepage::to_utf8("\r\n\x07\x7F"), "\r\n\x07\x7F") << "controls stay as they are";
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, char(b));
        EXPECT_EQ(codepage::from_utf8(codepage::to_utf8(one)), one) << b;
        std::string back;
        EXPECT_TRUE(codepage::dos_name_of(codepage::to_utf8(one), back)) << b;
        EXPECT_EQ(back, one) << b;
    }
}

TEST(CodePage, CutsFallBetweenWholeCharacters) {
    struct Cut {
        std::string utf8;
        std::size_t limit;
        std::string cp850;
    };
    const Cut cases[] = {
        {"ab\xC3\xA4", 3, "ab\x84"},  // the two UTF-8 bytes of ä make one byte
        {"\xC3\xA4\xC3\xA4\xC3\xA4", 2, "\x84\x84"},
        {"a\xE2\x82\xAC"
         "b",
         2, "a?"},
        {"a\xC3", 1, "a"},
        {"xyz", 0, ""},
    };
    for (const Cut& c : cases) EXPECT_EQ(codepage::from_utf8(c.utf8, c.limit), c.cp850) << c.utf8;
}

TEST(CodePage, HostNameWithoutCodePageFormIsNoDosName) {
    std::string out;
    EXPECT_FALSE(codepage::dos_name_of("\xE2\x82\xAC.TXT", out));
    EXPECT_FALSE(codepage::dos_name_of("A\xCC\x88.TXT", out)) << "a combining mark";
    EXPECT_TRUE(codepage::dos_name_of("B\xC3\x84R.TPK", out));
    EXPECT_EQ(out, "B\x8ER.TPK");
    EXPECT_TRUE(codepage::dos_name_of("B\x8ER.TPK", out)) << "not UTF-8: the bytes themselves";
    EXPECT_EQ(out, "B\x8ER.TPK");
}

TEST(CodePage, UpperCaseFollowsTheCountryCaseMap) {
    struct Case {
        std::uint8_t small, capital;
    };
    const Case cases[] = {
        {'a', 'A'},
        {'z', 'Z'},
        {0x84, 0x8E},
        {0x81, 0x9A},
        {0x94, 0x99},
        {0x87, 0x80},
        {0x82, 0x90},
        {0x86, 0x8F},
        {0x91, 0x92},
        {0x9B, 0x9D},
        {0xA4, 0xA5},
        {0xA0, 0xB5},
        {0x85, 0xB7},
        {0xC6, 0xC7},
        {0xD0, 0xD1},
        {0xE4, 0xE5},
        {0xE7, 0xE8},
        {0xEC, 0xED},
        {0xA3, 0xE9},
        {0x8D, 0xDE},
        // No capital in the code page: the letter stays.
        {0xE1, 0xE1},
        {0x98, 0x98},
        {0xD5, 0xD5},
        // Capitals, digits and signs stay.
        {'A', 'A'},
        {0x8E, 0x8E},
        {'5', '5'},
        {'$', '$'},
        {0xC9, 0xC9},
    };
    for (const Case& c : cases) EXPECT_EQ(codepage::upper(c.small), c.capital) << int(c.small);
    EXPECT_EQ(codepage::upper(std::string("b\x84r.tpk")), "B\x8ER.TPK");
}

}  // namespace

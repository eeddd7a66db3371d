// The pack image layout helpers: the 24-bit length, the block digit, deleted types, and the
// names taken from a pack made safe for the current folder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dumptool/pack/image.h"

namespace {

using namespace pack_image;

TEST(PackImage, LengthBytesAreOneUnsignedNumber) {
    const std::uint8_t a[] = {0x00, 0x80, 0x00};
    const std::uint8_t b[] = {0x01, 0x00, 0x00};
    const std::uint8_t c[] = {0xFF, 0xFF, 0xFF};
    EXPECT_EQ(length_from_bytes(a), 32768u);
    EXPECT_EQ(length_from_bytes(b), 65536u);
    EXPECT_EQ(length_from_bytes(c), max_length);
    EXPECT_EQ(file_size_for(1), 9u);
    EXPECT_EQ(first_record, 16);
}

TEST(PackImage, BlockDigitIsTheLowNibbleInHexadecimal) {
    const char* digits = "23456789abcdef";
    for (int k = 0x82; k <= 0x8F; ++k) EXPECT_EQ(block_digit(std::uint8_t(k)), digits[k - 0x82]);
}

TEST(PackImage, DeletedTypesHaveBit7Clear) {
    EXPECT_TRUE(is_deleted(0x03));
    EXPECT_FALSE(is_deleted(0x83));
    EXPECT_EQ(live_type(0x11), 0x91);
}

TEST(PackImage, NameFieldEndsAtTheFirstSpaceOrNul) {
    EXPECT_EQ(name_length(reinterpret_cast<const std::uint8_t*>("PROG    ")), 4);
    EXPECT_EQ(name_length(reinterpret_cast<const std::uint8_t*>("ABCDEFGH")), 8);
    EXPECT_EQ(name_length(reinterpret_cast<const std::uint8_t*>("AB\0CD   ")), 2);
    EXPECT_EQ(name_length(reinterpret_cast<const std::uint8_t*>("        ")), 0);
}

TEST(PackImage, UnsafeNamesAreMadePlainFileNames) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"PROG", "PROG"},
        {"A-B_C$~!", "A-B_C$~!"},
        {"..\\..\\X", "______X"},
        {"C:PROG", "C_PROG"},
        {"A/B", "A_B"},
        {"A.B", "A_B"},
        {"W*?<>|\"+", "W_______"},
        {"\x01\x1F\x7F", "___"},
        {"CON", "CON_"},
        {"con", "con_"},
        {"NUL", "NUL_"},
        {"AUX", "AUX_"},
        {"PRN", "PRN_"},
        {"COM1", "COM1_"},
        {"COM4", "COM4_"},
        {"LPT1", "LPT1_"},
        {"lpt2", "lpt2_"},
        {"CLOCK$", "CLOCK$_"},
        {"COM", "COM"},
        {"COM0", "COM0_"},  // Windows reserves it, and a superscript digit
        {"LPT\xFD", "LPT\xFD_"},
        {"COM10", "COM10"},
        {"CONSOLE", "CONSOLE"},
        {"NULL", "NULL"},
        {"\x82t\xE9", "\x82t\xE9"},
        {"", ""},
    };
    for (const auto& c : cases) {
        char name[10] = {};
        const int n = int(std::strlen(c.in));
        std::memcpy(name, c.in, std::size_t(n));
        const int length = make_name_safe(name, n);
        EXPECT_EQ(std::string(name), c.out) << c.in;
        EXPECT_EQ(length, int(std::strlen(c.out))) << c.in;
    }
}

}  // namespace

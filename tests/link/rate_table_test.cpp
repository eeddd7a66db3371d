// The table of accepted rates is the one place the rates are written: every link time-out
// scales with its multiplier, and the rate lists that users read are checked against it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "dumptool/link/serial.h"

namespace {

// The multiplier a rate must have: the time-outs are set for 9600 baud and grow as the line
// gets slower; a faster line keeps them as they are, never shorter than one tick's worth.
std::uint16_t expected_multiplier(int rate) {
    const int slower = (9600 + rate - 1) / rate;
    return std::uint16_t(slower < 1 ? 1 : slower);
}

std::string read_text(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "300, 600, 1200, 2400, 4800, 9600": the table's texts as a user reads them.
std::string rate_list() {
    std::string list;
    for (const RateEntry* r = rate_table; r->text[0] != 0; ++r)
        list += (list.empty() ? "" : ", ") + std::string(r->text);
    return list;
}

TEST(RateTable, EveryRateScalesTheTimeOutsAndNoneDisarmsThem) {
    for (const RateEntry* r = rate_table; r->text[0] != 0; ++r) {
        SCOPED_TRACE(r->text);
        const int rate = std::atoi(r->text);
        ASSERT_GT(rate, 0);
        // A multiplier of 0 would make every link time-out 0: a dead line never given up.
        EXPECT_GT(r->rate_multiplier, 0);
        EXPECT_EQ(r->rate_multiplier, expected_multiplier(rate));
        ASSERT_LT(r->rate_code, rate_count);
        EXPECT_EQ(rate_divisor[r->rate_code], 115200 / rate) << "the UART's divisor";
    }
}

TEST(RateTable, FasterLinesKeepANonZeroMultiplier) {
    // What a rate added above 9600 must get; 9600 / rate would give 0.
    for (int rate : {9600, 19200, 38400, 115200}) EXPECT_EQ(expected_multiplier(rate), 1) << rate;
    EXPECT_EQ(expected_multiplier(300), 32);
    EXPECT_EQ(expected_multiplier(7200), 2) << "a rate between two is rounded to the slower";
}

// The README and the manual page name the rates the table has, in its order.
TEST(RateTable, TheRatesUsersReadAreTheTablesRates) {
    const std::string list = rate_list();
    const std::string first = rate_table[0].text;
    const std::string last = rate_table[rate_count - 1].text;
    const std::string readme = read_text(PV_SOURCE_DIR "/README.md");
    const std::string manual = read_text(PV_SOURCE_DIR "/docs/man/pakdump.1");
    ASSERT_FALSE(readme.empty());
    ASSERT_FALSE(manual.empty());
    EXPECT_NE(readme.find("Use one of " + list + "."), std::string::npos) << list;
    EXPECT_NE(readme.find("runs at " + first + " to " + last + " baud"), std::string::npos);
    EXPECT_NE(manual.find("One of " + list + "."), std::string::npos) << list;
}

}  // namespace

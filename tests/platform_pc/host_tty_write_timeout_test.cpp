// The serial line's write time-out at every rate the link runs and for the write sizes it
// makes (one byte, a download frame of 220 to 225 bytes, a whole block frame, the gathered
// output's capacity): at least twice the bytes' time on the line plus the margin, and never
// much more. The same figures serve both hosts.
#include "platform/pc/host_tty_internal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

constexpr std::uint8_t line_8n1 = 0x03;

TEST(WriteTimeout, AtLeastTwiceTheLineTimePlusTheMarginAtEveryRateAndSize) {
    const unsigned rates[] = {300, 600, 1200, 2400, 4800, 9600};
    const std::size_t sizes[] = {1, 2, 220, 225, 262, 4096};
    for (unsigned rate : rates) {
        const std::int64_t character = pc::character_ns(std::uint16_t(115200 / rate), line_8n1);
        ASSERT_EQ(character, 10'000'000'000 / rate) << "8N1 is ten bits";
        for (std::size_t n : sizes) {
            SCOPED_TRACE(std::to_string(n) + " bytes at " + std::to_string(rate) + " baud");
            const std::int64_t line_ns = std::int64_t(n) * character;
            const std::int64_t timeout_ns = pc::write_timeout_ms(n, character) * 1'000'000;
            EXPECT_GE(timeout_ns, 2 * line_ns + pc::write_margin_ms * 1'000'000);
            // Whole milliseconds per character: at most one more per byte.
            EXPECT_LE(timeout_ns,
                      2 * line_ns + pc::write_margin_ms * 1'000'000 + std::int64_t(n) * 1'000'000);
        }
    }
}

// The figures a Windows port is given (milliseconds per character, then the margin) and what
// a download frame may take, by rate: the frame of 225 bytes that took 7.5 s at 300 baud
// against 7.25 s allowed before now has 20 s.
TEST(WriteTimeout, FiguresPerRateAndTheSlowestRateUntilOneIsSet) {
    struct Row {
        std::uint16_t divisor;
        std::uint8_t line_control;
        std::int64_t ms_per_character;
        std::int64_t frame_ms;  // 225 bytes
    };
    const Row rows[] = {
        {384, line_8n1, 67, 225 * 67 + 5000},  // 300 baud: 33.3 ms a character
        {192, line_8n1, 34, 225 * 34 + 5000},  // 600
        {96, line_8n1, 17, 225 * 17 + 5000},   // 1200
        {48, line_8n1, 9, 225 * 9 + 5000},     // 2400
        {24, line_8n1, 5, 225 * 5 + 5000},     // 4800
        {12, line_8n1, 3, 225 * 3 + 5000},     // 9600: 1.04 ms a character
        {384, 0x1F, 80, 225 * 80 + 5000},      // 300 baud, 8 bits, even parity, 2 stop bits
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("divisor " + std::to_string(r.divisor));
        const std::int64_t character = pc::character_ns(r.divisor, r.line_control);
        EXPECT_EQ(pc::write_ms_per_character(character), r.ms_per_character);
        EXPECT_EQ(pc::write_timeout_ms(225, character), r.frame_ms);
    }
    EXPECT_EQ(pc::write_timeout_ms(225, 0),
              pc::write_timeout_ms(225, pc::character_ns(384, line_8n1)))
        << "no rate set: the slowest rate's figures";
    EXPECT_EQ(pc::write_timeout_ms(0, pc::character_ns(12, line_8n1)), pc::write_margin_ms);
}

}  // namespace

// One 256-entry table for the reflected polynomial, built at compile time.
#include "peers/handheld/crc.h"

#include <array>

namespace handheld {
namespace {

// Computes the CRC with one table lookup per byte, each entry holding eight shift steps done in
// advance. Entry 0x80 reaches 1 after seven shifts, and the eighth makes it 0xA001.
constexpr std::array<std::uint16_t, 256> make_table() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t v = static_cast<std::uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            v = (v & 1) ? static_cast<std::uint16_t>((v >> 1) ^ 0xA001)
                        : static_cast<std::uint16_t>(v >> 1);
        table[i] = v;
    }
    return table;
}

constexpr auto kTable = make_table();

}  // namespace

// Feeding a frame in pieces gives the same result as feeding it whole.
std::uint16_t crc16(std::uint16_t crc, const std::uint8_t* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ kTable[(crc ^ data[i]) & 0xFF]);
    return crc;
}

}  // namespace handheld

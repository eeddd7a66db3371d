// A code file as the tool loads it: the image length, the image, its checksum (the sum of
// its bytes, or a given one), the relocation count and the relocations, all high byte first.
#pragma once

#include <cstdint>
#include <vector>

namespace test_common {

inline std::vector<std::uint8_t> code_file(const std::vector<std::uint8_t>& image,
                                           const std::vector<std::uint16_t>& relocations,
                                           int checksum = -1) {
    std::vector<std::uint8_t> out;
    out.push_back(std::uint8_t(image.size() >> 8));
    out.push_back(std::uint8_t(image.size() & 0xFF));
    std::uint16_t sum = 0;
    for (std::uint8_t b : image) {
        out.push_back(b);
        sum = std::uint16_t(sum + b);
    }
    if (checksum >= 0) sum = std::uint16_t(checksum);
    out.push_back(std::uint8_t(sum >> 8));
    out.push_back(std::uint8_t(sum & 0xFF));
    out.push_back(std::uint8_t(relocations.size() >> 8));
    out.push_back(std::uint8_t(relocations.size() & 0xFF));
    for (std::uint16_t o : relocations) {
        out.push_back(std::uint8_t(o >> 8));
        out.push_back(std::uint8_t(o & 0xFF));
    }
    return out;
}

}  // namespace test_common

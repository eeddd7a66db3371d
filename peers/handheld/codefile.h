// The code file that the PC downloads into the handheld (PAKDUMP.BIN), as the handheld's
// boot service expects it: 16-bit big-endian length n, the n image bytes built for load
// address 0, the 16-bit sum of the image bytes, the relocation count m and m offsets of
// big-endian address words in the image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace handheld {

struct CodeFile {
    std::vector<std::uint8_t> image;
    std::uint16_t checksum = 0;
    std::vector<std::uint16_t> relocations;
};

// Sum of the bytes modulo 65536.
std::uint16_t byte_sum(const std::vector<std::uint8_t>& bytes);

// Reads a code file; false with `error` set when it is cut short, its checksum does not
// match or a relocation names bytes outside the image.
bool parse_code_file(const std::vector<std::uint8_t>& bytes, CodeFile& code, std::string& error);


// The image as it must arrive when loaded at `load_address`: every relocated word plus the
// address, modulo 65536.
std::vector<std::uint8_t> relocated_image(const CodeFile& code, std::uint16_t load_address);

// True when image offset `offset` is one of the two bytes of a relocated word.
bool is_relocated_byte(const CodeFile& code, std::size_t offset);

}  // namespace handheld

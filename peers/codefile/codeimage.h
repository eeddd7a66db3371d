// The dump code that the dump tool downloads into the handheld, as the code file PAKDUMP.BIN:
// 16-bit big-endian length n, the n image bytes built for load address 0, the 16-bit sum of
// the image bytes, the relocation count m and m offsets of the address words in the image.
//
// The image is a stand-in for the handheld's program, for the simulator only: it is not the
// handheld's dump code and must never reach a handheld. It holds a jump to its entry, the
// text that names it the simulator's stand-in (the dump tool sends such an image only to a
// peer that said it is the simulator), a table of its routines, the routines themselves (calls, loads of message
// addresses, returns), its messages and a zeroed work area. Every absolute address in it is
// listed as a relocation, so the download exercises relocation on every run.
#pragma once

#include <cstdint>
#include <vector>

namespace codefile {

struct CodeImage {
    std::vector<std::uint8_t> image;
    std::vector<std::uint16_t> relocations;
};

CodeImage build_code_image();

// The whole file for `code`.
std::vector<std::uint8_t> code_file(const CodeImage& code);

}  // namespace codefile

// Reads a downloaded code file the way the handheld's boot service checks it (codefile.h).
#include "peers/handheld/codefile.h"

namespace handheld {

// Splits a downloaded file into image, checksum and relocation offsets, then applies those offsets
// for a load address. parse_code_file checks every offset against the image and relocated_image
// indexes by them without a further check, so it needs a CodeFile that parsed successfully. A
// failed parse may leave the CodeFile partly filled.
std::uint16_t byte_sum(const std::vector<std::uint8_t>& bytes) {
    std::uint16_t sum = 0;
    for (std::uint8_t b : bytes) sum = static_cast<std::uint16_t>(sum + b);
    return sum;
}

bool parse_code_file(const std::vector<std::uint8_t>& bytes, CodeFile& code, std::string& error) {
    std::size_t at = 0;
    auto word = [&](std::uint16_t& w, const char* what) {
        // The position moves only after a check like this one and so never passes the end, which
        // keeps the unsigned subtraction from wrapping.
        if (bytes.size() - at < 2) {
            error = std::string("the file ends inside its ") + what;
            return false;
        }
        w = static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
        at += 2;
        return true;
    };
    std::uint16_t n = 0;
    if (!word(n, "length")) return false;
    if (bytes.size() - at < n) {
        error = "the file ends inside its code image";
        return false;
    }
    code.image.assign(bytes.begin() + 2, bytes.begin() + 2 + n);
    at += n;
    if (!word(code.checksum, "checksum")) return false;
    if (code.checksum != byte_sum(code.image)) {
        error = "the checksum does not match the image";
        return false;
    }
    std::uint16_t m = 0;
    if (!word(m, "relocation count")) return false;
    code.relocations.clear();
    for (unsigned i = 0; i < m; ++i) {
        std::uint16_t offset = 0;
        if (!word(offset, "relocations")) return false;
        // A word takes two bytes: in a 10-byte image, offset 8 is the last one accepted, covering
        // bytes 8 and 9.
        if (n < 2 || offset > n - 2) {
            error = "relocation " + std::to_string(i) + " names bytes outside the image";
            return false;
        }
        code.relocations.push_back(offset);
    }
    return true;
}

std::vector<std::uint8_t> relocated_image(const CodeFile& code, std::uint16_t load_address) {
    std::vector<std::uint8_t> image = code.image;
    for (std::uint16_t o : code.relocations) {
        // The cast drops the carry: word 0xF010 loaded at 0x2000 becomes 0x1010. An offset listed
        // twice gets the address added twice.
        const std::uint16_t w =
            static_cast<std::uint16_t>((image[o] << 8 | image[o + 1]) + load_address);
        image[o] = static_cast<std::uint8_t>(w >> 8);
        image[o + 1] = static_cast<std::uint8_t>(w);
    }
    return image;
}

bool is_relocated_byte(const CodeFile& code, std::size_t offset) {
    for (std::uint16_t o : code.relocations)
        if (offset == o || offset == std::size_t(o) + 1) return true;
    return false;
}

}  // namespace handheld

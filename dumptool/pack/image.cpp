// The globals shared by the transfer and the splitter, and the helpers for names that the
// splitter takes from a pack.
#include "dumptool/pack/image.h"

#include "support/format.h"

char image_file_name[image_file_name_size];
std::int16_t image_slot = -1;
std::uint8_t block_buffer[block_buffer_size];
std::uint16_t split_sources = 0;
std::uint16_t split_deleted_records = 0;
std::uint16_t split_deleted_blocks = 0;

namespace pack_image {

namespace {

// A byte the library's file names take (it must be printable in the code page: box-drawing
// and other graphic bytes are refused) and that cannot change what the name designates.
bool allowed_in_name(unsigned char c) {
    if (c < 0x20 || c == 0x7F || c == 0xFF || !is_print(c)) return false;
    for (const char* bad = " \"*+,./:;<=>?[\\]|"; *bad != '\0'; ++bad)
        if (c == static_cast<unsigned char>(*bad)) return false;
    return true;
}

bool is_device_name(const char* name, int length) {
    static const char* const devices[] = {"CON", "NUL", "AUX", "PRN", "CLOCK$"};
    for (const char* d : devices)
        if (compare_folded(name, length, d, text_length(d)) == 0) return true;
    // COM and LPT with a digit or a superscript 1 to 3 (code page 850 FBh, FDh, FCh), as the
    // library's own check: a split file must be a file on Windows as well.
    if (length != 4 ||
        !(compare_folded(name, 3, "COM", 3) == 0 || compare_folded(name, 3, "LPT", 3) == 0))
        return false;
    const auto last = static_cast<unsigned char>(name[3]);
    return (last >= '0' && last <= '9') || last == 0xFB || last == 0xFD || last == 0xFC;
}

}  // namespace

int make_name_safe(char* name, int length) {
    for (int i = 0; i < length; ++i)
        if (!allowed_in_name(static_cast<unsigned char>(name[i]))) name[i] = '_';
    if (is_device_name(name, length)) name[length++] = '_';
    name[length] = '\0';
    return length;
}

}  // namespace pack_image

// The pack image file (.TPK): its layout, the record types of the pack inside it, and the
// globals that the transfer and the splitter share.
//
// File: "TPK", the image length N (24 bits, big-endian), the N bytes of the pack image,
// then 0xFF 0xFF. Pack image: a 10-byte pack header, then records of a length byte L, a
// type byte T and L payload bytes, up to a type byte 0xFF. A long record (L = 2, T = 0x80)
// carries a 16-bit count C and is followed by C bytes of block body. All numbers are
// big-endian.
#pragma once

#include <cstdint>

// ---- Shared state -----------------------------------------------------------------------
constexpr int image_file_name_size = 20;
constexpr int block_buffer_size = 256;

// The image file's name: the upper-cased base name and ".TPK" (built by the driver).
extern char image_file_name[image_file_name_size];
// The image file's slot while the transfer writes it and while the splitter reads it.
extern std::int16_t image_slot;
// The buffer through which every block, source and record byte passes.
extern std::uint8_t block_buffer[block_buffer_size];
// Options of the splitter (0 or 1), set by the driver from the user's answers.
extern std::uint16_t split_sources;
extern std::uint16_t split_deleted_records;
extern std::uint16_t split_deleted_blocks;

// ---- File layout ------------------------------------------------------------------------
namespace pack_image {

constexpr char magic[3] = {'T', 'P', 'K'};
constexpr int magic_size = 3;
constexpr int length_size = 3;
constexpr int file_header_size = magic_size + length_size;  // 6
constexpr int pack_header_size = 10;
// Offset of the first record in the file.
constexpr std::int32_t first_record = file_header_size + pack_header_size;  // 16
constexpr std::uint8_t trailer_byte = 0xFF;
constexpr int trailer_size = 2;
constexpr std::uint32_t max_length = 0xFFFFFF;

// ---- Record types -----------------------------------------------------------------------
constexpr std::uint8_t live_bit = 0x80;
constexpr std::uint8_t type_long = 0x80;         // L = 2: count C, then C body bytes
constexpr std::uint8_t type_data_header = 0x81;  // L = 9: name (8), record type R
constexpr std::uint8_t type_block_first = 0x82;  // 0x82..0x8F, L = 9: name (8), 1 byte
constexpr std::uint8_t type_block_last = 0x8F;
constexpr std::uint8_t type_procedure = 0x83;     // a procedure block
constexpr std::uint8_t type_record_first = 0x90;  // data records 0x90..0xFE
constexpr std::uint8_t type_record_last = 0xFD;   // last type a data file can carry
constexpr std::uint8_t type_end = 0xFF;
constexpr int header_payload = 9;
constexpr int long_payload = 2;
constexpr int name_field_size = 8;

// The image length N from the three length bytes.
constexpr std::uint32_t length_from_bytes(const std::uint8_t* bytes) {
    return (std::uint32_t(bytes[0]) << 16) | (std::uint32_t(bytes[1]) << 8) | bytes[2];
}
// Size of a complete file holding an image of `length` bytes.
constexpr std::uint32_t file_size_for(std::uint32_t length) {
    return length + file_header_size + trailer_size;
}
// A header or data record is deleted when bit 7 of its type is clear.
constexpr bool is_deleted(std::uint8_t type) { return (type & live_bit) == 0; }
constexpr std::uint8_t live_type(std::uint8_t type) { return std::uint8_t(type | live_bit); }
// The last character of an object file's extension for the live block header type K
// (0x82..0x8F): "2".."9", "a".."f".
constexpr char block_digit(std::uint8_t k) {
    return char(std::uint8_t(k <= 0x89 ? k + 176 : k + 215));
}
// Length of the name in an 8-byte name field: up to the first space or NUL.
constexpr int name_length(const std::uint8_t* field) {
    int n = 0;
    while (n < name_field_size && field[n] != ' ' && field[n] != '\0') ++n;
    return n;
}

// Turns a name taken from the pack into one that stays a plain file of the current folder:
// bytes that DOS names do not allow (path separators, the drive colon, wildcards, the dot,
// control bytes, bytes the code page does not print ...) become "_", and a reserved device name (CON, NUL, AUX, PRN, COM1..COM9,
// LPT1..LPT9, CLOCK$) gets a "_" appended. `name` holds at most 8 characters and its buffer
// at least 10 bytes; returns the new length.
int make_name_safe(char* name, int length);

}  // namespace pack_image

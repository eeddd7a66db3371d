// The pack transfer: receives the pack in slot C: of the handheld block by block and writes
// it as the pack image file named by image_file_name.
#pragma once

#include <cstdint>

// Device status bytes.
constexpr std::uint8_t status_no_pack = 246;

// 0 when the image file is complete, 1 when the transfer failed (no image file is left
// under the image name then, and a file that had that name before is unchanged).
std::int16_t pack_transfer();
// Prints the message of a nonzero device status byte.
void show_pack_status(std::uint8_t status);
// Prints "Loading pack data block <index + 1>" ending in a bare CR.
void show_block_progress(std::uint16_t index);

// The name the image is received under until it is complete: the image name with its last
// character replaced by '$' (NAME.TPK is received as NAME.TP$), in the same folder.
void transfer_file_name(char* out, const char* image_name);

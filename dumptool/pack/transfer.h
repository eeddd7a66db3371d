// The pack transfer: receives the pack in slot C: of the handheld block by block and writes
// it as the pack image file named by image_file_name.
#pragma once

#include <cstdint>

// Device status bytes.
constexpr std::uint8_t status_no_pack = 246;

// 0 when the image file is complete, 1 when the transfer failed (no image file is left
// under the image name then, and a file that had that name before is unchanged). A write
// to the image that fails or comes up short, a commit to the disk that fails, and a complete
// image that cannot take the image name, end the program through fatal_abort; the earlier
// image stays unchanged. The image is on the disk before it takes the name.
std::int16_t pack_transfer();
// Prints the message of a nonzero device status byte.
void show_pack_status(std::uint8_t status);
// Prints "Loading pack data block <index + 1>" ending in a bare CR. The count is unsigned
// and 32 bits wide: blocks may be a single byte, so a pack of the largest length passes
// 65535 blocks.
void show_block_progress(std::uint32_t index);

// The name the image is received under until it is complete: the image name with its last
// character replaced by '$' (NAME.TPK is received as NAME.TP$), in the same folder.
void transfer_file_name(char* out, const char* image_name);

// Finds out, before the run opens the line, whether the image can be written under
// image_file_name, and ends the program through fatal_abort with the reason when it cannot:
// the name is a device's (in any case, with any extension), a folder of the image name or of
// the receiving name is in the way, or the receiving file cannot be created in the folder
// (probed by creating and removing it). An entry already under the receiving name is not
// changed: it must not be read-only, and a temporary file made and removed beside it shows
// that the folder takes the new one.
void check_image_target();

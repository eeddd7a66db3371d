// The pack transfer.
//
// The image is received into a file of its own beside the target (NAME.TP$ for NAME.TPK) and
// put in place of the target only when it is complete, so that a transfer that fails, by a
// status from the handheld or a link failure that ends the program, never leaves an
// incomplete image under the target name nor destroys an earlier image of that name. An
// exit handler removes the partial file when the program ends during the transfer.
#include "dumptool/pack/transfer.h"

#include "dumptool/driver/abort.h"
#include "dumptool/link/proto.h"
#include "dumptool/pack/image.h"
#include "support/dos_call.h"
#include "support/errors.h"
#include "support/format.h"
#include "support/io.h"
#include "support/names.h"
#include "support/startup.h"

#include <cstring>

namespace {

char receiving_name[image_file_name_size];
bool receiving = false;  // the partial file is open in image_slot
ExitNode cleanup_node;

// At any exit during the transfer: close and remove the partial file.
void remove_partial_file() {
    if (!receiving) return;
    receiving = false;
    slot_close(std::uint16_t(image_slot));
    image_slot = -1;
    file_delete(receiving_name);
}

// DOS 56h rename: DS:DX the old name, ES:DI the new one. 0 or a library error code.
std::int16_t rename_file(const char* from, const char* to) {
    SegmentRecord r;
    r.ax = 0x5600;
    r.ptr = const_cast<char*>(from);
    r.ptr2 = const_cast<char*>(to);
    return call_dos_segments(r, r);
}

// Receives the status message that follows an empty message and shows it.
void receive_status(std::uint8_t* message) {
    if (link_get(message, 1) != 0 && message[0] != 0) show_pack_status(message[0]);
}

}  // namespace

void transfer_file_name(char* out, const char* image_name) {
    std::size_t n = std::strlen(image_name);
    if (n >= std::size_t(image_file_name_size)) n = image_file_name_size - 1;
    std::memcpy(out, image_name, n);
    out[n] = 0;
    if (n > 0) out[n - 1] = '$';
}

void show_pack_status(std::uint8_t status) {
    if (status == 0) return;
    console_print(status == status_no_pack ? "ERROR - No Pack In Slot C:" : "ERROR - Read Error");
}

void show_block_progress(std::uint16_t index) {
    console_print_raw("Loading pack data block %d\r", {arg_word(index + 1)});
}

std::int16_t pack_transfer() {
    std::uint8_t message[3] = {0, 0, 0};

    // 1. to 3. The image length, or a status instead of it.
    std::uint16_t got = link_get(message, 3);
    if (got == 0) {
        receive_status(message);
        return 1;
    }
    std::int32_t length = (std::int32_t(message[0]) << 16) | (std::int32_t(message[1]) << 8) |
                          std::int32_t(message[2]);
    if (length == 0) return 1;

    // 4. The file that receives the image.
    transfer_file_name(receiving_name, image_file_name);
    image_slot = slot_create(receiving_name, 1);
    if (image_slot == E_EXISTS) image_slot = slot_replace(receiving_name, 1);
    if (image_slot < 0) fatal_abort("Unable to create %s file", {image_file_name});
    receiving = true;
    exit_list_add(&cleanup_node, remove_partial_file);

    // 5. Magic and the length bytes as received.
    const std::uint16_t slot = std::uint16_t(image_slot);
    slot_write(slot, pack_image::magic, pack_image::magic_size);
    slot_write(slot, message, 3);

    // 6. Ready for the first block.
    message[0] = 0;
    link_put(message, 1);

    // 7. The blocks, each acknowledged once it is in the file.
    std::uint16_t index = 0;
    std::int32_t remaining = length;
    while (remaining > 0) {
        show_block_progress(index);
        ++index;
        std::uint16_t n = link_get(block_buffer, block_buffer_size);
        if (n == 0) {
            receive_status(message);
            remove_partial_file();
            console_print("");
            return 1;
        }
        slot_write(slot, block_buffer, n);
        remaining -= n;
        message[0] = 0;
        link_put(message, 1);
    }

    // 8. The trailer; then the complete image takes the target's place.
    const std::uint8_t trailer[2] = {pack_image::trailer_byte, pack_image::trailer_byte};
    slot_write(slot, trailer, 2);
    slot_close(slot);
    image_slot = -1;
    receiving = false;
    file_delete(image_file_name);
    if (rename_file(receiving_name, image_file_name) != 0)
        fatal_abort("Unable to create %s file", {image_file_name});
    console_print("\nPack transferred to file %s successfully\n", {image_file_name});
    return 0;
}

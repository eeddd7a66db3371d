// The pack transfer.
//
// The image is received into a file of its own beside the target (NAME.TP$ for NAME.TPK) and
// takes the target's name only when it is complete, in one rename that replaces an earlier
// image of that name (DOS 56h with AL = 01h). At every moment the target name therefore holds
// the earlier image or the new complete one. The receiving file is always made new: whatever
// an earlier run left under its name is deleted first, never opened and cut, because that
// entry may be a second name (a hard link) of the earlier image itself. Before the rename the
// complete file is committed to the disk (DOS 68h), and the rename flushes the folder, so
// that after a power cut the name holds one of the two images, not an empty file.
//
// A transfer that fails - a status from the handheld, a link failure that ends the program,
// a write to the image that fails or comes up short, a commit or close that fails - leaves no
// partial file and the earlier image unchanged: an exit handler removes the partial file
// whenever the program ends during the transfer. A complete image that cannot take the
// target's name stays where it is, and the message says so when the file is still there.
#include "dumptool/pack/transfer.h"

#include "dumptool/control/abort.h"
#include "dumptool/link/proto.h"
#include "dumptool/pack/image.h"
#include "dumptool/pack/newfile.h"
#include "support/dos_call.h"
#include "support/errors.h"
#include "support/format.h"
#include "support/io.h"
#include "support/names.h"
#include "support/startup.h"

#include <cstring>

namespace {

constexpr std::uint16_t read_only_attribute = 0x01;
constexpr std::uint16_t directory_attribute = 0x10;
constexpr std::uint16_t device_bit = 0x80;  // IOCTL 4400h: DX bit 7, a character device

char receiving_name[image_file_name_size];
bool receiving = false;       // the partial file exists and is ours to remove
bool slot_held = false;       // ... and is still open in image_slot
bool progress_shown = false;  // a progress line ending in a bare CR is on the console
ExitNode cleanup_node;

// ---- The image's channel -------------------------------------------------------------------
// slot_close does not hand back the status of the close, and a close can fail when the host
// cannot store what it still holds. A small layer on the image's channel passes every request
// down and keeps the status of the close.
std::int16_t close_status = 0;

std::int16_t close_watch_handler(ChannelObject* object, Request* request) {
    if (request->service != service::close) return object->link->handler(object->link, request);
    close_status = io_close(object);
    object_free(object);
    io_complete(request, close_status);
    return 0;
}

void watch_close(std::uint16_t slot) {
    auto* layer = static_cast<ChannelObject*>(object_alloc(sizeof(ChannelObject)));
    if (layer == nullptr) return;  // without memory for it, the close goes unwatched
    layer->handler = close_watch_handler;
    layer->link = layer;
    if (io_request(slot_channel(slot), service::push, layer, nullptr) != 0) object_free(layer);
}

// Hands the image's bytes to the disk (DOS 68h through the channel): 0 or the failure.
std::int16_t commit_image() {
    return io_request(slot_channel(std::uint16_t(image_slot)), service::flush, nullptr, nullptr);
}

// Closes the image's slot: 0, or the close's failure.
std::int16_t close_image() {
    close_status = 0;
    slot_held = false;
    slot_close(std::uint16_t(image_slot));
    image_slot = -1;
    return close_status;
}

void delete_receiving_file();

// At any exit during the transfer: close and remove the partial file.
void remove_partial_file() {
    if (!receiving) return;
    receiving = false;
    if (slot_held) close_image();
    delete_receiving_file();
}

// Moves the console off the progress line before a message.
void end_progress_line() {
    if (progress_shown) console_print("");
    progress_shown = false;
}

// The image cannot be written: the program ends, and the exit handler removes the partial
// file. A write that stored only part of its bytes without a DOS error found the disk full.
[[noreturn]] void write_failed(std::int16_t code) {
    if (code == E_WRITE_FAULT && last_dos_error == 0) code = E_DISK_FULL;
    end_progress_line();
    fatal_abort("Unable to write %s: %s", {image_file_name, error_reason(code)});
}

// Writes to the image. The bytes go to the channel itself, not through slot_write, so that
// a failure is reported once, with its reason, and ends the transfer.
void write_image(const void* data, std::uint16_t length) {
    const std::int16_t result = io_write(slot_channel(std::uint16_t(image_slot)), data, length);
    if (result != 0) write_failed(result);
}

// ---- DOS calls -------------------------------------------------------------------------------
// DOS 41h delete (newfile.h), which also takes a name with two dots (NAME.TPK.TP$ for the
// word name.tpk).
void delete_receiving_file() { delete_file(receiving_name); }

// 56h with AL = 01h: DS:DX the old name, ES:DI the new one; an existing regular file of the
// new name is replaced in the same step. 0 or a library error code.
std::int16_t rename_over(const char* from, const char* to) {
    char from_buffer[parsed_name_size];
    char to_buffer[parsed_name_size];
    SegmentRecord r;
    r.ax = 0x5601;
    r.ptr = const_cast<char*>(dos_form(from, from_buffer));
    r.ptr2 = const_cast<char*>(dos_form(to, to_buffer));
    return call_dos_segments(r, r);
}

// True when DOS opens the name as a character device (3Dh for reading, IOCTL 4400h, 3Eh).
bool opens_as_device(const char* name) {
    char buffer[parsed_name_size];
    RegisterRecord r;
    r.ax = 0x3D00;
    r.ptr = const_cast<char*>(dos_form(name, buffer));
    if (call_dos(r, r) != 0) return false;
    const std::uint16_t handle = r.ax;
    RegisterRecord q;
    q.ax = 0x4400;
    q.bx = handle;
    const bool device = call_dos(q, q) == 0 && (q.dx & device_bit) != 0;
    RegisterRecord c;
    c.ax = 0x3E00;
    c.bx = handle;
    call_dos(c, c);
    return device;
}

// Receives the status message that follows an empty message and shows it.
void receive_status(std::uint8_t* message) {
    if (link_get(message, 1) != 0 && message[0] != 0) show_pack_status(message[0]);
}

// The device part of an image name, for the message: the last name of the path up to its
// extension, at most `size - 1` characters (COM5 for SUB\COM5.TPK).
void device_part(const char* name, char* out, std::size_t size) {
    const char* base = name;
    for (const char* c = name; *c != '\0'; ++c)
        if (*c == '\\' || *c == '/' || *c == ':') base = c + 1;
    std::size_t n = 0;
    while (n + 1 < size && base[n] != '\0' && base[n] != '.') {
        out[n] = base[n];
        ++n;
    }
    out[n] = '\0';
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

void show_block_progress(std::uint32_t index) {
    console_print_raw("Loading pack data block %lu\r", {arg_long(index + 1)});
}

void check_image_target() {
    transfer_file_name(receiving_name, image_file_name);
    // The list knows the devices that DOS may not tell apart before they are opened.
    if (is_device_name(image_file_name) || opens_as_device(image_file_name) ||
        opens_as_device(receiving_name)) {
        char device[9];  // a DOS device name has at most eight characters
        device_part(image_file_name, device, sizeof device);
        fatal_abort("Cannot create %s: %s is a device, not a file name", {image_file_name, device});
    }
    for (const char* name :
         {static_cast<const char*>(image_file_name), static_cast<const char*>(receiving_name)}) {
        const int attributes = entry_attributes(name);
        if (attributes >= 0 && (attributes & directory_attribute) != 0)
            fatal_abort("Cannot create %s: the folder %s is in the way", {image_file_name, name});
    }
    // Can the folder take the receiving file? It is made and removed again.
    const std::int16_t slot = slot_create(receiving_name, 1);
    if (slot >= 0) {
        slot_close(std::uint16_t(slot));
        delete_receiving_file();
        return;
    }
    // An entry that an earlier run left under the receiving name stays as it is for now (it
    // may hold a complete image that could not take the name). The transfer deletes it once
    // the pack is on its way, so it must not be read-only, and the folder must take a new
    // file: a temporary file of the library's is made there and removed.
    const int attributes = entry_attributes(receiving_name);
    if (attributes < 0) fatal_abort("Cannot create %s: %s", {image_file_name, error_reason(slot)});
    if ((attributes & read_only_attribute) != 0)
        fatal_abort("Cannot create %s: %s", {receiving_name, error_reason(E_ACCESS)});
    char probe[parsed_name_size];
    if (text_length(receiving_name) >= int(sizeof probe))
        fatal_abort("Cannot create %s: %s", {image_file_name, error_reason(E_BAD_NAME)});
    join_texts(probe, {receiving_name});
    Channel channel = nullptr;
    const std::int16_t opened =
        io_open(&channel, probe, open_mode::write_access | open_mode::kind_temporary);
    if (opened != 0) fatal_abort("Cannot create %s: %s", {image_file_name, error_reason(opened)});
    io_close(channel);
    delete_file(probe);
}

std::int16_t pack_transfer() {
    std::uint8_t message[3] = {0, 0, 0};

    // The image length, or a status instead of it.
    std::uint16_t got = link_get(message, 3);
    if (got == 0) {
        receive_status(message);
        return 1;
    }
    const std::uint32_t length = pack_image::length_from_bytes(message);
    if (length == 0) return 1;

    // The file that receives the image, made new: an entry of its name from an earlier run
    // is deleted, never written through (it may be a second name of the earlier image).
    transfer_file_name(receiving_name, image_file_name);
    delete_receiving_file();
    image_slot = slot_create(receiving_name, 1);
    if (image_slot < 0) fatal_abort("Unable to create %s file", {image_file_name});
    receiving = true;
    slot_held = true;
    progress_shown = false;
    exit_list_add(&cleanup_node, remove_partial_file);
    watch_close(std::uint16_t(image_slot));

    // Magic and the length bytes as received.
    write_image(pack_image::magic, pack_image::magic_size);
    write_image(message, 3);

    // Ready for the first block.
    message[0] = 0;
    link_put(message, 1);

    // The blocks, each acknowledged once it is in the file.
    std::uint32_t index = 0;
    std::int32_t remaining = std::int32_t(length);
    while (remaining > 0) {
        show_block_progress(index);
        progress_shown = true;
        ++index;
        std::uint16_t n = link_get(block_buffer, block_buffer_size);
        if (n == 0) {
            receive_status(message);
            remove_partial_file();
            console_print("");
            progress_shown = false;
            return 1;
        }
        write_image(block_buffer, n);
        remaining -= n;
        message[0] = 0;
        link_put(message, 1);
    }

    // The trailer; the complete image on the disk; then it takes the target's place in
    // one step, which flushes the folder.
    const std::uint8_t trailer[2] = {pack_image::trailer_byte, pack_image::trailer_byte};
    write_image(trailer, 2);
    const std::int16_t committed = commit_image();
    if (committed != 0) write_failed(committed);
    const std::int16_t closed = close_image();
    if (closed != 0) write_failed(closed);
    receiving = false;  // complete: from here on the file is kept whatever happens
    const std::int16_t renamed = rename_over(receiving_name, image_file_name);
    if (renamed != 0) {
        end_progress_line();
        // Said only of a file that is there: a folder removed meanwhile took it along.
        if (entry_attributes(receiving_name) < 0)
            fatal_abort("Unable to store the pack as %s: %s",
                        {image_file_name, error_reason(renamed)});
        console_print("Unable to store the pack as %s: %s",
                      {image_file_name, error_reason(renamed)});
        fatal_abort("Pack left in file %s", {receiving_name});
    }
    console_print("\nPack transferred to file %s successfully\n", {image_file_name});
    progress_shown = false;
    return 0;
}

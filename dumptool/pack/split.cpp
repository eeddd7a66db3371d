// The image splitter. The image is walked by positioned reads, record by record: once for
// the object files and the data file table, once more for the source files when asked,
// and once for each data file written. Names taken from the pack are made safe before they
// name a file, so a damaged or hostile pack cannot write outside the current folder or
// reach a device.
#include "dumptool/pack/split.h"

#include <cstdint>

#include "dumptool/driver/abort.h"
#include "dumptool/pack/image.h"
#include "dumptool/pack/textfile.h"
#include "support/format.h"
#include "support/io.h"

namespace {

using namespace pack_image;

constexpr int data_file_entries = type_record_last - type_record_first + 1;  // 110
constexpr int name_buffer_size = 14;

struct DataFileEntry {
    char name[name_buffer_size];
    std::uint8_t record_type;
    std::uint8_t seen;
};

struct RecordHeader {
    std::uint8_t length;
    std::uint8_t type;
};

// Reads exactly `count` bytes of the image; false when the image ends first.
bool read_image(void* buffer, std::uint16_t count) {
    if (count == 0) return true;
    return slot_read(std::uint16_t(image_slot), buffer, count) == std::int16_t(count);
}

bool read_header(RecordHeader& h) {
    std::uint8_t b[2];
    if (!read_image(b, 2)) return false;
    h.length = b[0];
    h.type = b[1];
    return true;
}

bool read_count(std::uint16_t& count) {
    std::uint8_t b[2];
    if (!read_image(b, 2)) return false;
    count = std::uint16_t((b[0] << 8) | b[1]);
    return true;
}

bool seek_and_read_header(std::int32_t position, RecordHeader& h) {
    if (slot_seek(std::uint16_t(image_slot), position) < 0) return false;
    return read_header(h);
}

// Builds "<name><extension>" from an 8-byte name field into `out` (14 bytes).
void build_name(char* out, const std::uint8_t* field, const char* extension) {
    const int n = name_length(field);
    for (int i = 0; i < n; ++i) out[i] = char(field[i]);
    const int safe = make_name_safe(out, n);
    join_texts(out + safe, {extension});
}

[[noreturn]] void bad_structure() { fatal_abort("Bad data structure"); }

void announce(const char* name) { console_print("Creating file %+ 12s", {name}); }

// Copies `count` body bytes of the image into the object file in pieces of the block
// buffer; stops early when the image ends.
void copy_body(std::int16_t out, std::uint16_t count) {
    while (count > 0) {
        const std::uint16_t piece = count < block_buffer_size ? count : block_buffer_size;
        const std::int16_t got = slot_read(std::uint16_t(image_slot), block_buffer, piece);
        if (got <= 0) return;
        slot_write(std::uint16_t(out), block_buffer, std::uint16_t(got));
        if (got < std::int16_t(piece)) return;
        count = std::uint16_t(count - piece);
    }
}

void write_object_file(const std::uint8_t* field, std::uint8_t k, std::uint16_t count) {
    char name[name_buffer_size];
    const char extension[] = {'.', 'T', 'B', block_digit(k), '\0'};
    build_name(name, field, extension);
    const std::int16_t out = slot_replace(name, 1);
    if (out < 0) fatal_abort("Unable to create .TB file");
    announce(name);
    const std::uint8_t head[6] = {'T', 'L', 'N', std::uint8_t(count >> 8),
                                  std::uint8_t(count & 0xFF), k};
    slot_write(std::uint16_t(out), head, sizeof head);
    copy_body(out, count);
    slot_close(std::uint16_t(out));
}

// Objects and the data file table.
void first_pass(DataFileEntry* table) {
    const std::uint8_t mask = split_deleted_blocks != 0 ? live_bit : 0;
    std::int32_t position = first_record;
    RecordHeader h{};
    if (!seek_and_read_header(position, h)) bad_structure();
    for (;;) {
        if (h.length == 0 && h.type == 0) bad_structure();
        bool have_next = false;  // `h` already holds the next record (read without seeking)
        do {
            have_next = false;
            position += h.length + 2;
            const std::uint8_t k = std::uint8_t(h.type | mask);
            if (k >= type_block_first && k <= type_block_last && h.length == header_payload) {
                std::uint8_t payload[header_payload];
                if (!read_image(payload, header_payload)) bad_structure();
                RecordHeader next{};
                if (!read_header(next)) bad_structure();
                if (!(next.length == long_payload && std::uint8_t(next.type | mask) == type_long)) {
                    h = next;
                    have_next = true;
                    continue;
                }
                std::uint16_t count = 0;
                if (!read_count(count)) bad_structure();
                position += std::int32_t(count) + 4;
                write_object_file(payload, k, count);
                h = next;  // its type (0x80) decides whether the walk goes on
            } else if (k == type_data_header && h.length == header_payload) {
                std::uint8_t payload[header_payload];
                if (!read_image(payload, header_payload)) bad_structure();
                const std::uint8_t r = payload[8];
                if (r >= type_record_first && r <= type_record_last) {
                    DataFileEntry& e = table[r - type_record_first];
                    const int n = name_length(payload);
                    for (int i = 0; i < n; ++i) e.name[i] = char(payload[i]);
                    make_name_safe(e.name, n);
                    e.record_type = r;
                }
            } else if (k == type_long) {
                std::uint16_t count = 0;
                if (!read_count(count)) bad_structure();
                position += count;
            } else if (k >= type_record_first) {
                if (k <= type_record_last) table[k - type_record_first].seen = 1;
            } else if (k >= 0x10 && k <= 0x7F) {
                if (k - 0x10 < data_file_entries) table[k - 0x10].seen = 1;
            }
        } while (have_next);
        if (h.type == type_end) return;
        if (!seek_and_read_header(position, h)) bad_structure();
    }
}

// Writes the Ls source bytes that follow as text lines; every NUL ends a line.
void copy_source(std::int16_t text, std::uint16_t length) {
    while (length > 0) {
        const std::uint16_t piece = length < block_buffer_size ? length : block_buffer_size;
        const std::int16_t got = slot_read(std::uint16_t(image_slot), block_buffer, piece);
        if (got <= 0) return;
        int start = 0;
        for (int i = 0; i < got; ++i) {
            if (block_buffer[i] != 0) continue;
            text_write(text, block_buffer + start, std::uint16_t(i - start));
            text_write(text, "\n", 1);
            start = i + 1;
        }
        text_write(text, block_buffer + start, std::uint16_t(got - start));
        if (got < std::int16_t(piece)) return;
        length = std::uint16_t(length - piece);
    }
}

// Source files of the live procedure blocks.
void source_pass() {
    std::int32_t position = first_record;
    RecordHeader h{};
    for (;;) {
        if (!seek_and_read_header(position, h)) return;
        bool have_next = false;
        do {
            have_next = false;
            position += h.length + 2;
            if (h.type == type_procedure && h.length == header_payload) {
                std::uint8_t payload[header_payload];
                RecordHeader next{};
                if (!read_image(payload, header_payload) || !read_header(next)) return;
                if (!(next.length == long_payload && next.type == type_long)) {
                    h = next;
                    have_next = true;
                    continue;
                }
                std::uint16_t count = 0, object_length = 0, source_length = 0;
                if (!read_count(count) || !read_count(object_length)) return;
                if (slot_seek(std::uint16_t(image_slot), position + 6 + object_length) < 0 ||
                    !read_count(source_length))
                    return;
                position += std::int32_t(count) + 4;
                h = next;
                if (source_length == 0) continue;
                char name[name_buffer_size];
                build_name(name, payload, ".TPL");
                const std::int16_t text = text_create(name);
                if (text < 0) fatal_abort("Unable to create .TPL file");
                announce(name);
                copy_source(text, source_length);
                text_close(text);
            } else if (h.type == type_long) {
                std::uint16_t count = 0;
                if (!read_count(count)) return;
                position += count;
            }
        } while (have_next);
        if (h.type == type_end) return;
    }
}

// One data file: the records of type R (and, when asked, its deleted records).
void data_file_pass(DataFileEntry& e) {
    join_texts(e.name + text_length(e.name), {".TDB"});
    const std::int16_t text = text_create(e.name);
    if (text < 0) fatal_abort("Unable to create .TDB file");
    announce(e.name);
    const std::uint8_t r = e.record_type;
    const std::uint8_t deleted = std::uint8_t(r & ~live_bit);
    std::int32_t position = first_record;
    RecordHeader h{};
    for (;;) {
        if (!seek_and_read_header(position, h)) break;
        position += h.length + 2;
        if (h.type == r || (h.type == deleted && split_deleted_records != 0)) {
            if (!read_image(block_buffer, h.length)) break;
            if (h.type == deleted) text_write(text, "(*)", 3);
            text_write(text, block_buffer, h.length);
            text_write(text, "\n", 1);
        } else if (h.type == type_long) {
            std::uint16_t count = 0;
            if (!read_count(count)) break;
            position += count;
        }
        if (h.type == type_end) break;
    }
    text_close(text);
}

}  // namespace

void pack_split() {
    image_slot = slot_open(image_file_name, 1);
    if (image_slot < 0) fatal_abort("Unable to open %s file", {image_file_name});
    DataFileEntry table[data_file_entries];
    for (DataFileEntry& e : table) {
        e.name[0] = '\0';
        e.record_type = 0;
        e.seen = 0;
    }
    first_pass(table);
    if (split_sources != 0) source_pass();
    for (DataFileEntry& e : table)
        if (e.seen != 0 && e.name[0] != '\0') data_file_pass(e);
    slot_close(std::uint16_t(image_slot));
}

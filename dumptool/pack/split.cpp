// The image splitter. The image is walked record by record: once for the object files and
// the data file table, once more for the source files when asked, and once for each data
// file written. The image slot is read ahead through a fixed window, so the walks take their
// records from memory and the slot is moved only for a position outside the window. Names
// taken from the pack are made safe before they name a file, so a damaged or hostile pack
// cannot write outside the current folder or reach a device.
//
// Every pass walks by the same rules (pack_walk::split_rules), so that with all deleted
// blocks asked the later passes step over a deleted block's body as the first pass does. A
// write that fails on an output file ends the split with the file's name: the disk is full
// or failing, and every later file would fail the same way.
#include "dumptool/pack/split.h"

#include <cstdint>
#include <cstring>

#include "dumptool/control/abort.h"
#include "dumptool/pack/image.h"
#include "dumptool/pack/textfile.h"
#include "dumptool/pack/walk.h"
#include "support/format.h"
#include "support/io.h"

namespace {

using namespace pack_image;
using pack_walk::Block;
using pack_walk::Record;

constexpr int data_file_entries = type_record_last - type_record_first + 1;  // 110
constexpr int name_buffer_size = 14;

struct DataFileEntry {
    char name[name_buffer_size];
    std::uint8_t record_type;
    std::uint8_t seen;
};

// The read-ahead window over the image file: fixed memory, the largest piece a slot reads.
constexpr std::uint16_t image_window_size = 16384;
std::uint8_t image_window[image_window_size];

// The image file through its slot, read ahead through image_window. The window holds the
// `filled_` bytes of the file from `start_` on, and the slot stands right after them, so a
// read at the window's end goes on with the next piece without a seek.
class ImageSlot final : public pack_walk::ByteSource {
public:
    bool seek(std::int32_t position) override {
        if (position < 0) return false;
        if (position >= start_ && position <= start_ + filled_) {
            position_ = position;
            return true;
        }
        if (slot_seek(std::uint16_t(image_slot), position) < 0) return false;
        start_ = position_ = position;
        filled_ = 0;
        return true;
    }

    // As slot_read: the bytes asked for, fewer at the end of the file, and when nothing is
    // left the slot's own answer (0 or an error).
    std::int32_t read(void* buffer, std::uint16_t count) override {
        auto* out = static_cast<std::uint8_t*>(buffer);
        std::int32_t done = 0;
        std::int32_t last = 0;
        while (done < count) {
            const std::int32_t at = position_ - start_;
            if (at < filled_) {
                const std::int32_t left = filled_ - at;
                const std::int32_t n = count - done < left ? count - done : left;
                std::memcpy(out + done, image_window + at, std::size_t(n));
                done += n;
                position_ += n;
                continue;
            }
            start_ = position_;
            filled_ = 0;
            last = slot_read(std::uint16_t(image_slot), image_window, image_window_size);
            if (last <= 0) break;
            filled_ = last;
        }
        return done > 0 ? done : last;
    }

    std::int32_t position() const override { return position_; }

private:
    std::int32_t start_ = 0;  // slot_open leaves the slot at the start of the file
    std::int32_t filled_ = 0;
    std::int32_t position_ = 0;
};

// Builds "<name><extension>" from an 8-byte name field into `out` (14 bytes).
void build_name(char* out, const std::uint8_t* field, const char* extension) {
    const int n = name_length(field);
    for (int i = 0; i < n; ++i) out[i] = char(field[i]);
    const int safe = make_name_safe(out, n);
    join_texts(out + safe, {extension});
}

void announce(const char* name) { console_print("Creating file %+ 12s", {name}); }

// slot_write has already reported the failure on the console.
[[noreturn]] void write_failed(const char* name) { fatal_abort("Unable to write %s file", {name}); }

// Copies `count` body bytes of the image into the object file in pieces of the block
// buffer; stops early when the image ends. False when a write failed.
bool copy_body(ImageSlot& image, std::int16_t out, std::uint16_t count) {
    while (count > 0) {
        const std::uint16_t piece = count < block_buffer_size ? count : block_buffer_size;
        const std::int32_t got = image.read(block_buffer, piece);
        if (got <= 0) return true;
        if (slot_write(std::uint16_t(out), block_buffer, std::uint16_t(got)) < 0) return false;
        if (got < std::int32_t(piece)) return true;
        count = std::uint16_t(count - piece);
    }
    return true;
}

void write_object_file(ImageSlot& image, const std::uint8_t* field, std::uint8_t k,
                       std::uint16_t count) {
    char name[name_buffer_size];
    const char extension[] = {'.', 'T', 'B', block_digit(k), '\0'};
    build_name(name, field, extension);
    const std::int16_t out = slot_replace(name, 1);
    if (out < 0) fatal_abort("Unable to create .TB file");
    announce(name);
    const std::uint8_t head[6] = {
        'T', 'L', 'N', std::uint8_t(count >> 8), std::uint8_t(count & 0xFF), k};
    const bool written =
        slot_write(std::uint16_t(out), head, sizeof head) >= 0 && copy_body(image, out, count);
    slot_close(std::uint16_t(out));
    if (!written) write_failed(name);
}

// Objects and the data file table. With all deleted blocks asked, every type is taken with
// bit 7 set.
class FirstPass final : public pack_walk::Visitor {
public:
    FirstPass(ImageSlot& image, DataFileEntry* table) : image_(image), table_(table) {}

    bool block(const Block& b) override {
        write_object_file(image_, b.payload, b.header.kind, b.count);
        return true;
    }
    bool header(const Record& r, const std::uint8_t* payload) override {
        if (r.kind != type_data_header) return true;  // a block header without its body
        const std::uint8_t type = payload[8];
        if (type >= type_record_first && type <= type_record_last) {
            DataFileEntry& e = table_[type - type_record_first];
            const int n = name_length(payload);
            for (int i = 0; i < n; ++i) e.name[i] = char(payload[i]);
            make_name_safe(e.name, n);
            e.record_type = type;
        }
        return true;
    }
    bool record(const Record& r) override {
        // A live record and its deleted form reach the same entry; 0xFE, 0x7E and 0x7F
        // have none.
        const std::uint8_t k = r.kind;
        if (k >= type_record_first) {
            if (k <= type_record_last) table_[k - type_record_first].seen = 1;
        } else if (k >= 0x10 && k <= 0x7F) {
            if (k - 0x10 < data_file_entries) table_[k - 0x10].seen = 1;
        }
        return true;
    }

private:
    ImageSlot& image_;
    DataFileEntry* table_;
};

// Writes the Ls source bytes that follow as text lines; every NUL ends a line. Stops at the
// first failed write, which the text file keeps.
void copy_source(ImageSlot& image, std::int16_t text, std::uint16_t length) {
    while (length > 0 && text_error(text) == 0) {
        const std::uint16_t piece = length < block_buffer_size ? length : block_buffer_size;
        const std::int32_t got = image.read(block_buffer, piece);
        if (got <= 0) return;
        int start = 0;
        for (int i = 0; i < got; ++i) {
            if (block_buffer[i] != 0) continue;
            text_write(text, block_buffer + start, std::uint16_t(i - start));
            text_write(text, "\n", 1);
            start = i + 1;
        }
        text_write(text, block_buffer + start, std::uint16_t(got - start));
        if (got < std::int32_t(piece)) return;
        length = std::uint16_t(length - piece);
    }
}

// Source files of the live procedure blocks: the header type as read, so a deleted one that
// the rules take as a block gives its object file only.
class SourcePass final : public pack_walk::Visitor {
public:
    explicit SourcePass(ImageSlot& image) : image_(image) {}

    bool block(const Block& b) override {
        if (b.header.type != type_procedure) return true;
        std::uint16_t object_length = 0, source_length = 0;
        if (!image_.read_word(object_length)) return false;
        // The source length follows the object code.
        if (!image_.seek(b.body_offset() + 2 + object_length) || !image_.read_word(source_length))
            return false;
        if (source_length == 0) return true;
        char name[name_buffer_size];
        build_name(name, b.payload, ".TPL");
        const std::int16_t text = text_create(name);
        if (text < 0) fatal_abort("Unable to create .TPL file");
        announce(name);
        copy_source(image_, text, source_length);
        if (text_close(text) < 0) write_failed(name);
        return true;
    }

private:
    ImageSlot& image_;
};

// One data file: the records of type R (and, when asked, its deleted records).
class DataFilePass final : public pack_walk::Visitor {
public:
    DataFilePass(ImageSlot& image, std::int16_t text, std::uint8_t type)
        : image_(image), text_(text), live_(type), deleted_(std::uint8_t(type & ~live_bit)) {}

    bool record(const Record& r) override {
        const bool deleted = r.type == deleted_ && split_deleted_records != 0;
        if (r.type != live_ && !deleted) return true;
        if (!image_.read_exact(block_buffer, r.length)) return false;
        if (deleted) text_write(text_, "(*)", 3);
        text_write(text_, block_buffer, r.length);
        text_write(text_, "\n", 1);
        return text_error(text_) == 0;
    }

private:
    ImageSlot& image_;
    std::int16_t text_;
    std::uint8_t live_;
    std::uint8_t deleted_;
};

void data_file_pass(ImageSlot& image, const pack_walk::Rules& rules, DataFileEntry& e) {
    join_texts(e.name + text_length(e.name), {".TDB"});
    const std::int16_t text = text_create(e.name);
    if (text < 0) fatal_abort("Unable to create .TDB file");
    announce(e.name);
    DataFilePass pass(image, text, e.record_type);
    pack_walk::walk(image, rules, pass);
    if (text_close(text) < 0) write_failed(e.name);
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
    ImageSlot image;
    // The first pass alone checks the structure; the later passes walk the same records by
    // the same rules and end quietly where the image ends.
    const pack_walk::Rules rules = pack_walk::split_rules(split_deleted_blocks != 0);
    FirstPass objects(image, table);
    if (pack_walk::walk(image, rules, objects).stop != pack_walk::Stop::end)
        fatal_abort("Bad data structure");
    if (split_sources != 0) {
        SourcePass sources(image);
        pack_walk::walk(image, rules, sources);
    }
    for (DataFileEntry& e : table)
        if (e.seen != 0 && e.name[0] != '\0') data_file_pass(image, rules, e);
    slot_close(std::uint16_t(image_slot));
}

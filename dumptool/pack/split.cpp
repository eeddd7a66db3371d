// The image splitter. The image is walked record by record: once for the object files, the
// source files (when asked, each right after its block's object file) and the data file
// table, and once for each data file written. The image slot is read ahead through a fixed
// window, so the walks take their records from memory and the slot is moved only for a
// position outside the window. Names taken from the pack are made safe before they name a
// file, so a damaged or hostile pack cannot write outside the current folder or reach a
// device.
//
// Every file of a split has a name of its own. Two pack names can make one file name (CON
// and con both give CON_, two data files may share a name), and an empty name would make a
// hidden file (.TB6): the splitter's own NONAME stands for an empty name, and a name that
// this split has written already gets "~" and the smallest number that frees it in its last
// characters (SAME~1.TDB). The console shows the name written. A block's source file takes
// the name of its object file. The names written are kept by their DOS form in a fixed
// table; when it is full, a name that the folder holds counts as taken, so that no file of
// the split is ever written over.
//
// Every split file is made new (newfile.h): an earlier plain file of its name is deleted
// first, and an entry that is a link, another name of a file (the image's among them), a
// device or a folder ends the split naming it, the entry untouched.
//
// Every pass walks by the same rules (pack_walk::split_rules), so that with all deleted
// blocks asked the later passes step over a deleted block's body as the first pass does. A
// write that fails on an output file (the disk is full or failing, and every later file would
// fail the same way) ends the split naming the file, which is removed: no torn file stays
// under a name of the pack. The program ending otherwise while a file is written (a signal)
// removes it the same way.
#include "dumptool/pack/split.h"

#include <cstdint>
#include <cstring>

#include "dumptool/control/abort.h"
#include "dumptool/pack/image.h"
#include "dumptool/pack/newfile.h"
#include "dumptool/pack/textfile.h"
#include "dumptool/pack/walk.h"
#include "support/errors.h"
#include "support/format.h"
#include "support/io.h"
#include "support/startup.h"

namespace {

using namespace pack_image;
using pack_walk::Block;
using pack_walk::Record;

constexpr int data_file_entries = type_record_last - type_record_first + 1;  // 110
constexpr int read_only_attribute = 0x01;
constexpr int directory_attribute = 0x10;
constexpr int name_buffer_size = 14;

struct DataFileEntry {
    char name[name_buffer_size];
    std::uint8_t name_length;
    std::uint8_t record_type;  // 0 until a header names the file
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

// ---- Names --------------------------------------------------------------------------------
constexpr int longest_base = 8;
constexpr int stored_name_size = 12;  // a base of 8 and an extension of 4: no NUL kept
constexpr int name_slots = 16384;     // a power of two
constexpr int default_name_limit = name_slots / 4 * 3;
constexpr char own_name[] = "NONAME";

// The names this split has written, by their DOS form (the library's upper case), in open
// addressing. `used` counts them; past `limit` the folder is asked instead.
struct WrittenNames {
    char names[name_slots][stored_name_size];
    int used;
    int limit = default_name_limit;
};
WrittenNames written_names;

// The DOS form of `name` (at most 12 characters), padded with NULs.
void name_key(const char* name, char* key) {
    int i = 0;
    for (; i < stored_name_size && name[i] != '\0'; ++i)
        key[i] = char(to_upper(static_cast<unsigned char>(name[i])));
    for (; i < stored_name_size; ++i) key[i] = '\0';
}

// The slot of `key` in the table: where it is, or the free one where it would go.
int name_slot(const char* key) {
    std::uint32_t hash = 2166136261u;
    for (int i = 0; i < stored_name_size; ++i)
        hash = (hash ^ static_cast<unsigned char>(key[i])) * 16777619u;
    int at = int(hash & (name_slots - 1));
    while (written_names.names[at][0] != '\0' &&
           std::memcmp(written_names.names[at], key, stored_name_size) != 0)
        at = (at + 1) & (name_slots - 1);
    return at;
}

bool name_taken(const char* name) {
    char key[stored_name_size];
    name_key(name, key);
    if (written_names.names[name_slot(key)][0] != '\0') return true;
    return written_names.used >= written_names.limit && entry_attributes(name) >= 0;
}

void keep_name(const char* name) {
    if (written_names.used >= written_names.limit) return;
    char key[stored_name_size];
    name_key(name, key);
    const int at = name_slot(key);
    if (written_names.names[at][0] != '\0') return;
    std::memcpy(written_names.names[at], key, stored_name_size);
    ++written_names.used;
}

void forget_names() {
    for (auto& n : written_names.names) n[0] = '\0';
    written_names.used = 0;
}

// Writes `value` in decimal; returns the number of digits.
int decimal(char* out, std::uint32_t value) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    return n;
}

// Builds into `out` (name_buffer_size bytes) the name this split writes for a file of the
// base (`length` characters, made safe) and the extension (at most 4 characters), and keeps
// it as written.
void choose_name(char* out, const char* base, int length, const char* extension) {
    if (length == 0) {
        base = own_name;
        length = text_length(own_name);
    }
    if (length > longest_base) length = longest_base;
    std::memcpy(out, base, std::size_t(length));
    join_texts(out + length, {extension});
    // "~" and up to 7 digits fit the base, whatever its length.
    for (std::uint32_t number = 1; name_taken(out); ++number) {
        if (number > 9999999u) fatal_abort("No free name for %s", {out});
        char suffix[9] = {'~'};
        const int suffix_length = 1 + decimal(suffix + 1, number);
        const int kept =
            length < longest_base - suffix_length ? length : longest_base - suffix_length;
        std::memcpy(out, base, std::size_t(kept));
        std::memcpy(out + kept, suffix, std::size_t(suffix_length));
        join_texts(out + kept + suffix_length, {extension});
    }
    keep_name(out);
}

// The name of a file for an 8-byte name field of the pack.
void build_name(char* out, const std::uint8_t* field, const char* extension) {
    char base[name_buffer_size];
    const int n = name_length(field);
    for (int i = 0; i < n; ++i) base[i] = char(field[i]);
    const int safe = make_name_safe(base, n);
    choose_name(out, base, safe, extension);
}

void announce(const char* name) { console_print("Creating file %+ 12s", {name}); }

// ---- The file being written ------------------------------------------------------------------
// Its name, and its slot or text file number while it is open; the exit handler removes it
// when the program ends before it is whole.
char current_name[name_buffer_size];
std::int16_t current_slot = -1;
std::int16_t current_text = -1;
bool current_open = false;
ExitNode torn_file_node;

void close_current() {
    if (current_slot >= 0) slot_close(std::uint16_t(current_slot));
    if (current_text >= 0) text_close(current_text);
    current_slot = current_text = -1;
}

void remove_torn_file() {
    if (!current_open) return;
    current_open = false;
    close_current();
    delete_file(current_name);
}

void begin_file(const char* name, std::int16_t slot, std::int16_t text) {
    join_texts(current_name, {name});
    current_slot = slot;
    current_text = text;
    current_open = true;
    exit_list_add(&torn_file_node, remove_torn_file);
}

// The file is whole and closed.
void end_file() {
    current_open = false;
    current_slot = current_text = -1;
}

// The name cannot be made a new file: an entry of it is in the way, or the folder takes no
// file. Ends the split naming it (`kind` ".TB", ".TPL" or ".TDB" for the last line).
[[noreturn]] void create_refused(const char* name, std::int16_t code, bool in_the_way,
                                 const char* kind) {
    const int attributes = in_the_way ? entry_attributes(name) : -1;
    if (attributes >= 0 && (attributes & directory_attribute) != 0)
        console_print("Cannot create %s: the folder %s is in the way", {name, name});
    else if (attributes >= 0 && (attributes & read_only_attribute) != 0)
        console_print("Cannot create %s: the file of that name is read-only", {name});
    else if (in_the_way)
        console_print("Cannot create %s: the name is a link or a device, not a file of its own",
                      {name});
    else console_print("Cannot create %s: %s", {name, error_reason(code)});
    fatal_abort("Unable to create %s file", {kind});
}

// A write failed (slot_write has reported it on the console): the file is closed and
// removed, and the split ends naming it.
[[noreturn]] void write_failed(const char* name) {
    current_open = false;
    close_current();
    console_print("Unable to write %s file", {name});
    if (delete_file(name) != 0) fatal_abort("The incomplete %s could not be removed", {name});
    fatal_abort("The incomplete %s is removed", {name});
}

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

// Writes the object file under `name`.
void write_object_file(ImageSlot& image, const char* name, std::uint8_t k, std::uint16_t count) {
    bool in_the_way = false;
    const std::int16_t out = slot_create_new(name, 1, in_the_way);
    if (out < 0) create_refused(name, out, in_the_way, ".TB");
    announce(name);
    begin_file(name, out, -1);
    const std::uint8_t head[6] = {
        'T', 'L', 'N', std::uint8_t(count >> 8), std::uint8_t(count & 0xFF), k};
    const bool written =
        slot_write(std::uint16_t(out), head, sizeof head) >= 0 && copy_body(image, out, count);
    if (!written) write_failed(name);
    slot_close(std::uint16_t(out));
    end_file();
}

void copy_source(ImageSlot& image, std::int16_t text, std::uint16_t length);

// The source file of a live procedure block (the header type as read, so a deleted one that
// the rules take as a block gives its object file only), under the object file's base name.
// None when the image ends before the source length.
void write_source_file(ImageSlot& image, const Block& b, const char* object_name) {
    if (b.header.type != type_procedure) return;
    std::uint16_t object_length = 0, source_length = 0;
    // The source length follows the object code.
    if (!image.seek(b.body_offset()) || !image.read_word(object_length) ||
        !image.seek(b.body_offset() + 2 + object_length) || !image.read_word(source_length))
        return;
    if (source_length == 0) return;
    char name[name_buffer_size];
    choose_name(name, object_name, text_length(object_name) - 4, ".TPL");
    bool in_the_way = false;
    const std::int16_t text = text_create(name, &in_the_way);
    if (text < 0) create_refused(name, text, in_the_way, ".TPL");
    announce(name);
    begin_file(name, -1, text);
    copy_source(image, text, source_length);
    current_text = -1;
    if (text_close(text) < 0) write_failed(name);
    end_file();
}

// Objects, sources when asked, and the data file table. With all deleted blocks asked, every
// type is taken with bit 7 set.
class FirstPass final : public pack_walk::Visitor {
public:
    FirstPass(ImageSlot& image, DataFileEntry* table) : image_(image), table_(table) {}

    bool block(const Block& b) override {
        char name[name_buffer_size];
        const char extension[] = {'.', 'T', 'B', block_digit(b.header.kind), '\0'};
        build_name(name, b.payload, extension);
        write_object_file(image_, name, b.header.kind, b.count);
        if (split_sources != 0) write_source_file(image_, b, name);
        return true;
    }
    bool header(const Record& r, const std::uint8_t* payload) override {
        if (r.kind != type_data_header) return true;  // a block header without its body
        const std::uint8_t type = payload[8];
        if (type >= type_record_first && type <= type_record_last) {
            DataFileEntry& e = table_[type - type_record_first];
            const int n = name_length(payload);
            for (int i = 0; i < n; ++i) e.name[i] = char(payload[i]);
            e.name_length = std::uint8_t(make_name_safe(e.name, n));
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

void data_file_pass(ImageSlot& image, const pack_walk::Rules& rules, const DataFileEntry& e) {
    char name[name_buffer_size];
    choose_name(name, e.name, e.name_length, ".TDB");
    bool in_the_way = false;
    const std::int16_t text = text_create(name, &in_the_way);
    if (text < 0) create_refused(name, text, in_the_way, ".TDB");
    announce(name);
    begin_file(name, -1, text);
    DataFilePass pass(image, text, e.record_type);
    pack_walk::walk(image, rules, pass);
    current_text = -1;
    if (text_close(text) < 0) write_failed(name);
    end_file();
}

}  // namespace

void pack_split() {
    image_slot = slot_open(image_file_name, 1);
    if (image_slot < 0) fatal_abort("Unable to open %s file", {image_file_name});
    forget_names();
    end_file();
    DataFileEntry table[data_file_entries];
    for (DataFileEntry& e : table) {
        e.name[0] = '\0';
        e.name_length = 0;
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
    // A data file is written when a header named it and the walk met a record of its type.
    for (DataFileEntry& e : table)
        if (e.seen != 0 && e.record_type != 0) data_file_pass(image, rules, e);
    slot_close(std::uint16_t(image_slot));
}

void split_name_limit_for_tests(int limit) {
    written_names.limit = limit < 0 || limit > default_name_limit ? default_name_limit : limit;
}

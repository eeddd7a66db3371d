// The collector: one walk over the file held in memory, as the splitter's first pass walks it,
// with a visitor that notes every block, data file header and record; then the checks of the
// file header, the image length and the trailer.
#include <algorithm>
#include <cstring>
#include <string>

#include "tools/tpkinfo/hex.h"
#include "tools/tpkinfo/image_report.h"

namespace tpkinfo {

namespace {

using namespace pack_image;
using pack_walk::Block;
using pack_walk::Record;
using pack_walk::Stop;

std::int64_t image_end_of(const Inventory& inv) {
    return std::int64_t(file_header_size) + inv.length;
}

// The name as the splitter takes it (up to the first space or NUL), with bytes that would
// not show escaped.
std::string shown_name(const std::uint8_t* field) {
    std::string s;
    const int n = name_length(field);
    for (int i = 0; i < n; ++i) {
        const std::uint8_t c = field[i];
        if (c >= 0x21 && c < 0x7F && c != '\\') {
            s += char(c);
        } else {
            s += "\\x";
            s += hex_byte(c);
        }
    }
    return s;
}

std::string raw_name(const std::uint8_t* field) {
    return std::string(reinterpret_cast<const char*>(field), std::size_t(name_length(field)));
}

class Collector final : public pack_walk::Visitor {
public:
    Collector(pack_walk::MemorySource& source, Inventory& inventory)
        : source_(source), inv_(inventory) {}

    std::uint32_t live[256] = {};
    std::uint32_t deleted[256] = {};
    DataFileInfo headers[256];         // by R; offset -1 while none was met
    std::int32_t first_crossing = -1;  // the first record running past the image
    // The last record reported and the offset after it (its body included).
    std::int32_t last_offset = -1;
    std::int64_t last_end = 0;

    bool block(const Block& b) override {
        BlockInfo info = block_from(b.header, b.payload);
        info.has_body = true;
        info.size = b.count;
        if (b.header.kind == type_procedure) read_lengths(b, info);
        inv_.blocks.push_back(info);
        ++inv_.records;  // the long record
        note(b.header.offset, std::int64_t(b.body_offset()) + b.count);
        return true;
    }
    bool header(const Record& r, const std::uint8_t* payload) override {
        if (r.kind == type_data_header) data_header(r, payload, true);
        else inv_.blocks.push_back(block_from(r, payload));
        note(r.offset, r.offset + 2 + header_payload);
        return true;
    }
    bool long_record(const Record& r, std::uint16_t count) override {
        note(r.offset, std::int64_t(r.offset) + 2 + r.length + count);
        // A long record right after a deleted block header that the walk took as a plain
        // record is that block's body.
        if (!inv_.blocks.empty()) {
            BlockInfo& last = inv_.blocks.back();
            if (!last.has_body && last.deleted && last.offset + 2 + header_payload == r.offset &&
                r.length == long_payload) {
                last.has_body = true;
                last.size = count;
                return true;
            }
        }
        inv_.loose_long_records.push_back({r.offset, count});
        return true;
    }
    bool record(const Record& r) override {
        note(r.offset, std::int64_t(r.offset) + 2 + r.length);
        const std::uint8_t t = r.type;
        if (t >= type_record_first && t != type_end) {
            ++live[t];
        } else if (t >= 0x10 && t < live_bit) {
            ++deleted[live_type(t)];
        } else if (r.length == header_payload && t >= 0x01 && t <= 0x0F) {
            // A deleted header that this walk passes over by its length.
            std::uint8_t payload[header_payload];
            if (!source_.read_exact(payload, header_payload)) return true;
            if (t == 0x01) data_header(r, payload, false);
            else inv_.blocks.push_back(block_from(r, payload));
        }
        return true;
    }
    // The end record: its two bytes count, nothing after them is looked at.
    void note_end(std::int32_t offset) { cross(offset, std::int64_t(offset) + 2); }

private:
    BlockInfo block_from(const Record& r, const std::uint8_t* payload) const {
        BlockInfo info;
        info.offset = r.offset;
        info.name = shown_name(payload);
        info.raw_name = raw_name(payload);
        info.type = r.type;
        info.kind = r.type & 0x0F;
        info.deleted = is_deleted(r.type);
        return info;
    }
    // Object length first, the source length right after the object code.
    void read_lengths(const Block& b, BlockInfo& info) {
        std::uint16_t object_length = 0, source_length = 0;
        if (source_.read_word(object_length) && source_.seek(b.body_offset() + 2 + object_length) &&
            source_.read_word(source_length)) {
            info.lengths_known = true;
            info.object_length = object_length;
            info.source_length = source_length;
        }
    }
    // `taken`: the walk took it as a data file header (a live one, or any with -d); a
    // deleted header it passes over names the records only while no live header does.
    void data_header(const Record& r, const std::uint8_t* payload, bool taken) {
        DataFileInfo& h = headers[payload[8]];
        if (!taken && h.taken) return;
        h.taken = taken;
        h.record_type = payload[8];
        h.name = shown_name(payload);
        h.raw_name = raw_name(payload);
        h.offset = r.offset;
        h.deleted_header = is_deleted(r.type);
    }
    void note(std::int32_t offset, std::int64_t end) {
        ++inv_.records;
        last_offset = offset;
        last_end = end;
        cross(offset, end);
    }
    void cross(std::int32_t offset, std::int64_t end) {
        const std::int64_t image_end = image_end_of(inv_);
        if (first_crossing < 0 && offset < image_end && end > image_end) first_crossing = offset;
    }

    pack_walk::MemorySource& source_;
    Inventory& inv_;
};

bool is_data_record_type(int r) { return r >= type_record_first && r <= type_record_last; }

// Data record types in ascending order, each with its (last) header and its counts; then the
// headers whose record type is no data record's.
void list_data_files(const Collector& c, Inventory& inv) {
    for (int r = type_record_first; r <= type_record_last; ++r) {
        DataFileInfo info = c.headers[r];
        if (info.offset < 0 && c.live[r] == 0 && c.deleted[r] == 0) continue;
        info.record_type = std::uint8_t(r);
        info.live = c.live[r];
        info.deleted = c.deleted[r];
        info.split = info.taken && info.live + info.deleted > 0;
        inv.data_files.push_back(info);
    }
    for (int r = 0; r < 256; ++r) {
        if (c.headers[r].offset < 0 || is_data_record_type(r)) continue;
        DataFileInfo info = c.headers[r];
        info.live = c.live[r];
        info.deleted = c.deleted[r];
        inv.unsplit_headers.push_back(info);
    }
}

// Where the walk stopped, and the damage that its stop is.
void note_stop(const std::uint8_t* data, std::size_t size, Collector& c, Inventory& inv) {
    const std::int32_t o = inv.outcome.offset;
    const std::string file_end = "the file ends at offset " + std::to_string(size);
    switch (inv.outcome.stop) {
    case Stop::end:
        inv.end_length = data[o];
        c.note_end(o);
        break;
    case Stop::zero_record:
        inv.damage.push_back(
            {o, "a record of length 0 and type 0 (the splitter stops: \"Bad data structure\")"});
        break;
    case Stop::cut:
        if (std::uint64_t(o) >= size && c.last_offset >= 0 && std::uint64_t(c.last_end) > size)
            inv.damage.push_back({c.last_offset, "this record runs past the end: " + file_end});
        else if (std::uint64_t(o) >= size)
            inv.damage.push_back({o, file_end + " without an end record"});
        else inv.damage.push_back({o, "this record runs past the end: " + file_end});
        break;
    case Stop::visitor: break;
    }
}

void walk_records(const std::uint8_t* data, std::size_t size, const Options& options,
                  Inventory& inv) {
    pack_walk::MemorySource source(data, size);
    Collector c(source, inv);
    inv.outcome = pack_walk::walk(source, pack_walk::split_rules(options.all_deleted_blocks), c);
    inv.walked = true;
    list_data_files(c, inv);
    note_stop(data, size, c, inv);
    if (c.first_crossing >= 0 && inv.outcome.stop == Stop::end)
        inv.damage.push_back({c.first_crossing,
                              "this record runs past the end of the image at "
                              "offset " +
                                  std::to_string(image_end_of(inv))});
}

void check_file_header(Inventory& inv) {
    if (std::memcmp(inv.magic, magic, magic_size) != 0)
        inv.damage.push_back(
            {0, "the magic is " + hex_bytes(inv.magic, magic_size) + ", not \"TPK\""});
    if (inv.length == 0) inv.damage.push_back({magic_size, "the image length is 0"});
}

// The frame after the image: the file ends where the length says, with the trailer.
void check_frame(const std::uint8_t* data, std::size_t size, Inventory& inv) {
    const std::uint64_t image_end = std::uint64_t(image_end_of(inv));
    const std::uint64_t complete = file_size_for(inv.length);
    if (inv.file_size < image_end) {
        // A walk that ran off the end has said where the file is cut.
        if (inv.outcome.stop == Stop::cut) return;
        inv.damage.push_back({std::int32_t(inv.file_size),
                              "the file ends here, inside the image, which runs to offset " +
                                  std::to_string(image_end)});
        return;
    }
    const std::int32_t t = std::int32_t(image_end);
    if (inv.file_size < complete) {
        inv.damage.push_back({t, "the trailer is missing: the file ends at offset " +
                                     std::to_string(inv.file_size)});
        return;
    }
    const bool trailer_after_image = image_end + trailer_size <= size &&
                                     data[image_end] == trailer_byte &&
                                     data[image_end + 1] == trailer_byte;
    if (inv.file_size == complete) {
        if (!trailer_after_image)
            inv.damage.push_back(
                {t, "the trailer is " + hex_bytes(data + image_end, trailer_size) + ", not FF FF"});
        return;
    }
    // The transfer writes the last block whole even when it runs past the length; the
    // trailer then ends the file.
    const bool trailer_last =
        inv.file_size == size && data[size - 2] == trailer_byte && data[size - 1] == trailer_byte;
    if (!trailer_last)
        inv.damage.push_back(
            {std::int32_t(std::min<std::uint64_t>(complete, 0x7FFFFFFF)),
             "the file goes on past its trailer: " + std::to_string(inv.file_size - complete) +
                 " bytes more than a complete file holds"});
}

}  // namespace

Inventory read_inventory(const std::uint8_t* data, std::size_t size, std::uint64_t file_size,
                         const Options& options) {
    Inventory inv;
    inv.all_deleted_blocks = options.all_deleted_blocks;
    inv.file_size = std::max<std::uint64_t>(file_size, size);
    if (size < std::size_t(file_header_size)) {
        inv.damage.push_back({std::int32_t(size), "the file ends here, inside the file header"});
        return inv;
    }
    inv.has_file_header = true;
    std::memcpy(inv.magic, data, magic_size);
    inv.length = length_from_bytes(data + magic_size);
    check_file_header(inv);
    if (size < std::size_t(first_record)) {
        inv.damage.push_back({std::int32_t(size), "the file ends here, inside the pack header"});
    } else {
        inv.has_pack_header = true;
        std::memcpy(inv.pack_header, data + file_header_size, pack_header_size);
        walk_records(data, size, options, inv);
        check_frame(data, size, inv);
    }
    std::stable_sort(inv.damage.begin(), inv.damage.end(),
                     [](const Damage& a, const Damage& b) { return a.offset < b.offset; });
    return inv;
}

std::vector<KindCount> blocks_by_kind(const Inventory& inv) {
    std::vector<KindCount> kinds;
    for (int kind = 0; kind < 16; ++kind) {
        KindCount k;
        k.kind = kind;
        for (const BlockInfo& b : inv.blocks) {
            if (b.kind != kind) continue;
            ++(b.deleted ? k.deleted : k.live);
        }
        if (k.live + k.deleted > 0) kinds.push_back(k);
    }
    return kinds;
}

}  // namespace tpkinfo

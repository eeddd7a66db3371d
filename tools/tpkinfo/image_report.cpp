// The image inspector: one walk over the file held in memory, as the splitter's first pass
// walks it, with a visitor that notes every block, data file header and record; then the
// checks of the file header, the image length and the trailer.
#include "tools/tpkinfo/image_report.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <system_error>

namespace tpkinfo {

namespace {

using namespace pack_image;
using pack_walk::Block;
using pack_walk::Record;
using pack_walk::Stop;

// The largest file worth reading whole: the largest image and its frame, and one byte more
// to see that a file goes on past it.
constexpr std::uint64_t read_limit =
    std::uint64_t(max_length) + file_header_size + trailer_size + 1;

std::string hex_byte(unsigned v) {
    static const char digits[] = "0123456789ABCDEF";
    return {digits[(v >> 4) & 0xF], digits[v & 0xF]};
}

std::string hex_bytes(const std::uint8_t* bytes, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) {
        if (i > 0) s += ' ';
        s += hex_byte(bytes[i]);
    }
    return s;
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

std::string at(std::int64_t offset) {
    std::ostringstream s;
    s << offset << " (0x" << std::hex << std::uppercase << offset << ")";
    return s.str();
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
        if (b.header.kind == type_procedure) {
            // Object length first, the source length right after the object code.
            std::uint16_t object_length = 0, source_length = 0;
            if (source_.read_word(object_length) &&
                source_.seek(b.body_offset() + 2 + object_length) &&
                source_.read_word(source_length)) {
                info.lengths_known = true;
                info.object_length = object_length;
                info.source_length = source_length;
            }
        }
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
        // A long record right after a deleted block header that the walk took as a plain
        // record is that block's body.
        if (!inv_.blocks.empty()) {
            BlockInfo& last = inv_.blocks.back();
            if (!last.has_body && last.deleted && last.offset + 2 + header_payload == r.offset &&
                r.length == long_payload) {
                last.has_body = true;
                last.size = count;
                note(r.offset, std::int64_t(r.offset) + 2 + r.length + count);
                return true;
            }
        }
        inv_.loose_long_records.push_back({r.offset, count});
        note(r.offset, std::int64_t(r.offset) + 2 + r.length + count);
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
        const std::int64_t image_end = std::int64_t(file_header_size) + inv_.length;
        if (first_crossing < 0 && offset < image_end && end > image_end) first_crossing = offset;
    }

    pack_walk::MemorySource& source_;
    Inventory& inv_;
};

void walk_records(const std::uint8_t* data, std::size_t size, const Options& options,
                  Inventory& inv) {
    pack_walk::MemorySource source(data, size);
    const pack_walk::Rules rules = pack_walk::split_rules(options.all_deleted_blocks);
    Collector c(source, inv);
    inv.outcome = pack_walk::walk(source, rules, c);
    inv.walked = true;
    const std::int64_t image_end = std::int64_t(file_header_size) + inv.length;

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
        if (c.headers[r].offset < 0 || (r >= type_record_first && r <= type_record_last)) continue;
        DataFileInfo info = c.headers[r];
        info.live = c.live[r];
        info.deleted = c.deleted[r];
        inv.unsplit_headers.push_back(info);
    }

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
    if (c.first_crossing >= 0 && inv.outcome.stop == Stop::end)
        inv.damage.push_back({c.first_crossing,
                              "this record runs past the end of the image at "
                              "offset " +
                                  std::to_string(image_end)});
}

void check_file_header(Inventory& inv) {
    if (std::memcmp(inv.magic, magic, magic_size) != 0)
        inv.damage.push_back(
            {0, "the magic is " + hex_bytes(inv.magic, magic_size) + ", not \"TPK\""});
    if (inv.length == 0) inv.damage.push_back({magic_size, "the image length is 0"});
}

void check_frame(const std::uint8_t* data, std::size_t size, Inventory& inv) {
    const std::uint64_t image_end = std::uint64_t(file_header_size) + inv.length;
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

namespace {

std::string kind_text(const BlockInfo& b) {
    std::string s = std::string(1, block_digit(std::uint8_t(b.kind | live_bit)));
    if (b.kind == (type_procedure & 0x0F)) s += " procedure";
    return s;
}

void print_blocks(const Inventory& inv, bool deleted, std::ostream& out) {
    bool any = false;
    for (const BlockInfo& b : inv.blocks) {
        if (b.deleted != deleted) continue;
        if (!any) {
            out << '\n' << (deleted ? "Deleted blocks" : "Blocks") << '\n';
            out << "  offset  name      kind         size  contents\n";
            any = true;
        }
        out << "  " << std::setw(6) << b.offset << "  " << std::left << std::setw(8) << b.name
            << "  " << std::setw(11) << kind_text(b) << std::right << "  ";
        if (!b.has_body) {
            out << std::setw(5) << "-"
                << "  header without its long record\n";
            continue;
        }
        out << std::setw(5) << b.size;
        if (b.lengths_known) {
            out << "  object " << b.object_length << ", source " << b.source_length;
            if (4 + std::uint32_t(b.object_length) + b.source_length > b.size)
                out << " (past the block's end)";
        }
        out << '\n';
    }
}

void print_data_file(const DataFileInfo& d, std::ostream& out) {
    out << "  0x" << hex_byte(d.record_type) << "  " << std::left << std::setw(8)
        << (d.offset < 0 ? "-" : d.name) << std::right << "  " << std::setw(6) << d.live << "  "
        << std::setw(7) << d.deleted << "  ";
    if (d.offset < 0) out << "no data file header";
    else out << "header at " << d.offset << (d.deleted_header ? " (deleted)" : "");
    if (d.split) out << ", written by the splitter";
    out << '\n';
}

}  // namespace

void print_inventory(const Inventory& inv, const std::string& file_name, std::ostream& out) {
    out << "File          " << file_name << '\n';
    out << "File size     " << inv.file_size << '\n';
    if (inv.has_file_header) {
        const bool good_magic = std::memcmp(inv.magic, magic, magic_size) == 0;
        out << "Magic         " << (good_magic ? "TPK" : hex_bytes(inv.magic, magic_size)) << '\n';
        out << "Image length  " << inv.length << " (a complete file holds "
            << file_size_for(inv.length) << " bytes)\n";
    }
    if (inv.has_pack_header)
        out << "Pack header   " << hex_bytes(inv.pack_header, pack_header_size) << '\n';

    print_blocks(inv, false, out);
    print_blocks(inv, true, out);
    if (!inv.data_files.empty() || !inv.unsplit_headers.empty()) {
        out << "\nData files\n  type  name        live  deleted\n";
        for (const DataFileInfo& d : inv.data_files) print_data_file(d, out);
        for (const DataFileInfo& d : inv.unsplit_headers) {
            print_data_file(d, out);
            out << "        (its record type has no data file of the splitter)\n";
        }
    }
    if (!inv.loose_long_records.empty()) {
        out << "\nLong records without a block header\n";
        for (const LooseLongRecord& l : inv.loose_long_records)
            out << "  " << std::setw(6) << l.offset << "  " << l.count << " bytes\n";
    }

    if (inv.walked) {
        out << '\n' << inv.records << (inv.records == 1 ? " record" : " records") << " walked\n";
        if (inv.outcome.stop == Stop::end) {
            const std::int64_t o = inv.outcome.offset;
            const std::int64_t image_end = std::int64_t(file_header_size) + inv.length;
            out << "End record at offset " << o;
            if (o == image_end) out << ": the trailer (the image ends right after its last record)";
            else if (o + 2 < image_end)
                out << " (length byte " << unsigned(inv.end_length) << "); the "
                    << image_end - o - 2 << " bytes of the image after it are not read";
            else out << " (length byte " << unsigned(inv.end_length) << ")";
            out << '\n';
        }
    }
    if (inv.has_file_header && !inv.damaged()) {
        const std::uint64_t complete = file_size_for(inv.length);
        out << "Trailer       FF FF at offset " << inv.file_size - trailer_size;
        if (inv.file_size > complete)
            out << ", after " << inv.file_size - complete
                << " bytes past the image length (the last block ran over it)";
        out << '\n';
    }
    if (inv.damaged()) {
        out << '\n';
        for (const Damage& d : inv.damage)
            out << "Damaged at offset " << at(d.offset) << ": " << d.what << '\n';
        const bool bodiless_deleted_block =
            std::any_of(inv.blocks.begin(), inv.blocks.end(),
                        [](const BlockInfo& b) { return b.deleted && !b.has_body; });
        if (!inv.all_deleted_blocks && bodiless_deleted_block)
            out << "(A deleted block may carry its long record with type 0x00; -d walks the "
                   "image as the splitter does when all deleted blocks are asked.)\n";
    } else {
        out << "\nThe image is whole.\n";
    }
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

std::string json_bytes(const std::string& bytes) {
    std::string s = "\"";
    for (const char ch : bytes) {
        const auto c = std::uint8_t(ch);
        if (c == '"' || c == '\\') {
            s += '\\';
            s += char(c);
        } else if (c >= 0x20 && c < 0x7F) {
            s += char(c);
        } else {
            s += "\\u00";
            s += hex_byte(c);
        }
    }
    return s + '"';
}

namespace {

// Writes one object's members in the order they are added; nesting is the caller's.
class JsonObject {
public:
    JsonObject(std::ostream& out, const std::string& indent) : out_(out), indent_(indent) {
        out_ << '{';
    }
    std::ostream& key(const char* name) {
        out_ << (first_ ? "\n" : ",\n") << indent_ << "  \"" << name << "\": ";
        first_ = false;
        return out_;
    }
    void close() { out_ << (first_ ? "}" : "\n" + indent_ + "}"); }

private:
    std::ostream& out_;
    std::string indent_;
    bool first_ = true;
};

const char* json_bool(bool b) { return b ? "true" : "false"; }

// An array of objects, one a line; `member` fills each.
template <typename Items, typename Fill>
void json_array(std::ostream& out, const Items& items, Fill member) {
    if (items.empty()) {
        out << "[]";
        return;
    }
    out << '[';
    bool first = true;
    for (const auto& item : items) {
        out << (first ? "\n    " : ",\n    ");
        first = false;
        JsonObject o(out, "    ");
        member(o, item);
        o.close();
    }
    out << "\n  ]";
}

void json_data_file(JsonObject& o, const DataFileInfo& d) {
    o.key("record_type") << unsigned(d.record_type);
    if (d.offset < 0) {
        o.key("name") << "null";
        o.key("header_offset") << "null";
    } else {
        o.key("name") << json_bytes(d.raw_name);
        o.key("header_offset") << d.offset;
    }
    o.key("deleted_header") << json_bool(d.offset >= 0 && d.deleted_header);
    o.key("split") << json_bool(d.split);
    o.key("live") << d.live;
    o.key("deleted") << d.deleted;
}

}  // namespace

void print_inventory_json(const Inventory& inv, std::ostream& out) {
    JsonObject o(out, "");
    o.key("file_size") << inv.file_size;
    if (inv.has_file_header) {
        o.key("magic") << json_bytes(
            std::string(reinterpret_cast<const char*>(inv.magic), magic_size));
        o.key("image_length") << inv.length;
        o.key("complete_size") << file_size_for(inv.length);
    } else {
        o.key("magic") << "null";
        o.key("image_length") << "null";
        o.key("complete_size") << "null";
    }
    if (inv.has_pack_header)
        o.key("pack_header") << '"' << hex_bytes(inv.pack_header, pack_header_size) << '"';
    else o.key("pack_header") << "null";
    o.key("deleted_blocks_walk") << json_bool(inv.all_deleted_blocks);

    json_array(o.key("blocks_by_kind"), blocks_by_kind(inv), [](JsonObject& m, const KindCount& k) {
        m.key("kind") << k.kind;
        m.key("digit") << '"' << block_digit(std::uint8_t(k.kind | live_bit)) << '"';
        m.key("procedure") << json_bool(k.kind == (type_procedure & 0x0F));
        m.key("live") << k.live;
        m.key("deleted") << k.deleted;
    });
    json_array(o.key("blocks"), inv.blocks, [](JsonObject& m, const BlockInfo& b) {
        m.key("offset") << b.offset;
        m.key("name") << json_bytes(b.raw_name);
        m.key("type") << unsigned(b.type);
        m.key("kind") << b.kind;
        m.key("deleted") << json_bool(b.deleted);
        if (b.has_body) m.key("size") << b.size;
        else m.key("size") << "null";
        if (b.lengths_known) {
            m.key("object_length") << b.object_length;
            m.key("source_length") << b.source_length;
        } else {
            m.key("object_length") << "null";
            m.key("source_length") << "null";
        }
    });
    json_array(o.key("data_files"), inv.data_files, json_data_file);
    json_array(o.key("unsplit_headers"), inv.unsplit_headers, json_data_file);
    json_array(o.key("loose_long_records"), inv.loose_long_records,
               [](JsonObject& m, const LooseLongRecord& l) {
                   m.key("offset") << l.offset;
                   m.key("count") << l.count;
               });
    if (inv.walked) {
        o.key("records") << inv.records;
    } else {
        o.key("records") << "null";
    }
    if (inv.walked && inv.outcome.stop == Stop::end) {
        o.key("end_offset") << inv.outcome.offset;
        o.key("end_length") << unsigned(inv.end_length);
    } else {
        o.key("end_offset") << "null";
        o.key("end_length") << "null";
    }
    o.key("whole") << json_bool(!inv.damaged());
    json_array(o.key("damage"), inv.damage, [](JsonObject& m, const Damage& d) {
        m.key("offset") << d.offset;
        m.key("what") << json_bytes(d.what);
    });
    o.close();
    out << '\n';
}

namespace {

const char usage[] =
    "Usage: tpkinfo [-d] [--json] FILE.tpk\n"
    "Shows what a pack image holds, without splitting it.\n"
    "  -d, --deleted-blocks  walk as the splitter does when all deleted blocks are asked\n"
    "      --json            the same report as one JSON object, for programs\n"
    "  -h, --help            show this text\n"
    "Exit status: 0 a whole image, 1 a damaged one, 2 the file cannot be read or bad "
    "arguments.\n";

}  // namespace

int run_tpkinfo(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    Options options;
    bool json = false;
    const char* file = nullptr;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (!options_end && (a == "-h" || a == "--help")) {
            out << usage;
            return exit_good;
        }
        if (!options_end && (a == "-d" || a == "--deleted-blocks")) {
            options.all_deleted_blocks = true;
        } else if (!options_end && a == "--json") {
            json = true;
        } else if (!options_end && a == "--") {
            options_end = true;
        } else if (!options_end && a.size() > 1 && a[0] == '-') {
            err << "tpkinfo: unknown option " << a << '\n' << usage;
            return exit_cannot_read;
        } else if (file == nullptr) {
            file = argv[i];
        } else {
            err << "tpkinfo: one image file at a time\n" << usage;
            return exit_cannot_read;
        }
    }
    if (file == nullptr) {
        err << usage;
        return exit_cannot_read;
    }

    std::error_code ec;
    if (std::filesystem::is_directory(file, ec)) {
        err << "tpkinfo: cannot open " << file << ": " << std::strerror(EISDIR) << '\n';
        return exit_cannot_read;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        err << "tpkinfo: cannot open " << file << ": " << std::strerror(errno) << '\n';
        return exit_cannot_read;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    in.seekg(0, std::ios::beg);
    if (end < 0 || !in) {
        err << "tpkinfo: cannot read " << file << '\n';
        return exit_cannot_read;
    }
    const std::uint64_t file_size = std::uint64_t(end);
    std::vector<std::uint8_t> data(std::size_t(std::min(file_size, read_limit)));
    in.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()));
    if (std::uint64_t(in.gcount()) != data.size()) {
        err << "tpkinfo: cannot read " << file << '\n';
        return exit_cannot_read;
    }
    const Inventory inv = read_inventory(data.data(), data.size(), file_size, options);
    if (json) print_inventory_json(inv, out);
    else print_inventory(inv, file, out);
    return inv.damaged() ? exit_damaged : exit_good;
}

}  // namespace tpkinfo

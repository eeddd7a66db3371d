// The report for programs: the same findings as one JSON object, its members always in the
// same order, under the names of platform/win/tpkinfo_report.h that the front end reads.
#include <ostream>

#include "platform/win/tpkinfo_report.h"
#include "tools/tpkinfo/hex.h"
#include "tools/tpkinfo/image_report.h"

namespace tpkinfo {

namespace {

using namespace pack_image;
namespace field = tpkinfo_report;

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

void json_file_header(JsonObject& o, const Inventory& inv) {
    o.key(field::kFileSize) << inv.file_size;
    if (inv.has_file_header) {
        o.key(field::kMagic) << json_bytes(
            std::string(reinterpret_cast<const char*>(inv.magic), magic_size));
        o.key(field::kImageLength) << inv.length;
        o.key(field::kCompleteSize) << file_size_for(inv.length);
    } else {
        o.key(field::kMagic) << "null";
        o.key(field::kImageLength) << "null";
        o.key(field::kCompleteSize) << "null";
    }
    if (inv.has_pack_header)
        o.key(field::kPackHeader) << '"' << hex_bytes(inv.pack_header, pack_header_size) << '"';
    else o.key(field::kPackHeader) << "null";
}

void json_kind(JsonObject& o, const KindCount& k) {
    o.key(field::kind::kKind) << k.kind;
    o.key(field::kind::kDigit) << '"' << block_digit(std::uint8_t(k.kind | live_bit)) << '"';
    o.key(field::kind::kProcedure) << json_bool(k.kind == (type_procedure & 0x0F));
    o.key(field::kind::kLive) << k.live;
    o.key(field::kind::kDeleted) << k.deleted;
}

void json_block(JsonObject& o, const BlockInfo& b) {
    o.key(field::block::kOffset) << b.offset;
    o.key(field::block::kName) << json_bytes(b.raw_name);
    o.key(field::block::kType) << unsigned(b.type);
    o.key(field::block::kKind) << b.kind;
    o.key(field::block::kDeleted) << json_bool(b.deleted);
    if (b.has_body) o.key(field::block::kSize) << b.size;
    else o.key(field::block::kSize) << "null";
    if (b.lengths_known) {
        o.key(field::block::kObjectLength) << b.object_length;
        o.key(field::block::kSourceLength) << b.source_length;
    } else {
        o.key(field::block::kObjectLength) << "null";
        o.key(field::block::kSourceLength) << "null";
    }
}

void json_data_file(JsonObject& o, const DataFileInfo& d) {
    o.key(field::data_file::kRecordType) << unsigned(d.record_type);
    if (d.offset < 0) {
        o.key(field::data_file::kName) << "null";
        o.key(field::data_file::kHeaderOffset) << "null";
    } else {
        o.key(field::data_file::kName) << json_bytes(d.raw_name);
        o.key(field::data_file::kHeaderOffset) << d.offset;
    }
    o.key(field::data_file::kDeletedHeader) << json_bool(d.offset >= 0 && d.deleted_header);
    o.key(field::data_file::kSplit) << json_bool(d.split);
    o.key(field::data_file::kLive) << d.live;
    o.key(field::data_file::kDeleted) << d.deleted;
}

void json_loose_long_record(JsonObject& o, const LooseLongRecord& l) {
    o.key(field::loose_long_record::kOffset) << l.offset;
    o.key(field::loose_long_record::kCount) << l.count;
}

void json_damage(JsonObject& o, const Damage& d) {
    o.key(field::damage::kOffset) << d.offset;
    o.key(field::damage::kWhat) << json_bytes(d.what);
}

// The records walked and the end record; null where the walk did not get that far.
void json_walk(JsonObject& o, const Inventory& inv) {
    if (inv.walked) o.key(field::kRecords) << inv.records;
    else o.key(field::kRecords) << "null";
    if (inv.walked && inv.outcome.stop == pack_walk::Stop::end) {
        o.key(field::kEndOffset) << inv.outcome.offset;
        o.key(field::kEndLength) << unsigned(inv.end_length);
    } else {
        o.key(field::kEndOffset) << "null";
        o.key(field::kEndLength) << "null";
    }
}

}  // namespace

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

void print_inventory_json(const Inventory& inv, std::ostream& out) {
    JsonObject o(out, "");
    json_file_header(o, inv);
    o.key(field::kDeletedBlocksWalk) << json_bool(inv.all_deleted_blocks);
    json_array(o.key(field::kBlocksByKind), blocks_by_kind(inv), json_kind);
    json_array(o.key(field::kBlocks), inv.blocks, json_block);
    json_array(o.key(field::kDataFiles), inv.data_files, json_data_file);
    json_array(o.key(field::kUnsplitHeaders), inv.unsplit_headers, json_data_file);
    json_array(o.key(field::kLooseLongRecords), inv.loose_long_records, json_loose_long_record);
    json_walk(o, inv);
    o.key(field::kWhole) << json_bool(!inv.damaged());
    json_array(o.key(field::kDamage), inv.damage, json_damage);
    o.close();
    out << '\n';
}

}  // namespace tpkinfo

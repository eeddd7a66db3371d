// The report for people: the file's frame, the blocks and deleted blocks, the data files, the
// long records without a block, how the walk ended, the trailer and the damage, in that order.
#include <algorithm>
#include <cstring>
#include <iomanip>
#include <ostream>
#include <sstream>

#include "tools/tpkinfo/hex.h"
#include "tools/tpkinfo/image_report.h"

namespace tpkinfo {

namespace {

using namespace pack_image;

std::int64_t image_end_of(const Inventory& inv) {
    return std::int64_t(file_header_size) + inv.length;
}

std::string at(std::int64_t offset) {
    std::ostringstream s;
    s << offset << " (0x" << std::hex << std::uppercase << offset << ")";
    return s.str();
}

std::string kind_text(const BlockInfo& b) {
    std::string s = std::string(1, block_digit(std::uint8_t(b.kind | live_bit)));
    if (b.kind == (type_procedure & 0x0F)) s += " procedure";
    return s;
}

void print_file_header(const Inventory& inv, const std::string& file_name, std::ostream& out) {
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
}

void print_block(const BlockInfo& b, std::ostream& out) {
    out << "  " << std::setw(6) << b.offset << "  " << std::left << std::setw(8) << b.name << "  "
        << std::setw(11) << kind_text(b) << std::right << "  ";
    if (!b.has_body) {
        out << std::setw(5) << "-"
            << "  header without its long record\n";
        return;
    }
    out << std::setw(5) << b.size;
    if (b.lengths_known) {
        out << "  object " << b.object_length << ", source " << b.source_length;
        if (4 + std::uint32_t(b.object_length) + b.source_length > b.size)
            out << " (past the block's end)";
    }
    out << '\n';
}

// The live blocks, or the deleted ones, under their heading; nothing when there are none.
void print_blocks(const Inventory& inv, bool deleted, std::ostream& out) {
    bool any = false;
    for (const BlockInfo& b : inv.blocks) {
        if (b.deleted != deleted) continue;
        if (!any) {
            out << '\n' << (deleted ? "Deleted blocks" : "Blocks") << '\n';
            out << "  offset  name      kind          size  contents\n";
            any = true;
        }
        print_block(b, out);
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

void print_data_files(const Inventory& inv, std::ostream& out) {
    if (inv.data_files.empty() && inv.unsplit_headers.empty()) return;
    out << "\nData files\n  type  name        live  deleted\n";
    for (const DataFileInfo& d : inv.data_files) print_data_file(d, out);
    for (const DataFileInfo& d : inv.unsplit_headers) {
        print_data_file(d, out);
        out << "        (its record type has no data file of the splitter)\n";
    }
}

void print_loose_long_records(const Inventory& inv, std::ostream& out) {
    if (inv.loose_long_records.empty()) return;
    out << "\nLong records without a block header\n";
    for (const LooseLongRecord& l : inv.loose_long_records)
        out << "  " << std::setw(6) << l.offset << "  " << l.count << " bytes\n";
}

// The records walked, and where the end record stood.
void print_walk(const Inventory& inv, std::ostream& out) {
    if (!inv.walked) return;
    out << '\n' << inv.records << (inv.records == 1 ? " record" : " records") << " walked\n";
    if (inv.outcome.stop != pack_walk::Stop::end) return;
    const std::int64_t o = inv.outcome.offset;
    const std::int64_t image_end = image_end_of(inv);
    out << "End record at offset " << o;
    if (o == image_end) out << ": the trailer (the image ends right after its last record)";
    else if (o + 2 < image_end)
        out << " (length byte " << unsigned(inv.end_length) << "); the " << image_end - o - 2
            << " bytes of the image after it are not read";
    else out << " (length byte " << unsigned(inv.end_length) << ")";
    out << '\n';
}

void print_trailer(const Inventory& inv, std::ostream& out) {
    if (!inv.has_file_header || inv.damaged()) return;
    const std::uint64_t complete = file_size_for(inv.length);
    out << "Trailer       FF FF at offset " << inv.file_size - trailer_size;
    if (inv.file_size > complete)
        out << ", after " << inv.file_size - complete
            << " bytes past the image length (the last block ran over it)";
    out << '\n';
}

// Every damage with its offset, or that the image is whole.
void print_verdict(const Inventory& inv, std::ostream& out) {
    if (!inv.damaged()) {
        out << "\nThe image is whole.\n";
        return;
    }
    out << '\n';
    for (const Damage& d : inv.damage)
        out << "Damaged at offset " << at(d.offset) << ": " << d.what << '\n';
    const bool bodiless_deleted_block =
        std::any_of(inv.blocks.begin(), inv.blocks.end(),
                    [](const BlockInfo& b) { return b.deleted && !b.has_body; });
    if (!inv.all_deleted_blocks && bodiless_deleted_block)
        out << "(A deleted block may carry its long record with type 0x00; -d walks the "
               "image as the splitter does when all deleted blocks are asked.)\n";
}

}  // namespace

void print_inventory(const Inventory& inv, const std::string& file_name, std::ostream& out) {
    print_file_header(inv, file_name, out);
    print_blocks(inv, false, out);
    print_blocks(inv, true, out);
    print_data_files(inv, out);
    print_loose_long_records(inv, out);
    print_walk(inv, out);
    print_trailer(inv, out);
    print_verdict(inv, out);
}

}  // namespace tpkinfo

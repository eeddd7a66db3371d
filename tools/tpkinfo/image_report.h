// The image inspector: what a pack image file holds, found by the same record walk as the
// splitter's, without writing anything. One part a file:
//
// - inventory.cpp, the collector: read_inventory walks a file held in memory and collects its
//   header, blocks (live and deleted), data files with their record counts, the end of the
//   walk, the trailer, and every damage found with its file offset;
// - text_report.cpp: print_inventory, the report for people;
// - json_report.cpp: print_inventory_json, the same findings as one JSON object for programs
//   (the front end's contents view reads it; its member names are in
//   platform/win/tpkinfo_report.h, shared with the front end);
// - command.cpp: run_tpkinfo, the whole command (arguments, reading the file, the report, the
//   exit code).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "dumptool/pack/walk.h"
#include "platform/win/tpkinfo_report.h"

namespace tpkinfo {

constexpr int exit_good = tpkinfo_report::kExitWhole;
constexpr int exit_damaged = tpkinfo_report::kExitDamaged;
constexpr int exit_cannot_read = tpkinfo_report::kExitCannotRead;  // also a usage error

struct Options {
    // Walk as the splitter does when all deleted blocks are asked: deleted block and data
    // file headers count as live, and type 0x00 counts as a long record.
    bool all_deleted_blocks = false;
};

struct BlockInfo {
    std::int32_t offset = 0;  // the block header
    std::string name;         // the name field up to its first space or NUL, escaped to show
    std::string raw_name;     // the same bytes as they stand
    std::uint8_t type = 0;    // header type as read
    int kind = 0;             // 2 to 15: the low four bits
    bool deleted = false;     // bit 7 of the header type clear
    bool has_body = false;    // false: no long record after the header
    std::uint16_t size = 0;   // C, the body bytes
    // Procedure blocks: the object and source lengths inside the body (when readable).
    bool lengths_known = false;
    std::uint16_t object_length = 0;
    std::uint16_t source_length = 0;
};

struct DataFileInfo {
    std::uint8_t record_type = 0;  // R
    std::string name;              // empty: records of this type without a header
    std::string raw_name;          // the name's bytes as they stand
    std::int32_t offset = -1;      // the (last) header for R, -1 without one
    bool deleted_header = false;   // the header's type has bit 7 clear
    bool taken = false;            // the walk took the header as a data file header
    bool split = false;            // the splitter writes a .TDB file for it
    std::uint32_t live = 0;        // records of type R
    std::uint32_t deleted = 0;     // records of type R with bit 7 clear
};

struct LooseLongRecord {
    std::int32_t offset = 0;
    std::uint16_t count = 0;
};

struct Damage {
    std::int32_t offset = 0;
    std::string what;
};

struct Inventory {
    std::uint64_t file_size = 0;
    bool has_file_header = false;  // the six bytes of magic and length are there
    std::uint8_t magic[3] = {};
    std::uint32_t length = 0;  // N
    bool has_pack_header = false;
    std::uint8_t pack_header[10] = {};

    bool walked = false;
    pack_walk::Outcome outcome{pack_walk::Stop::cut, 0};
    std::uint8_t end_length = 0;  // the end record's length byte

    std::vector<BlockInfo> blocks;              // in pack order, deleted ones included
    std::vector<DataFileInfo> data_files;       // ascending record type
    std::vector<DataFileInfo> unsplit_headers;  // data file headers whose R has no table entry
    std::vector<LooseLongRecord> loose_long_records;
    std::uint32_t records = 0;  // every record the walk met, the end record excluded

    std::vector<Damage> damage;
    bool damaged() const { return !damage.empty(); }
    bool all_deleted_blocks = false;  // the walk the options asked for
};

// Blocks of one kind, live and deleted counted apart.
struct KindCount {
    int kind = 0;
    std::uint32_t live = 0;
    std::uint32_t deleted = 0;
};
// The kinds met, ascending.
std::vector<KindCount> blocks_by_kind(const Inventory& inventory);

// `data` holds the file's first `size` bytes; `file_size` is the whole file's size (larger
// only when the file was too long to read whole).
Inventory read_inventory(const std::uint8_t* data, std::size_t size, std::uint64_t file_size,
                         const Options& options);
void print_inventory(const Inventory& inventory, const std::string& file_name, std::ostream& out);
// One JSON object, its keys always in the same order (see tpkinfo(1) for the fields). Names
// are strings whose every character stands for one byte of the name field: 0x20 to 0x7E as
// themselves (with \" and \\ escaped), every other byte as \u00XX of its value, so a reader
// gets the exact bytes back by taking each character's code as a byte.
void print_inventory_json(const Inventory& inventory, std::ostream& out);
// A string of bytes in that JSON form, quotes included.
std::string json_bytes(const std::string& bytes);

// The command: "tpkinfo [-d] [--json] FILE.tpk". Returns the exit code.
int run_tpkinfo(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace tpkinfo

// Pack images for the handheld to serve: reading and writing .TPK files, and a generator
// that builds a plausible pack from a seed together with its own model of what it put in.
//
// A generated pack holds the 10-byte pack header, then records: block headers of several
// kinds, each with its long record (procedure blocks carry object code and TPL source), data
// file headers with live and deleted records, deleted blocks and deleted data files, records
// of no data file, a block header whose body is missing and a data file without records; then
// the end record and erased space (0xFF) up to the requested size. Names are plain DOS names
// and every data file has a record type of its own.
//
// A PackShape asks for harder content on top (the plain images stay as they always were,
// byte for byte): deleted blocks whose long record has type 0x00, with bodies made of
// records, and lines longer than the splitter's text buffers.
//
// From the model, `expected_split` gives the files that breaking the image into parts must
// write for the given answers (by default sources, deleted records and deleted blocks all
// asked for).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace handheld {

// Reproducible pseudo-random numbers (splitmix64), the same on every host.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    // 0 .. n-1 (n > 0).
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
    // lo .. hi inclusive.
    std::uint32_t between(std::uint32_t lo, std::uint32_t hi) { return lo + below(hi - lo + 1); }
    // 0 <= x < 1.
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }

private:
    std::uint64_t state_;
};

struct PackBlock {
    std::uint8_t type = 0x83;         // header type: 0x82..0x8F live, 0x02..0x0F deleted
    std::string name;                 // 1..8 characters
    bool has_body = true;             // false: the header is not followed by its long record
    std::uint8_t long_type = 0x80;    // the long record's type: 0x80, or 0x00 (deleted blocks)
    std::vector<std::uint8_t> body;   // the long record's bytes
    std::vector<std::string> source;  // procedure blocks: the source lines held in the body
};

struct PackDataFile {
    std::string name;
    std::uint8_t record_type = 0x90;  // R, 0x90..0xFD
    bool deleted = false;             // header type 0x01 instead of 0x81
    struct Record {
        bool deleted = false;  // type R with bit 7 clear
        // Inside the body of a deleted block whose long record has type 0x00: a walk that
        // takes deleted blocks as blocks steps over it, any other walk reads it as a record.
        bool in_deleted_body = false;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Record> records;  // in pack order
};

struct PackModel {
    std::vector<std::uint8_t> image;
    std::vector<PackBlock> blocks;
    std::vector<PackDataFile> files;
    std::size_t records_end = 0;  // image offset of the end record
};

// Harder content on request; all false gives the plain generated pack.
struct PackShape {
    // Deleted blocks whose long record has type 0x00, their bodies made of records of the
    // pack's live data files (and of no data file), so that only a walk that takes deleted
    // blocks as blocks keeps those records out of the data files.
    bool zero_type_deleted_blocks = false;
    // A procedure block with source lines of 257, 300, 512, 513 and 1000 bytes, and a data
    // file with live and deleted records of 253 to 255 bytes: text lines longer than the
    // text files' buffer and the slot's text-mode line.
    bool long_lines = false;
};

PackModel generate_pack(std::size_t bytes, std::uint64_t seed);
PackModel generate_pack(std::size_t bytes, std::uint64_t seed, const PackShape& shape);

// The answers to the three questions after "break the pack image into parts".
struct SplitAnswers {
    bool sources = true;          // produce .TPL source files
    bool deleted_records = true;  // include deleted records, marked "(*)"
    bool deleted_blocks = true;   // include all deleted blocks (and deleted data files)
};

// File name -> content, the names as DOS stores them (upper case).
std::map<std::string, std::vector<std::uint8_t>> expected_split(const PackModel& model,
                                                                SplitAnswers answers = {});

// A complete pack image file: "TPK", the 24-bit length, the image, FF FF.
std::vector<std::uint8_t> tpk_file(const std::vector<std::uint8_t>& image);
// Takes the image out of a pack image file; false with `error` set when the file is not one.
bool read_tpk(const std::vector<std::uint8_t>& file, std::vector<std::uint8_t>& image,
              std::string& error);

// Whole-file helpers; false with `error` ("cannot open X: reason") on failure.
bool read_file(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error);
bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes,
                std::string& error);

}  // namespace handheld

// The record walk over a pack image file, written once for every reader: the splitter's
// passes and the image inspector.
//
// How this works. The walk starts at file offset 16 and steps from record to record by their
// lengths, moving to each record's offset (a seek only when the source stands elsewhere, as
// after a visitor that left a payload unread) and reading its length and type bytes. Header
// records have their 9-byte payload read by the walk; a block header then looks at the
// record right after it, and when that is the block's long record the block is reported
// whole and the walk steps over its body; otherwise that record is taken as the next one.
// Long records met on their own are stepped over by their count. Every record is reported
// to a visitor, which may read its payload or body from the source; the walk moves on to
// the next record from wherever the visitor left the source. The walk stops at a type byte 0xFF (whatever the length byte
// says), at the end of the file, at a record of length 0 and type 0 when the rules say so,
// or when the visitor asks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dumptool/pack/image.h"

namespace pack_walk {

// Where the walk reads the image file: positioned reads, as on a file slot.
class ByteSource {
public:
    // Moves to `position` (from the start of the file); false when that is impossible.
    // A position past the end is allowed; the next read then gets nothing.
    virtual bool seek(std::int32_t position) = 0;
    // Reads up to `count` bytes at the current position and moves past them; returns the
    // number read (fewer at the end of the file, 0 or less when nothing is left).
    virtual std::int32_t read(void* buffer, std::uint16_t count) = 0;
    // The position the next read starts at.
    virtual std::int32_t position() const = 0;

    // Reads exactly `count` bytes; false when the file ends first.
    bool read_exact(void* buffer, std::uint16_t count);
    // Reads a 16-bit big-endian number.
    bool read_word(std::uint16_t& value);
    // Moves to `offset` unless the source already stands there.
    bool move_to(std::int32_t offset) { return offset == position() || seek(offset); }

protected:
    ~ByteSource() = default;
};

// A file held in memory.
class MemorySource final : public ByteSource {
public:
    MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool seek(std::int32_t position) override;
    std::int32_t read(void* buffer, std::uint16_t count) override;
    std::int32_t position() const override { return std::int32_t(position_); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// How a walk classifies records.
struct Rules {
    // Or-ed into every type before it is classified: pack_image::live_bit makes deleted
    // block and data file headers (and type 0x00 long records) count as live ones.
    std::uint8_t mask = 0;
    // A record of length 0 and type 0 stops the walk; the record looked at after a block
    // header is taken as it comes.
    bool stop_at_zero_record = false;
};

// The rules of every walk over an image that the splitter (and the inspector, which walks as
// the splitter does) makes for one set of answers: when all deleted blocks are asked, every
// type is taken with bit 7 set, so that a deleted block header with its long record (type
// 0x80 or 0x00) is stepped over as a block and its body never reads as records. One rule for
// all passes: a pass that walked otherwise would step into such a body.
constexpr Rules split_rules(bool all_deleted_blocks) {
    Rules rules;
    rules.mask = all_deleted_blocks ? pack_image::live_bit : std::uint8_t(0);
    rules.stop_at_zero_record = true;
    return rules;
}

// One record as read. `kind` is the type with the rules' mask applied.
struct Record {
    std::int32_t offset = 0;  // file offset of the length byte
    std::uint8_t length = 0;
    std::uint8_t type = 0;
    std::uint8_t kind = 0;
};

// A block header followed by its long record.
struct Block {
    Record header;                                     // kind 0x82..0x8F, length 9
    std::uint8_t payload[pack_image::header_payload];  // name field, then the unread byte
    Record long_record;                                // length 2, kind 0x80
    std::uint16_t count = 0;                           // C: the body bytes that follow
    std::int32_t body_offset() const { return long_record.offset + 4; }
};

// What the walk reports. Each call returns false to stop the walk there.
class Visitor {
public:
    // A whole block; the source stands at the first body byte.
    virtual bool block(const Block&) { return true; }
    // A header record (kind 0x81..0x8F, length 9) that is no whole block: a data file header
    // or a block header without its long record (the walk then goes on with the record
    // after it, which it has already read).
    virtual bool header(const Record&, const std::uint8_t* /*payload*/) { return true; }
    // A long record met on its own (kind 0x80, any length); the source stands right after
    // its count, which for length 2 is the first body byte.
    virtual bool long_record(const Record&, std::uint16_t /*count*/) { return true; }
    // Any other record but the end record; the source stands at its payload.
    virtual bool record(const Record&) { return true; }

protected:
    ~Visitor() = default;
};

enum class Stop : std::uint8_t {
    end,          // a type byte 0xFF
    cut,          // the file ended inside a record or before the next one
    zero_record,  // a record of length 0 and type 0 (only with stop_at_zero_record)
    visitor,      // the visitor asked
};

struct Outcome {
    Stop stop;
    std::int32_t offset;  // the end record, the record the file ended in, or the last one
};

Outcome walk(ByteSource& source, const Rules& rules, Visitor& visitor);

// The kinds that the walk tells apart.
constexpr bool is_block_kind(std::uint8_t kind) {
    return kind >= pack_image::type_block_first && kind <= pack_image::type_block_last;
}

}  // namespace pack_walk

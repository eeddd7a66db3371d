// The record walk shared by the splitter's passes and the image inspector.
#include "dumptool/pack/walk.h"

#include <cstring>

namespace pack_walk {

using namespace pack_image;

bool ByteSource::read_exact(void* buffer, std::uint16_t count) {
    if (count == 0) return true;
    return read(buffer, count) == std::int32_t(count);
}

bool ByteSource::read_word(std::uint16_t& value) {
    std::uint8_t b[2];
    if (!read_exact(b, 2)) return false;
    value = std::uint16_t((b[0] << 8) | b[1]);
    return true;
}

bool MemorySource::seek(std::int32_t position) {
    if (position < 0) return false;
    position_ = std::size_t(position);
    return true;
}

std::int32_t MemorySource::read(void* buffer, std::uint16_t count) {
    if (position_ >= size_) return 0;
    const std::size_t left = size_ - position_;
    const std::size_t n = count < left ? count : left;
    std::memcpy(buffer, data_ + position_, n);
    position_ += n;
    return std::int32_t(n);
}

namespace {

bool read_record_header(ByteSource& source, Record& r) {
    std::uint8_t b[2];
    if (!source.read_exact(b, 2)) return false;
    r.length = b[0];
    r.type = b[1];
    return true;
}

}  // namespace

Outcome walk(ByteSource& source, const Rules& rules, Visitor& visitor) {
    std::int32_t position = first_record;
    Record r;
    bool have_record = false;  // `r` already holds the record after a block header
    for (;;) {
        if (!have_record) {
            r = Record{};
            r.offset = position;
            if (!source.move_to(position) || !read_record_header(source, r))
                return {Stop::cut, position};
            if (rules.stop_at_zero_record && r.length == 0 && r.type == 0)
                return {Stop::zero_record, position};
        }
        have_record = false;
        // The end is decided on the type as read: with the mask, 0x7F is no end.
        if (r.type == type_end) return {Stop::end, r.offset};
        position += r.length + 2;
        r.kind = std::uint8_t(r.type | rules.mask);

        if ((is_block_kind(r.kind) || r.kind == type_data_header) && r.length == header_payload) {
            std::uint8_t payload[header_payload];
            if (!source.read_exact(payload, header_payload)) return {Stop::cut, r.offset};
            if (r.kind != type_data_header) {
                Record next;
                next.offset = position;
                if (!read_record_header(source, next)) return {Stop::cut, position};
                next.kind = std::uint8_t(next.type | rules.mask);
                if (next.length == long_payload && next.kind == type_long) {
                    Block b;
                    b.header = r;
                    std::memcpy(b.payload, payload, header_payload);
                    b.long_record = next;
                    if (!source.read_word(b.count)) return {Stop::cut, next.offset};
                    position += std::int32_t(b.count) + 4;
                    if (!visitor.block(b)) return {Stop::visitor, r.offset};
                    continue;
                }
                if (!visitor.header(r, payload)) return {Stop::visitor, r.offset};
                // The record after the header is the next one, already read.
                if (!source.move_to(next.offset + 2)) return {Stop::cut, next.offset};
                r = next;
                have_record = true;
                continue;
            }
            if (!visitor.header(r, payload)) return {Stop::visitor, r.offset};
        } else if (r.kind == type_long) {
            std::uint16_t count = 0;
            if (!source.read_word(count)) return {Stop::cut, r.offset};
            position += count;
            if (!visitor.long_record(r, count)) return {Stop::visitor, r.offset};
        } else {
            if (!visitor.record(r)) return {Stop::visitor, r.offset};
        }
    }
}

}  // namespace pack_walk

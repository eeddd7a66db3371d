// Seeded line faults on the handheld's side of the link (faults.h).
#include "peers/handheld/faults.h"

namespace handheld {

// Draws at most one fault per frame, from one seeded generator shared by both directions, so a run
// repeats only if the calls come in the same order. A frame to send is altered whole in outgoing.
// A received one arrives byte by byte, so its fault is planned at the first byte, kept in the in_
// fields between calls, and settled in incoming or, for a lost frame, in keep_incoming_frame.
FaultInjector::Kind FaultInjector::pick(bool may_repeat_frame) {
    if (rng_.unit() >= rate_) return Kind::none;
    // repeat_frame is the last case, so drawing from 4 instead of 5 leaves it out.
    const std::uint32_t n = may_repeat_frame ? 5 : 4;
    switch (rng_.below(n)) {
    case 0: return Kind::damage_byte;
    case 1: return Kind::lose_byte;
    case 2: return Kind::repeat_byte;
    case 3: return Kind::lose_frame;
    default: return Kind::repeat_frame;
    }
}

std::vector<std::uint8_t> FaultInjector::outgoing(const std::vector<std::uint8_t>& wire,
                                                  const Frame& frame, std::string& note) {
    note.clear();
    if (!enabled() || wire.empty()) return wire;
    const bool repeatable = frame.type() == 3 || frame.type() == 2;
    const Kind kind = pick(repeatable);
    if (kind == Kind::none) return wire;
    ++faults_;
    std::vector<std::uint8_t> out = wire;
    const std::size_t at = rng_.below(static_cast<std::uint32_t>(wire.size()));
    switch (kind) {
    case Kind::damage_byte:
        // Flipping a single bit guarantees a changed byte: 0x10 with bit 0 flipped becomes 0x11.
        out[at] = static_cast<std::uint8_t>(out[at] ^ (1u << rng_.below(8)));
        note = "fault: damaged byte " + std::to_string(at) + " of the frame sent";
        break;
    case Kind::lose_byte:
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(at));
        note = "fault: lost byte " + std::to_string(at) + " of the frame sent";
        break;
    case Kind::repeat_byte:
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), out[at]);
        note = "fault: repeated byte " + std::to_string(at) + " of the frame sent";
        break;
    case Kind::lose_frame:
        out.clear();
        note = "fault: frame sent was lost";
        break;
    case Kind::repeat_frame:
        out.insert(out.end(), wire.begin(), wire.end());
        note = "fault: frame sent was repeated";
        break;
    case Kind::none: break;
    }
    return out;
}

std::size_t FaultInjector::incoming(std::uint8_t byte, bool frame_start, std::uint8_t out[2],
                                    std::string& note) {
    note.clear();
    out[0] = byte;
    if (!enabled()) return 1;
    // Another kSyn while the decoder is still between frames draws a new plan and restarts the
    // count.
    if (frame_start && byte == kSyn) {
        in_kind_ = pick(false);
        // The frame's length is not known yet. If it is decoded before this position is reached,
        // as with position 20 in a 12-byte frame, the planned fault is dropped and not counted.
        in_at_ = rng_.below(24);
        in_count_ = 0;
        in_frame_ = true;
    }
    // A frame to be lost still passes byte by byte, because the decoder must find its end before
    // keep_incoming_frame can discard it.
    if (!in_frame_ || in_kind_ == Kind::none || in_kind_ == Kind::lose_frame) return 1;
    if (in_count_++ != in_at_) return 1;
    ++faults_;
    const Kind kind = in_kind_;
    // Clearing the plan keeps the later bytes of this frame untouched.
    in_kind_ = Kind::none;
    switch (kind) {
    case Kind::damage_byte:
        out[0] = static_cast<std::uint8_t>(byte ^ (1u << rng_.below(8)));
        note = "fault: damaged a received byte";
        return 1;
    case Kind::lose_byte: note = "fault: lost a received byte"; return 0;
    case Kind::repeat_byte:
        out[1] = byte;
        note = "fault: repeated a received byte";
        return 2;
    default: return 1;
    }
}

bool FaultInjector::keep_incoming_frame(std::string& note) {
    note.clear();
    in_frame_ = false;
    // A loss planned before stop() is dropped here too, and the frame is kept.
    if (!enabled() || in_kind_ != Kind::lose_frame) {
        in_kind_ = Kind::none;
        return true;
    }
    in_kind_ = Kind::none;
    ++faults_;
    note = "fault: received frame was lost";
    return false;
}

}  // namespace handheld

// The handheld's frame codec: encoding, DLE doubling, CRC and the decoder (frame.h).
#include "peers/handheld/frame.h"

#include <cstdio>

#include "peers/handheld/crc.h"

namespace handheld {

std::vector<std::uint8_t> encode_frame(std::uint8_t control, const std::uint8_t* payload,
                                       std::size_t n) {
    std::vector<std::uint8_t> out;
    out.reserve(9 + 2 * n);
    out.push_back(kSyn);
    out.push_back(kDle);
    out.push_back(kStx);
    const std::uint8_t head[2] = {kLinkAddress, control};
    std::uint16_t crc = crc16(0, head, 2);
    crc = crc16(crc, payload, n);
    auto put = [&out](std::uint8_t b) {
        if (b == kDle) out.push_back(kDle);
        out.push_back(b);
    };
    put(kLinkAddress);
    put(control);
    for (std::size_t i = 0; i < n; ++i) put(payload[i]);
    out.push_back(kDle);
    out.push_back(kEtx);
    out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
    return out;
}

std::string describe_frame(const Frame& frame) {
    char head[64];
    switch (frame.type()) {
    case 0: std::snprintf(head, sizeof head, "ack seq %u", frame.seq()); break;
    case 1:
        std::snprintf(head, sizeof head, "disconnect reason 0x%02X",
                      frame.payload.empty() ? 0u : frame.payload[0]);
        return head;
    case 2: std::snprintf(head, sizeof head, "link request"); break;
    case 3:
        std::snprintf(head, sizeof head, "data seq %u, %zu bytes", frame.seq(),
                      frame.payload.size());
        break;
    default:
        std::snprintf(head, sizeof head, "control 0x%02X, %zu bytes", frame.control,
                      frame.payload.size());
        break;
    }
    std::string text = head;
    if (frame.address != kLinkAddress) {
        std::snprintf(head, sizeof head, " (address 0x%02X)", frame.address);
        text += head;
    }
    if (!frame.payload.empty()) {
        text += ":";
        const std::size_t shown = frame.payload.size() < 16 ? frame.payload.size() : 16;
        for (std::size_t i = 0; i < shown; ++i) {
            std::snprintf(head, sizeof head, " %02X", frame.payload[i]);
            text += head;
        }
        if (shown < frame.payload.size()) text += " ...";
    }
    return text;
}

FrameDecoder::Result FrameDecoder::damaged() {
    state_ = State::hunt;
    length_ = 0;
    return Result::damaged;
}

FrameDecoder::Result FrameDecoder::push(std::uint8_t b) {
    switch (state_) {
    case State::hunt:
        if (b == kSyn) state_ = State::syn;
        return Result::none;
    case State::syn:
        // A second SYN may begin the real start sequence.
        state_ = b == kDle ? State::dle : (b == kSyn ? State::syn : State::hunt);
        return Result::none;
    case State::dle:
        if (b == kStx) {
            state_ = State::body;
            length_ = 0;
        } else {
            state_ = b == kSyn ? State::syn : State::hunt;
        }
        return Result::none;
    case State::body:
        if (b == kDle) {
            state_ = State::body_dle;
            return Result::none;
        }
        break;
    case State::body_dle:
        if (b == kEtx) {
            if (length_ < 2) return damaged();
            crc_ = crc16(0, body_, length_);
            state_ = State::crc_low;
            return Result::none;
        }
        state_ = State::body;
        break;
    case State::crc_low:
        if (b != (crc_ & 0xFF)) return damaged();
        state_ = State::crc_high;
        return Result::none;
    case State::crc_high:
        if (b != (crc_ >> 8)) return damaged();
        state_ = State::hunt;
        frame_.address = body_[0];
        frame_.control = body_[1];
        frame_.payload.assign(body_ + 2, body_ + length_);
        length_ = 0;
        return Result::frame;
    }
    // A body byte.
    if (length_ >= kMaxBody) return damaged();
    body_[length_++] = b;
    return Result::none;
}

}  // namespace handheld

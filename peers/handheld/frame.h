// Frames of the Cordlet link, the handheld's own codec.
//
// On the line: SYN DLE STX, address, control, payload (0..260 bytes), DLE ETX, CRC low, CRC
// high. Inside address, control and payload every DLE is sent twice; the CRC bytes are not.
// The control byte holds the frame type in bits 7..3 and a sequence number in bits 2..0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace handheld {

constexpr std::uint8_t kSyn = 0x16;
constexpr std::uint8_t kDle = 0x10;
constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kEtx = 0x03;
constexpr std::uint8_t kLinkAddress = 0x01;
constexpr std::size_t kMaxPayload = 260;
// Address, control and the largest payload.
constexpr std::size_t kMaxBody = kMaxPayload + 2;
// The longest frame on the line: every body byte doubled, plus start, end and CRC.
constexpr std::size_t kMaxFrameOnLine = 3 + 2 * kMaxBody + 2 + 2;

enum class FrameType : std::uint8_t { ack = 0, disconnect = 1, link_request = 2, data = 3 };

constexpr std::uint8_t control_of(FrameType type, unsigned seq = 0) {
    return static_cast<std::uint8_t>((static_cast<unsigned>(type) << 3) | (seq & 7));
}

struct Frame {
    std::uint8_t address = kLinkAddress;
    std::uint8_t control = 0;
    std::vector<std::uint8_t> payload;

    unsigned type() const { return control >> 3; }
    unsigned seq() const { return control & 7; }
};

// The bytes on the line for one frame with the link address.
std::vector<std::uint8_t> encode_frame(std::uint8_t control, const std::uint8_t* payload,
                                       std::size_t n);
inline std::vector<std::uint8_t> encode_frame(std::uint8_t control,
                                              const std::vector<std::uint8_t>& payload = {}) {
    return encode_frame(control, payload.data(), payload.size());
}

// A short description for logs: "data seq 1, 3 bytes: 41 42 43".
std::string describe_frame(const Frame& frame);

// Decodes the line byte by byte. A damaged frame (CRC mismatch, a body longer than 262 bytes
// or too short to hold a control byte) is reported and the search for the next start goes on.
class FrameDecoder {
public:
    enum class Result { none, frame, damaged };

    // Takes the next byte from the line; returns `frame` when it completed an intact frame
    // (then `frame()` holds it, whatever its address), `damaged` when it ended a bad one.
    Result push(std::uint8_t byte);
    const Frame& frame() const { return frame_; }
    // True while the decoder is inside a frame (a start sequence has been seen).
    bool inside_frame() const { return state_ != State::hunt; }

private:
    enum class State { hunt, syn, dle, body, body_dle, crc_low, crc_high };
    Result damaged();

    State state_ = State::hunt;
    std::uint8_t body_[kMaxBody] = {};
    std::size_t length_ = 0;
    std::uint16_t crc_ = 0;
    Frame frame_;
};

}  // namespace handheld

// The handheld's side of the link frames, written apart from the tool's own frame code so
// that the tests do not share its faults: the CRC, a frame on the line, and a decoder of the
// tool's frames fed byte by byte.
#pragma once

#include <cstdint>
#include <vector>

namespace test_common {

using Bytes = std::vector<std::uint8_t>;

inline std::uint16_t crc16(const Bytes& body) {
    std::uint16_t crc = 0;
    for (std::uint8_t b : body) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? std::uint16_t((crc >> 1) ^ 0xA001) : std::uint16_t(crc >> 1);
    }
    return crc;
}

// SYN DLE STX, address and control and payload with DLE doubled, DLE ETX, CRC low first.
inline Bytes encode(std::uint8_t control, const Bytes& payload = {}, std::uint8_t address = 0x01) {
    Bytes body{address, control};
    body.insert(body.end(), payload.begin(), payload.end());
    Bytes line{0x16, 0x10, 0x02};
    for (std::uint8_t b : body) {
        if (b == 0x10) line.push_back(0x10);
        line.push_back(b);
    }
    const std::uint16_t crc = crc16(body);
    line.insert(line.end(), {0x10, 0x03, std::uint8_t(crc & 0xFF), std::uint8_t(crc >> 8)});
    return line;
}

// One frame as it came off the line.
struct LineFrame {
    std::uint8_t address = 0;
    std::uint8_t control = 0;  // 0 when the body is shorter than address and control
    Bytes payload;
    bool well_formed = false;  // address and control present, CRC right
};

// Decodes the tool's frames byte by byte; every frame that reaches its CRC comes out.
class FrameDecoder {
public:
    bool feed(std::uint8_t b, LineFrame& out) {
        switch (state_) {
        case 0: state_ = b == 0x16 ? 1 : 0; break;
        case 1: state_ = b == 0x10 ? 2 : (b == 0x16 ? 1 : 0); break;
        case 2:
            state_ = b == 0x02 ? 3 : 0;
            body_.clear();
            break;
        case 3:
            if (b == 0x10) state_ = 4;
            else body_.push_back(b);
            break;
        case 4:
            if (b == 0x03) {
                state_ = 5;
            } else {
                body_.push_back(b);
                state_ = 3;
            }
            break;
        case 5:
            crc_low_ = b;
            state_ = 6;
            break;
        case 6: {
            state_ = 0;
            const std::uint16_t crc = std::uint16_t(crc_low_ | (b << 8));
            out = LineFrame{};
            if (!body_.empty()) out.address = body_[0];
            if (body_.size() >= 2) {
                out.control = body_[1];
                out.payload.assign(body_.begin() + 2, body_.end());
                out.well_formed = crc == crc16(body_);
            }
            return true;
        }
        }
        return false;
    }

private:
    int state_ = 0;
    Bytes body_;
    std::uint8_t crc_low_ = 0;
};

}  // namespace test_common

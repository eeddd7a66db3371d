// Link frames: sending with DLE doubling, receiving byte by byte into rx_frame, the CRC-16.
#include "dumptool/link/frame.h"

#include <array>

#include "dumptool/link/serial.h"

std::uint8_t rx_frame[frame_max_body];
std::uint16_t rx_length = 0;

namespace {

// The usual 256-entry table of the reflected polynomial 0xA001, kept as its high and its
// low bytes.
struct CrcTables {
    std::array<std::uint8_t, 256> high{};
    std::array<std::uint8_t, 256> low{};
};

constexpr CrcTables make_crc_tables() {
    CrcTables t;
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t v = std::uint16_t(i);
        for (int bit = 0; bit < 8; ++bit)
            v = std::uint16_t((v & 1) ? ((v >> 1) ^ 0xA001) : (v >> 1));
        t.high[i] = std::uint8_t(v >> 8);
        t.low[i] = std::uint8_t(v & 0xFF);
    }
    return t;
}

constexpr CrcTables crc_tables = make_crc_tables();

// A byte of address, control or payload: 0x10 travels twice.
void put_body_byte(std::uint8_t b) {
    if (b == frame_dle) serial_put_byte(frame_dle);
    serial_put_byte(b);
}

}  // namespace

std::uint16_t frame_crc(std::uint16_t crc, const std::uint8_t* bytes, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        std::uint8_t index = std::uint8_t((crc ^ bytes[i]) & 0xFF);
        crc = std::uint16_t((crc >> 8) ^ ((crc_tables.high[index] << 8) | crc_tables.low[index]));
    }
    return crc;
}

void frame_send(std::uint8_t control, const std::uint8_t* payload, std::uint16_t length) {
    serial_put_byte(frame_syn);
    serial_put_byte(frame_dle);
    serial_put_byte(frame_stx);
    const std::uint8_t head[2] = {link_address_byte, control};
    std::uint16_t crc = frame_crc(0, head, 2);
    crc = frame_crc(crc, payload, length);
    serial_put_byte(link_address_byte);
    put_body_byte(control);
    for (std::uint16_t i = 0; i < length; ++i) put_body_byte(payload[i]);
    serial_put_byte(frame_dle);
    serial_put_byte(frame_etx);
    serial_put_byte(std::uint8_t(crc & 0xFF));
    serial_put_byte(std::uint8_t(crc >> 8));
}

namespace {

// The receive result for a byte that did not come: the timer ran out, or the line is gone.
int missing_byte(int b) { return b == serial_line_dead ? frame_line_lost : frame_timed_out; }

}  // namespace

int frame_receive() {
    int b;
    // Start sequence SYN DLE STX; a mismatch looks for SYN again after the mismatching byte.
    for (;;) {
        if ((b = serial_wait_byte()) < 0) return missing_byte(b);
        if (b != frame_syn) continue;
        if ((b = serial_wait_byte()) < 0) return missing_byte(b);
        if (b != frame_dle) continue;
        if ((b = serial_wait_byte()) < 0) return missing_byte(b);
        if (b == frame_stx) break;
    }

    std::uint16_t stored = 0;
    rx_length = 0;
    for (;;) {
        if ((b = serial_wait_byte()) < 0) return missing_byte(b);
        if (b == frame_dle) {
            if ((b = serial_wait_byte()) < 0) return missing_byte(b);
            if (b == frame_etx) break;
        }
        // No room for another body byte: the rest of the frame stays in the input.
        if (stored == frame_max_body) return frame_damaged;
        rx_frame[stored++] = std::uint8_t(b);
    }
    rx_length = stored;

    std::uint16_t crc = frame_crc(0, rx_frame, stored);
    if ((b = serial_wait_byte()) < 0) return missing_byte(b);
    if (b != (crc & 0xFF)) return frame_damaged;
    if ((b = serial_wait_byte()) < 0) return missing_byte(b);
    if (b != (crc >> 8)) return frame_damaged;

    // Without address and control there is no frame to speak of.
    if (stored < 2) return frame_damaged;
    if (rx_frame[0] != link_address_byte) return frame_wrong_address;
    return rx_frame[1] >> 3;
}

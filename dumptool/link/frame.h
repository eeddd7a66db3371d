// Link frames: SYN DLE STX, address, control, payload, DLE ETX and the CRC-16 low byte first.
// Inside address, control and payload every 0x10 travels twice; the CRC covers those bytes
// before doubling. Frames go out byte by byte through serial_put_byte and come in through
// serial_wait_byte, decoded straight into the one receive buffer rx_frame.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::uint8_t frame_syn = 0x16;
constexpr std::uint8_t frame_dle = 0x10;
constexpr std::uint8_t frame_stx = 0x02;
constexpr std::uint8_t frame_etx = 0x03;
constexpr std::uint8_t link_address_byte = 0x01;

// Frame types (control byte bits 7..3); the sequence number sits in bits 2..0.
constexpr std::uint8_t frame_type_ack = 0;           // control 0x00 + sequence, no payload
constexpr std::uint8_t frame_type_disconnect = 1;    // control 0x08, one reason byte
constexpr std::uint8_t frame_type_link_request = 2;  // control 0x10, no payload
constexpr std::uint8_t frame_type_data = 3;          // control 0x18 + sequence, the message

// Receive results of frame_receive besides the frame types 0..3 (and 4 for a type the
// engine does not know).
constexpr int frame_damaged = 5;
constexpr int frame_wrong_address = 6;
constexpr int frame_timed_out = 7;
constexpr int frame_line_lost = 8;  // the line went before a whole frame came

constexpr std::size_t frame_max_payload = 260;
constexpr std::size_t frame_max_body = frame_max_payload + 2;  // address, control, payload

// The received frame without its doubling: address, control, payload.
extern std::uint8_t rx_frame[frame_max_body];
extern std::uint16_t rx_length;

// Sends one frame with control byte `control` and `length` payload bytes.
void frame_send(std::uint8_t control, const std::uint8_t* payload, std::uint16_t length);
// Receives one frame into rx_frame / rx_length. Returns the frame type (control >> 3) for an
// intact frame with address 0x01, frame_damaged, frame_wrong_address, frame_timed_out when
// the link timer expired, or frame_line_lost when the serial driver found the line lost.
int frame_receive();
// CRC-16 (reflected polynomial 0xA001, no final inversion) of `length` bytes, continuing from
// `crc`.
std::uint16_t frame_crc(std::uint16_t crc, const std::uint8_t* bytes, std::size_t length);

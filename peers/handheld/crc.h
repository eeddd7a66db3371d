// CRC-16 of the Cordlet link as the handheld computes it: the reflected polynomial 0xA001,
// start value 0, no final inversion, bytes taken least significant bit first. A frame's CRC
// covers its address, control and payload bytes before DLE doubling and travels low byte first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace handheld {

// Returns the CRC after `n` more bytes, continuing from `crc` (0 for a new frame).
std::uint16_t crc16(std::uint16_t crc, const std::uint8_t* data, std::size_t n);

}  // namespace handheld

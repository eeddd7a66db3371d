// Bytes as the inspector's reports show them: two upper-case hex digits a byte, a blank
// between bytes. The collector's damage texts, the text report and the JSON report share it.
#pragma once

#include <cstdint>
#include <string>

namespace tpkinfo {

inline std::string hex_byte(unsigned v) {
    static const char digits[] = "0123456789ABCDEF";
    return {digits[(v >> 4) & 0xF], digits[v & 0xF]};
}

inline std::string hex_bytes(const std::uint8_t* bytes, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) {
        if (i > 0) s += ' ';
        s += hex_byte(bytes[i]);
    }
    return s;
}

}  // namespace tpkinfo

// Code page 850 against UTF-8: the table of the upper half, the UTF-8 decoder that lets
// invalid bytes through, and the country case map.
#include "platform/dos/codepage.h"

#include <array>

namespace dos::codepage {
namespace {

// Code points of the bytes 0x80 to 0xFF.
constexpr char16_t upper_half[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,  // B0
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,  // C8
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,  // D0
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,  // D8
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,  // E0
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,  // E8
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,  // F0
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Capital and small letter pairs of the country case map.
constexpr std::uint8_t case_pairs[][2] = {
    {0x80, 0x87}, {0x8E, 0x84}, {0x8F, 0x86}, {0x90, 0x82}, {0x92, 0x91}, {0x99, 0x94},
    {0x9A, 0x81}, {0x9D, 0x9B}, {0xA5, 0xA4}, {0xB5, 0xA0}, {0xB6, 0x83}, {0xB7, 0x85},
    {0xC7, 0xC6}, {0xD1, 0xD0}, {0xD2, 0x88}, {0xD3, 0x89}, {0xD4, 0x8A}, {0xD6, 0xA1},
    {0xD7, 0x8C}, {0xD8, 0x8B}, {0xDE, 0x8D}, {0xE0, 0xA2}, {0xE2, 0x93}, {0xE3, 0x95},
    {0xE5, 0xE4}, {0xE8, 0xE7}, {0xE9, 0xA3}, {0xEA, 0x96}, {0xEB, 0x97}, {0xED, 0xEC},
};

constexpr std::array<std::uint8_t, 256> make_upper() {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) t[std::size_t(c)] = std::uint8_t(c);
    for (int c = 'a'; c <= 'z'; ++c) t[std::size_t(c)] = std::uint8_t(c - 'a' + 'A');
    for (const auto& p : case_pairs) t[p[1]] = p[0];
    return t;
}

constexpr auto upper_table = make_upper();

// Decodes one UTF-8 character at `s[at]`; its length, or 0 when the bytes there are not a
// valid character (overlong forms, surrogates and code points past U+10FFFF included).
std::size_t decode(std::string_view s, std::size_t at, char32_t& u) {
    const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[at + i]); };
    const std::uint8_t lead = b(0);
    std::size_t n = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        u = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        n = 2, u = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        n = 3, u = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        n = 4, u = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (at + n > s.size()) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xC0) != 0x80) return 0;
        u = (u << 6) | (b(i) & 0x3F);
    }
    if (u < min || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return 0;
    return n;
}

void put_utf8(std::string& out, char32_t u) {
    if (u < 0x80) {
        out += char(u);
    } else if (u < 0x800) {
        out += char(0xC0 | (u >> 6));
        out += char(0x80 | (u & 0x3F));
    } else {
        out += char(0xE0 | (u >> 12));
        out += char(0x80 | ((u >> 6) & 0x3F));
        out += char(0x80 | (u & 0x3F));
    }
}

// Converts `utf8`; `strict` stops at the first character without a form and gives false.
bool convert(std::string_view utf8, std::size_t limit, bool strict, std::string& out) {
    out.clear();
    for (std::size_t at = 0; at < utf8.size() && out.size() < limit;) {
        char32_t u = 0;
        const std::size_t n = decode(utf8, at, u);
        if (n == 0) {  // not UTF-8: the byte stands for itself
            out += utf8[at];
            ++at;
            continue;
        }
        const int c = from_unicode(u);
        if (c < 0 && strict) return false;
        out += c < 0 ? substitute : char(c);
        at += n;
    }
    return true;
}

}  // namespace

char32_t to_unicode(std::uint8_t c) {
    return c < 0x80 ? char32_t(c) : char32_t(upper_half[c - 0x80]);
}

int from_unicode(char32_t u) {
    if (u < 0x80) return int(u);
    for (int i = 0; i < 128; ++i)
        if (upper_half[i] == u) return 0x80 + i;
    return -1;
}

std::string to_utf8(std::string_view cp850) {
    std::string out;
    out.reserve(cp850.size());
    for (char c : cp850) put_utf8(out, to_unicode(static_cast<std::uint8_t>(c)));
    return out;
}

std::string from_utf8(std::string_view utf8, std::size_t limit) {
    std::string out;
    convert(utf8, limit, false, out);
    return out;
}

bool dos_name_of(std::string_view utf8, std::string& cp850) {
    return convert(utf8, std::string::npos, true, cp850);
}

std::uint8_t upper(std::uint8_t c) { return upper_table[c]; }

std::string upper(std::string_view cp850) {
    std::string out(cp850);
    for (char& c : out) c = char(upper_table[static_cast<std::uint8_t>(c)]);
    return out;
}

}  // namespace dos::codepage

// Character class and case tables of the support library (code page 850), and the class
// and case tests built on them. The tables are built once at compile time from the lists
// of letters and marks, so each entry can be checked against its list.
#include <array>
#include <cstdint>

#include "support/format.h"

namespace {

constexpr std::uint8_t class_upper = 0x01;
constexpr std::uint8_t class_lower = 0x02;
constexpr std::uint8_t class_digit = 0x04;
constexpr std::uint8_t class_space = 0x08;
constexpr std::uint8_t class_punct = 0x10;
constexpr std::uint8_t class_control = 0x20;
constexpr std::uint8_t class_hex = 0x40;
constexpr std::uint8_t class_blank = 0x80;

struct Range {
    int first, last;
};

// Code page 850 letters and marks above 0x7F.
constexpr Range upper_high[] = {{0x80, 0x80}, {0x8E, 0x90}, {0x92, 0x92}, {0x99, 0x9A},
                                {0x9D, 0x9D}, {0xA5, 0xA5}, {0xB5, 0xB7}, {0xC7, 0xC7},
                                {0xD1, 0xD4}, {0xD6, 0xD8}, {0xDE, 0xDE}, {0xE0, 0xE3},
                                {0xE5, 0xE5}, {0xE8, 0xEB}, {0xED, 0xED}};
constexpr Range lower_high[] = {{0x81, 0x8D}, {0x91, 0x91}, {0x93, 0x98}, {0x9B, 0x9B},
                                {0x9F, 0x9F}, {0xA0, 0xA4}, {0xA6, 0xA7}, {0xC6, 0xC6},
                                {0xD0, 0xD0}, {0xE4, 0xE4}, {0xE6, 0xE7}, {0xEC, 0xEC}};
constexpr Range punct_high[] = {{0x9C, 0x9C}, {0x9E, 0x9E}, {0xA8, 0xAF},
                                {0xB8, 0xB8}, {0xBD, 0xBE}, {0xCF, 0xCF},
                                {0xD5, 0xD5}, {0xDD, 0xDD}, {0xEE, 0xFD}};

constexpr std::array<std::uint8_t, 256> make_classes() {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] |= class_control;
    t[0x7F] |= class_control;
    for (int c = 0x09; c <= 0x0D; ++c) t[c] |= class_space;
    t[0x20] |= class_space | class_blank;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] |= class_upper;
    for (int c = 'a'; c <= 'z'; ++c) t[c] |= class_lower;
    for (int c = '0'; c <= '9'; ++c) t[c] |= class_digit | class_hex;
    for (int c = 'A'; c <= 'F'; ++c) t[c] |= class_hex;
    for (int c = 'a'; c <= 'f'; ++c) t[c] |= class_hex;
    for (Range r : {Range{0x21, 0x2F}, Range{0x3A, 0x40}, Range{0x5B, 0x60}, Range{0x7B, 0x7E}})
        for (int c = r.first; c <= r.last; ++c) t[c] |= class_punct;
    for (Range r : upper_high)
        for (int c = r.first; c <= r.last; ++c) t[c] |= class_upper;
    for (Range r : lower_high)
        for (int c = r.first; c <= r.last; ++c) t[c] |= class_lower;
    for (Range r : punct_high)
        for (int c = r.first; c <= r.last; ++c) t[c] |= class_punct;
    t[0xFF] |= class_space | class_blank;
    return t;
}

struct Fold {
    std::uint8_t to;
    std::initializer_list<int> from;
};

constexpr std::array<std::uint8_t, 256> make_upper() {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = std::uint8_t(c);
    for (int c = 'a'; c <= 'z'; ++c) t[c] = std::uint8_t(c - 'a' + 'A');
    // Accented letters fold to their plain capital.
    const Fold plain[] = {
        {'A', {0x83, 0x84, 0x85, 0x8E, 0xA0, 0xA6, 0xC6, 0xC7}},
        {'C', {0x80, 0x87}},
        {'E', {0x82, 0x88, 0x89, 0x8A, 0x90, 0xD2, 0xD3, 0xD4}},
        {'F', {0x9F}},
        {'I', {0x8B, 0x8C, 0x8D, 0xA1, 0xD6, 0xD7, 0xD8}},
        {'N', {0xA4, 0xA5}},
        {'O', {0x93, 0x94, 0x95, 0x99, 0xA2, 0xA7, 0xE0, 0xE2, 0xE3, 0xE4, 0xE5}},
        {'U', {0x81, 0x96, 0x97, 0x9A, 0xA3, 0xE9, 0xEA, 0xEB}},
        {'Y', {0x98, 0xEC, 0xED}},
    };
    for (const Fold& f : plain)
        for (int c : f.from) t[c] = f.to;
    // Letters without a plain capital keep their own code page capital.
    t[0x86] = 0x8F;
    t[0x91] = 0x92;
    t[0x9B] = 0x9D;
    t[0xD0] = 0xD1;
    t[0xE7] = 0xE8;
    return t;
}

constexpr std::array<std::uint8_t, 256> make_lower() {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = std::uint8_t(c);
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = std::uint8_t(c - 'A' + 'a');
    const std::uint8_t pairs[][2] = {
        {0x80, 0x87}, {0x8E, 0x84}, {0x8F, 0x86}, {0x90, 0x82}, {0x92, 0x91}, {0x99, 0x94},
        {0x9A, 0x81}, {0x9D, 0x9B}, {0xA5, 0xA4}, {0xB5, 0xA0}, {0xB6, 0x83}, {0xB7, 0x85},
        {0xC7, 0xC6}, {0xD1, 0xD0}, {0xD2, 0x88}, {0xD3, 0x89}, {0xD4, 0x8A}, {0xD6, 0xA1},
        {0xD7, 0x8C}, {0xD8, 0x8B}, {0xDE, 0x8D}, {0xE0, 0xA2}, {0xE2, 0x93}, {0xE3, 0x95},
        {0xE5, 0xE4}, {0xE8, 0xE7}, {0xE9, 0xA3}, {0xEA, 0x96}, {0xEB, 0x97}, {0xED, 0xEC},
    };
    for (const auto& p : pairs) t[p[0]] = p[1];
    return t;
}

constexpr auto classes = make_classes();
constexpr auto upper_table = make_upper();
constexpr auto lower_table = make_lower();

bool in_class(int c, std::uint8_t bits) {
    if (c < 0 || c > 255) return false;
    return (classes[std::size_t(c)] & bits) != 0;
}

}  // namespace

std::uint8_t character_class(int c) { return (c < 0 || c > 255) ? 0 : classes[std::size_t(c)]; }

bool is_upper(int c) { return in_class(c, 0x01); }
bool is_lower(int c) { return in_class(c, 0x02); }
bool is_alpha(int c) { return in_class(c, 0x03); }
bool is_digit(int c) { return in_class(c, 0x04); }
bool is_alnum(int c) { return in_class(c, 0x07); }
bool is_xdigit(int c) { return in_class(c, 0x40); }
bool is_space(int c) { return in_class(c, 0x08); }
bool is_punct(int c) { return in_class(c, 0x10); }
bool is_graph(int c) { return in_class(c, 0x17); }
bool is_print(int c) { return in_class(c, 0x97); }
bool is_cntrl(int c) { return in_class(c, 0x20); }

int to_upper(int c) { return (c < 0 || c > 255) ? c : upper_table[std::size_t(c)]; }
int to_lower(int c) { return (c < 0 || c > 255) ? c : lower_table[std::size_t(c)]; }

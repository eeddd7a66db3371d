// The small text routines that the formatter, the argument parser and the rest of the
// support library share: copying, folding, skipping, comparing, matching and numbers.
#include <cstdint>

#include "support/errors.h"
#include "support/format.h"

namespace {
int byte_at(const char* p) { return static_cast<unsigned char>(*p); }
}  // namespace

char* copy_upper(char* destination, const char* text) {
    while ((*destination = char(to_upper(byte_at(text)))) != '\0') {
        ++destination;
        ++text;
    }
    return destination;
}

void upper_in_place(char* text) {
    for (; *text != '\0'; ++text) *text = char(to_upper(byte_at(text)));
}

const char* skip_spaces(const char* text) {
    while (*text != '\0' && is_space(byte_at(text))) ++text;
    return text;
}
char* skip_spaces(char* text) {
    return const_cast<char*>(skip_spaces(const_cast<const char*>(text)));
}

const char* skip_word(const char* text) {
    while (*text != '\0' && !is_space(byte_at(text))) ++text;
    return text;
}
char* skip_word(char* text) { return const_cast<char*>(skip_word(const_cast<const char*>(text))); }

int compare_folded(const char* a, int length_a, const char* b, int length_b) {
    const int n = length_a < length_b ? length_a : length_b;
    for (int i = 0; i < n; ++i) {
        const int d = to_upper(byte_at(a + i)) - to_upper(byte_at(b + i));
        if (d != 0) return d;
    }
    return length_a - length_b;
}

char* copy_bytes(void* destination, const void* source, std::size_t count) {
    auto* d = static_cast<unsigned char*>(destination);
    const auto* s = static_cast<const unsigned char*>(source);
    if (d < s) {
        for (std::size_t i = 0; i < count; ++i) d[i] = s[i];
    } else if (d > s) {
        for (std::size_t i = count; i > 0; --i) d[i - 1] = s[i - 1];
    }
    return reinterpret_cast<char*>(d + count);
}

char* fill_bytes(void* destination, std::size_t count, int value) {
    auto* d = static_cast<unsigned char*>(destination);
    for (std::size_t i = 0; i < count; ++i) d[i] = static_cast<unsigned char>(value);
    return reinterpret_cast<char*>(d + count);
}

int find_byte(const void* buffer, std::size_t length, int value) {
    const auto* b = static_cast<const unsigned char*>(buffer);
    for (std::size_t i = 0; i < length; ++i)
        if (b[i] == static_cast<unsigned char>(value)) return int(i);
    return -1;
}

int text_length(const char* text) {
    int n = 0;
    while (text[n] != '\0') ++n;
    return n;
}

char* join_texts(char* destination, std::initializer_list<const char*> texts) {
    *destination = '\0';
    for (const char* t : texts) {
        if (t == nullptr) break;
        while ((*destination = *t++) != '\0') ++destination;
    }
    return destination;
}

int match_wildcard(const char* text, int text_len, const char* pattern, int pattern_len, int fold) {
    auto same = [fold](int a, int b) { return fold ? to_upper(a) == to_upper(b) : a == b; };
    // Does the pattern part [from, to) match the text at `at`? (the text must hold it)
    auto part_matches = [&](int at, int from, int to) {
        for (int i = 0; from + i < to; ++i) {
            const int pc = byte_at(pattern + from + i);
            if (pc != '?' && !same(byte_at(text + at + i), pc)) return false;
        }
        return true;
    };
    int t = 0, p = 0;
    for (;;) {
        if (p < pattern_len && pattern[p] == '*') {
            if (p + 1 == pattern_len) return 1;  // a final "*" takes the rest of the text
            const int from = p + 1;
            int to = from;
            while (to < pattern_len && pattern[to] != '*') ++to;
            if (to == from) {  // "**": go on with the second star
                p = to;
                continue;
            }
            const int part = to - from;
            bool placed = false;
            for (int at = t; at + part <= text_len; ++at) {
                if (!part_matches(at, from, to)) continue;
                if (to < pattern_len) {  // continue with the next star
                    t = at + part;
                    p = to;
                    placed = true;
                    break;
                }
                if (at + part == text_len) return 1;
            }
            if (!placed) return 0;
            continue;
        }
        if (t == text_len) {
            for (; p < pattern_len; ++p)
                if (pattern[p] != '*') return 0;
            return 1;
        }
        if (p == pattern_len) return 0;
        const int pc = byte_at(pattern + p);
        if (pc != '?' && !same(byte_at(text + t), pc)) return 0;
        ++t;
        ++p;
    }
}

int read_decimal(const char** position, std::int16_t* result) {
    const char* p = *position;
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    if (!is_digit(byte_at(p))) {
        *result = 0;
        return 0;
    }
    const std::int32_t limit = negative ? 32768 : 32767;
    std::int32_t value = 0;
    for (; is_digit(byte_at(p)); ++p) {
        value = value * 10 + (*p - '0');
        if (value > limit) return E_TOO_BIG;
    }
    *result = std::int16_t(negative ? -value : value);
    *position = p;
    return 0;
}

int read_decimal(char** position, std::int16_t* result) {
    const char* p = *position;
    const int code = read_decimal(&p, result);
    *position += p - *position;
    return code;
}

int long_to_text(char* buffer, std::uint32_t value, int base) {
    if (base < 2 || base > 16) base = 10;
    char digits[32];
    int n = 0;
    do {
        digits[n++] = "0123456789ABCDEF"[value % std::uint32_t(base)];
        value /= std::uint32_t(base);
    } while (value != 0);
    for (int i = 0; i < n; ++i) buffer[i] = digits[n - 1 - i];
    return n;
}

int number_to_text(char* buffer, std::uint16_t value, int base) {
    return long_to_text(buffer, value, base);
}

// The part of format expansion that the console formatter and the text-file formatter share:
// walking the typed argument list, copying plain bytes, placing each converted value in its
// field, and the signed decimal conversion. Each formatter brings its own directive grammar
// (flags, width, letters) as a dialect; see expand_format.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/format.h"

// The next argument of the list, whatever its kind (or none when the list is used up). The
// typed takers give 0 or an empty text for an argument of another kind.
class FormatArgCursor {
public:
    explicit FormatArgCursor(FormatArgs args) : args_(args) {}
    const FormatArg* next() { return index_ < args_.size() ? &args_[index_++] : nullptr; }
    std::uint16_t word() {
        const FormatArg* a = next();
        return (a != nullptr && a->kind == FormatArg::Kind::Word) ? std::uint16_t(a->value) : 0;
    }
    std::uint32_t dword() {
        const FormatArg* a = next();
        return (a != nullptr && a->kind == FormatArg::Kind::Long) ? a->value : 0;
    }
    const char* text() {
        const FormatArg* a = next();
        return (a != nullptr && a->kind == FormatArg::Kind::Text && a->text != nullptr) ? a->text
                                                                                        : "";
    }

private:
    FormatArgs args_;
    std::size_t index_ = 0;
};

// Writes the value in decimal with a leading "-" when it is negative (no NUL); returns the
// length. Every 32-bit value fits in 11 bytes.
inline int signed_to_text(char* out, std::int32_t value) {
    if (value < 0) {
        out[0] = '-';
        return 1 + long_to_text(out + 1, std::uint32_t(-std::int64_t(value)), 10);
    }
    return long_to_text(out, std::uint32_t(value), 10);
}

// How one directive's value is to be placed.
struct FormatField {
    int justification = justify_right;
    char fill = ' ';
    int width = -1;  // below 0: as wide as the value
};

// Room for any one converted value of either formatter.
constexpr int format_value_size = 40;

// Expands `format` into `buffer` (no NUL), writing at most `capacity` characters; returns
// their count. After each "%" the dialect reads the directive:
//   bool read_field(const char*& f, FormatField& field)  flags and width; false when the
//       format ends inside them (the expansion stops, the directive shows nothing);
//   int read_letter(const char*& f)  the conversion letter, moving past it; 0 when the
//       format ends first (the field then shows the percent sign alone and the expansion
//       stops);
//   int convert(int letter, FormatField& field, char* value, const char** text)  the value
//       in `value` (format_value_size bytes) or, for texts, by setting `text`; its length.
template <class Dialect>
int expand_format(char* buffer, int capacity, const char* format, Dialect& dialect) {
    if (capacity < 0) capacity = 0;
    char* out = buffer;
    const char* const limit = buffer + capacity;
    const char* f = format;
    while (*f != '\0') {
        if (*f != '%') {
            if (out < limit) *out++ = *f;
            ++f;
            continue;
        }
        ++f;
        FormatField field;
        if (!dialect.read_field(f, field)) break;
        const int letter = dialect.read_letter(f);
        if (letter == '\0') {
            out = fit_field(out, field.width, "%", 1, field.justification, field.fill, limit);
            break;
        }
        char value[format_value_size];
        const char* text = nullptr;
        const int length = dialect.convert(letter, field, value, &text);
        out = fit_field(out, field.width, text != nullptr ? text : value, length,
                        field.justification, field.fill, limit);
    }
    return int(out - buffer);
}

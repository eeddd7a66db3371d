// The format expander and the console entry points. Every message of the tool is a format
// text expanded here into a buffer on the caller's stack and written with one DOS write
// (function 40h on standard output).
#include "support/format.h"

#include "support/dos_call.h"
#include "support/format_expand.h"

namespace {

int byte_at(const char* p) { return static_cast<unsigned char>(*p); }

// Converts one value by its conversion letter into `value` (at least 34 bytes); returns
// its length. `text` is set instead for the text conversions.
int convert_value(int letter, FormatArgCursor& args, char* value, const char** text) {
    *text = nullptr;
    switch (letter) {
    case 'd': return signed_to_text(value, std::int16_t(args.word()));
    case 'D': return signed_to_text(value, std::int32_t(args.dword()));
    case 'u': return number_to_text(value, args.word(), 10);
    case 'U': return long_to_text(value, args.dword(), 10);
    case 'x': return number_to_text(value, args.word(), 16);
    case 'X': return long_to_text(value, args.dword(), 16);
    case 'o': return number_to_text(value, args.word(), 8);
    case 'O': return long_to_text(value, args.dword(), 8);
    case 'b': return number_to_text(value, args.word(), 2);
    case 'B': return long_to_text(value, args.dword(), 2);
    case 'c': value[0] = char(args.word() & 0xFF); return 1;
    case 'C': value[0] = char(args.dword() & 0xFF); return 1;
    case 's':
    case 'S': {
        const char* t = args.text();
        *text = t;
        return text_length(t);
    }
    case 'm': {
        const std::uint16_t v = args.word();
        value[0] = char(v >> 8);
        value[1] = char(v & 0xFF);
        return 2;
    }
    case 'M': {
        const std::uint32_t v = args.dword();
        for (int i = 0; i < 4; ++i) value[i] = char((v >> (24 - 8 * i)) & 0xFF);
        return 4;
    }
    case 'w': {
        const std::uint16_t v = args.word();
        value[0] = char(v & 0xFF);
        value[1] = char(v >> 8);
        return 2;
    }
    case 'W': {
        const std::uint32_t v = args.dword();
        for (int i = 0; i < 4; ++i) value[i] = char((v >> (8 * i)) & 0xFF);
        return 4;
    }
    case 'f':
    case 'F': return 0;
    case '%': value[0] = '%'; return 1;
    default:
        value[0] = '%';
        value[1] = char(letter);
        return 2;
    }
}

void dos_write_stdout(const char* bytes, int count) {
    RegisterRecord regs;
    regs.ax = 0x4000;
    regs.bx = 1;
    regs.cx = std::uint16_t(count);
    regs.ptr = const_cast<char*>(bytes);
    call_dos(regs, regs);
}

// The console directives: "%", optionally "-" (left), "+" (right) or "=" (centred) and a fill
// character ("*" takes it from the arguments), optionally a width (a leading 0 fills with
// zeros unless a fill is given; "*" takes it from the arguments), optionally the long marker
// "L", then the conversion letter.
class ConsoleDialect {
public:
    explicit ConsoleDialect(FormatArgs args) : cursor_(args) {}

    bool read_field(const char*& f, FormatField& field) {
        bool fill_given = false;
        if (*f == '-' || *f == '+' || *f == '=') {
            field.justification = *f == '-'   ? justify_left
                                  : *f == '+' ? justify_right
                                              : justify_centre;
            ++f;
            if (*f == '\0') return false;  // the format ends inside the directive
            field.fill = *f == '*' ? char(cursor_.word() & 0xFF) : *f;
            fill_given = true;
            ++f;
        }
        if (is_digit(byte_at(f))) {
            if (*f == '0' && !fill_given) field.fill = '0';
            std::int16_t w = 0;
            if (read_decimal(&f, &w) == 0) field.width = w;
        }
        if (*f == '*') {
            field.width = std::int16_t(cursor_.word());
            if (field.width < 0) field.width = 0;
            ++f;
        }
        return true;
    }

    int read_letter(const char*& f) {
        int letter;
        if (to_upper(byte_at(f)) == 'L') {
            ++f;
            letter = to_upper(byte_at(f));
        } else {
            letter = byte_at(f);
        }
        if (letter != '\0') ++f;
        return letter;
    }

    int convert(int letter, FormatField&, char* value, const char** text) {
        return convert_value(letter, cursor_, value, text);
    }

private:
    FormatArgCursor cursor_;
};

}  // namespace

char* fit_field(char* out, int width, const char* value, int value_length, int justification,
                char fill, const char* limit) {
    if (value_length < 0) value_length = 0;
    if (width < 0) width = value_length;
    if (value_length > width) value_length = width;
    const int surplus = width - value_length;
    int before = 0;
    if (justification == justify_right) {
        before = surplus;
    } else if (justification == justify_centre) {
        before = surplus - surplus / 2;
    }
    const int after = surplus - before;
    auto put = [&](char c) {
        if (limit == nullptr || out < limit) *out++ = c;
    };
    for (int i = 0; i < before; ++i) put(fill);
    for (int i = 0; i < value_length; ++i) put(value[i]);
    for (int i = 0; i < after; ++i) put(fill);
    return out;
}

int format_message(char* buffer, int capacity, const char* format, FormatArgs args) {
    ConsoleDialect dialect(args);
    return expand_format(buffer, capacity, format, dialect);
}

int format_message(char* buffer, const char* format, FormatArgs args) {
    return format_message(buffer, format_buffer_size, format, args);
}

void console_write_line(const char* text) {
    char line[format_buffer_size + 2];
    int n = 0;
    while (n < format_buffer_size && text[n] != '\0') {
        line[n] = text[n];
        ++n;
    }
    line[n] = '\r';
    line[n + 1] = '\n';
    dos_write_stdout(line, n + 2);
}

void console_print_list(const char* format, FormatArgs args) {
    char buffer[format_buffer_size];
    const int n = format_message(buffer, format_buffer_size - 1, format, args);
    buffer[n] = '\0';
    console_write_line(buffer);
}

void console_print_raw_list(const char* format, FormatArgs args) {
    char buffer[format_buffer_size];
    const int n = format_message(buffer, format_buffer_size, format, args);
    dos_write_stdout(buffer, n);
}

void console_print(const char* format, std::initializer_list<FormatArg> args) {
    console_print_list(format, FormatArgs(args.begin(), args.size()));
}

void console_print_raw(const char* format, std::initializer_list<FormatArg> args) {
    console_print_raw_list(format, FormatArgs(args.begin(), args.size()));
}

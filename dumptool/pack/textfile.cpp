// The four text file entries and the text-file formatter.
#include "dumptool/pack/textfile.h"

#include "support/io.h"

TextFile text_files[text_file_count];

namespace {

TextFile* open_entry(std::int16_t number) {
    if (number < 0 || number >= text_file_count) return nullptr;
    TextFile& t = text_files[number];
    return t.slot < 0 ? nullptr : &t;
}

void hand_over(TextFile& t) {
    slot_write(std::uint16_t(t.slot), t.buffer, std::uint16_t(t.next - t.buffer));
    t.next = t.buffer;
}

class ArgCursor {
public:
    explicit ArgCursor(FormatArgs args) : args_(args) {}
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

}  // namespace

std::int16_t text_create(const char* name) {
    int number = 0;
    while (number < text_file_count && text_files[number].slot >= 0) ++number;
    if (number == text_file_count) return -1;
    const std::int16_t slot = slot_replace(name, 0);
    if (slot < 0) return slot;
    TextFile& t = text_files[number];
    t.slot = slot;
    t.writing = 1;
    t.next = t.buffer;
    t.end = t.buffer + text_buffer_size;
    return std::int16_t(number);
}

void text_write(std::int16_t number, const void* bytes, std::uint16_t count) {
    TextFile* t = open_entry(number);
    if (t == nullptr) return;
    const auto* b = static_cast<const char*>(bytes);
    for (std::uint16_t i = 0; i < count; ++i) {
        if (b[i] == '\n') {
            hand_over(*t);
            continue;
        }
        if (t->next == t->end) hand_over(*t);
        *t->next++ = b[i];
    }
}

void text_flush(std::int16_t number) {
    TextFile* t = open_entry(number);
    if (t == nullptr || t->writing == 0) return;
    if (t->next > t->buffer) hand_over(*t);
}

void text_close(std::int16_t number) {
    TextFile* t = open_entry(number);
    if (t == nullptr) return;
    text_flush(number);
    slot_close(std::uint16_t(t->slot));
    t->slot = -1;
    t->writing = 0;
}

int text_format(char* buffer, const char* format, FormatArgs args) {
    ArgCursor cursor(args);
    char* out = buffer;
    const char* const limit = buffer + text_buffer_size;
    const char* f = format;
    while (*f != '\0') {
        if (*f != '%') {
            if (out < limit) *out++ = *f;
            ++f;
            continue;
        }
        ++f;
        int justification = justify_left;
        char fill = ' ';
        if (*f == '+' || *f == '-') {
            if (*f == '-') justification = justify_right;
            ++f;
            if (*f == '\0') break;
            fill = *f++;
        }
        int width = -1;
        if (*f >= '0' && *f <= '9') {
            width = 0;
            while (*f >= '0' && *f <= '9') {
                if (width < 10000) width = width * 10 + (*f - '0');
                ++f;
            }
        }
        const char written = *f;
        if (written == '\0') {
            out = fit_field(out, width, "%", 1, justification, fill, limit);
            break;
        }
        ++f;
        char value[16];
        const char* v = value;
        int length = 0;
        switch (to_lower(static_cast<unsigned char>(written))) {
        case 'a': value[0] = char(cursor.word() & 0xFF); length = 1; break;
        case 'b': {
            const FormatArg* a = cursor.next();
            const int count = cursor.word();
            // Without a real text argument there are no bytes to take.
            if (a != nullptr && a->kind == FormatArg::Kind::Text && a->text != nullptr) {
                v = a->text;
                length = count;
            }
            break;
        }
        case 'f': break;
        case 'i': {
            const auto n = std::int16_t(cursor.word());
            if (n < 0) value[length++] = '-';
            length += number_to_text(value + length, std::uint16_t(n < 0 ? -n : n), 10);
            break;
        }
        case 'l': {
            const auto n = std::int32_t(cursor.dword());
            if (n < 0) value[length++] = '-';
            length += long_to_text(value + length,
                                   n < 0 ? std::uint32_t(-std::int64_t(n)) : std::uint32_t(n), 10);
            break;
        }
        case 'p': cursor.next(); width = 0; break;
        case 's': v = cursor.text(); length = text_length(v); break;
        case 'u': length = number_to_text(value, cursor.word(), 10); break;
        case 'x': length = number_to_text(value, cursor.word(), 16); break;
        case '%': value[0] = '%'; length = 1; break;
        default:
            value[0] = '%';
            value[1] = written;
            length = 2;
            break;
        }
        out = fit_field(out, width, v, length, justification, fill, limit);
    }
    return int(out - buffer);
}

void text_print_list(std::int16_t number, const char* format, FormatArgs args) {
    char buffer[text_buffer_size + 1];
    const int n = text_format(buffer, format, args);
    if (n == 0) return;
    if (open_entry(number) == nullptr) {
        // No text file: the console takes the text as one line.
        int shown = n;
        if (buffer[shown - 1] == '\n') --shown;
        buffer[shown] = '\0';
        console_write_line(buffer);
        return;
    }
    text_write(number, buffer, std::uint16_t(n));
}

void text_print(std::int16_t number, const char* format, std::initializer_list<FormatArg> args) {
    text_print_list(number, format, FormatArgs(args.begin(), args.size()));
}

void text_reset_for_tests() {
    for (TextFile& t : text_files) {
        t.slot = -1;
        t.writing = 0;
        t.next = nullptr;
        t.end = nullptr;
    }
}

// The four text file entries and the text-file formatter.
#include "dumptool/pack/textfile.h"

#include "dumptool/pack/newfile.h"
#include "support/format_expand.h"
#include "support/io.h"

TextFile text_files[text_file_count];

namespace {

TextFile* open_entry(std::int16_t number) {
    if (number < 0 || number >= text_file_count) return nullptr;
    TextFile& t = text_files[number];
    return t.slot < 0 ? nullptr : &t;
}

void note(TextFile& t, std::int16_t result) {
    if (result < 0 && t.failure == 0) t.failure = result;
}

// Hands the gathered bytes to the slot as the end of a line; the slot adds CR LF. A line
// that the slot cannot take in one write, or whose start has gone out already, is finished
// as a part and then ended by an empty write.
void end_line(TextFile& t) {
    const auto n = std::uint16_t(t.next - t.buffer);
    t.next = t.buffer;
    const bool continued = t.continued != 0;
    t.continued = 0;
    if (t.failure != 0) return;  // a failed file takes nothing more
    const auto slot = std::uint16_t(t.slot);
    if (!continued && n <= text_line_limit) {
        note(t, slot_write(slot, t.buffer, n));
        return;
    }
    if (n > 0) note(t, slot_write_part(slot, t.buffer, n));
    if (t.failure == 0) note(t, slot_write(slot, t.buffer, 0));
}

// The buffer is full in the middle of a line: its bytes go out as the line's next part.
void pass_part(TextFile& t) {
    const auto n = std::uint16_t(t.next - t.buffer);
    t.next = t.buffer;
    t.continued = 1;
    if (t.failure == 0) note(t, slot_write_part(std::uint16_t(t.slot), t.buffer, n));
}

// The text-file directives: "%", optionally "+" or "-" and a fill character ("-" puts the
// fill first), optionally a width, then a letter in either case.
class TextDialect {
public:
    explicit TextDialect(FormatArgs args) : cursor_(args) {}

    bool read_field(const char*& f, FormatField& field) {
        field.justification = justify_left;
        if (*f == '+' || *f == '-') {
            if (*f == '-') field.justification = justify_right;
            ++f;
            if (*f == '\0') return false;
            field.fill = *f++;
        }
        if (*f >= '0' && *f <= '9') {
            int width = 0;
            while (*f >= '0' && *f <= '9') {
                if (width < 10000) width = width * 10 + (*f - '0');
                ++f;
            }
            field.width = width;
        }
        return true;
    }

    int read_letter(const char*& f) {
        const int letter = static_cast<unsigned char>(*f);
        if (letter != '\0') ++f;
        return letter;
    }

    int convert(int letter, FormatField& field, char* value, const char** text) {
        switch (to_lower(letter)) {
        case 'a': value[0] = char(cursor_.word() & 0xFF); return 1;
        case 'b': {
            const FormatArg* a = cursor_.next();
            const int count = cursor_.word();
            // Without a real text argument there are no bytes to take.
            if (a != nullptr && a->kind == FormatArg::Kind::Text && a->text != nullptr) {
                *text = a->text;
                return count;
            }
            return 0;
        }
        case 'f': return 0;
        case 'i': return signed_to_text(value, std::int16_t(cursor_.word()));
        case 'l': return signed_to_text(value, std::int32_t(cursor_.dword()));
        case 'p':
            cursor_.next();
            field.width = 0;
            return 0;
        case 's': *text = cursor_.text(); return text_length(*text);
        case 'u': return number_to_text(value, cursor_.word(), 10);
        case 'x': return number_to_text(value, cursor_.word(), 16);
        case '%': value[0] = '%'; return 1;
        default:
            value[0] = '%';
            value[1] = char(letter);
            return 2;
        }
    }

private:
    FormatArgCursor cursor_;
};

}  // namespace

std::int16_t text_create(const char* name, bool* in_the_way) {
    if (in_the_way != nullptr) *in_the_way = false;
    int number = 0;
    while (number < text_file_count && text_files[number].slot >= 0) ++number;
    if (number == text_file_count) return -1;
    bool held = false;
    const std::int16_t slot = slot_create_new(name, 0, held);
    if (in_the_way != nullptr) *in_the_way = held;
    if (slot < 0) return slot;
    TextFile& t = text_files[number];
    t.slot = slot;
    t.writing = 1;
    t.continued = 0;
    t.failure = 0;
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
            end_line(*t);
            continue;
        }
        if (t->next == t->end) pass_part(*t);
        *t->next++ = b[i];
    }
}

void text_flush(std::int16_t number) {
    TextFile* t = open_entry(number);
    if (t == nullptr || t->writing == 0) return;
    if (t->next > t->buffer || t->continued != 0) end_line(*t);
}

std::int16_t text_close(std::int16_t number) {
    TextFile* t = open_entry(number);
    if (t == nullptr) return 0;
    text_flush(number);
    slot_close(std::uint16_t(t->slot));
    const std::int16_t failure = t->failure;
    t->slot = -1;
    t->writing = 0;
    t->continued = 0;
    t->failure = 0;
    return failure;
}

std::int16_t text_error(std::int16_t number) {
    const TextFile* t = open_entry(number);
    return t == nullptr ? 0 : t->failure;
}

int text_format(char* buffer, const char* format, FormatArgs args) {
    TextDialect dialect(args);
    return expand_format(buffer, text_buffer_size, format, dialect);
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
        t.continued = 0;
        t.failure = 0;
        t.next = nullptr;
        t.end = nullptr;
    }
}

// The argument parser. The command line is copied into a working copy; each template item
// takes its switches out of that copy, and a last pass collects what is left as positional
// strings. Strings are written back into the caller's buffer one after another; together
// they never take more room than the command line and its zero byte.
#include "support/args.h"

#include <cstdint>

#include "support/dos_call.h"
#include "support/errors.h"
#include "support/format.h"
#include "platform/dos/dos.h"

namespace {

constexpr int tail_length_offset = 0x80;
constexpr int tail_text_offset = 0x81;
constexpr int tail_max = 127;

struct ParseState {
    char work[args_line_size];  // the working copy
    char* out;                  // next free place in the caller's buffer
    char* out_end;              // one past the caller's command line and its zero byte
};

int byte_at(const char* p) { return static_cast<unsigned char>(*p); }

bool at_space_or_end(const char* p) { return *p == '\0' || is_space(byte_at(p)); }

// Reads a number in `base` up to the first non-digit; `mask` is 0xFFFF or 0xFFFFFFFF.
// Returns false when it is too large.
bool read_number(const char*& p, int base, std::uint32_t mask, std::uint32_t& value) {
    value = 0;
    for (;;) {
        const int c = byte_at(p);
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            digit = to_upper(c) - 55;
        } else {
            break;
        }
        if (digit >= base) break;
        if (value > mask / std::uint32_t(base)) return false;
        const std::uint32_t next = (value * std::uint32_t(base) + std::uint32_t(digit)) & mask;
        if (next < value) return false;
        value = next;
        ++p;
    }
    return true;
}

// Removes the bytes [from, to) of the working copy; the rest moves down.
void cut(char* from, char* to) { copy_bytes(from, to, std::size_t(text_length(to)) + 1); }

bool is_type(char c) { return c == '!' || c == '#' || c == '$' || c == '*'; }

// The items of a template whose passes run, and whether the template holds to its form so
// that the positional pass follows. The walk ends where the parse itself would end with
// E_GENERAL.
struct TemplateShape {
    std::size_t items = 0;
    bool positional = false;
};

TemplateShape template_shape(const char* t) {
    TemplateShape shape;
    while (*t != '\0') {
        if (!is_alpha(byte_at(t)) || !is_type(t[1])) return shape;
        ++shape.items;
        t += 2;
        if (*t == ',') {
            ++t;
            if (*t == '\0') return shape;
        } else if (*t != '\0') {
            return shape;
        }
    }
    shape.positional = true;
    return shape;
}

bool list_usable(const void* result) {
    const auto* list = static_cast<const arg_list*>(result);
    return list->max == 0 || list->items != nullptr;
}

// Checks, before anything is written, the pointers the template takes: one per item and the
// positional list behind them, also when a fault later in the template ends the parse
// early (the caller's last pointer is its list, never an item's variable). Those written
// through must not be null, and a list must have room for what its `max` promises.
bool pointers_usable(const char* t, void* const* results, std::size_t count) {
    const TemplateShape shape = template_shape(t);
    if (count < shape.items + 1) return false;
    void* const* result = results;
    for (std::size_t i = 0; i < shape.items; ++i, ++result) {
        if (*result == nullptr) return false;
        if (t[3 * i + 1] == '*' && !list_usable(*result)) return false;
    }
    return !shape.positional || (*result != nullptr && list_usable(*result));
}

// One pass over the working copy for one item (letter 0: the positional strings).
int item_pass(ParseState& st, char letter, char type, void* result) {
    switch (type) {
    case '!':
    case '#': *static_cast<std::uint16_t*>(result) = 0; break;
    case '$': *static_cast<std::uint32_t*>(result) = 0; break;
    case '*': static_cast<arg_list*>(result)->count = 0; break;
    default: return E_GENERAL;
    }
    char* p = st.work;
    for (;;) {
        p = skip_spaces(p);
        if (*p == '\0') return 0;
        char* const token = p;
        char* const token_end = skip_word(p);
        char* value;
        if (*token == '-') {
            if (letter == '\0') return E_ARGUMENT;
            if (token[1] != letter) {
                p = token_end;
                continue;
            }
            value = token + 2;
        } else {
            if (letter != '\0') {
                p = token_end;
                continue;
            }
            value = token;
        }
        char* taken_end = token_end;
        switch (type) {
        case '!':
            *static_cast<std::uint16_t*>(result) = 1;
            if (!at_space_or_end(value)) return E_ARGUMENT;
            taken_end = value;  // the white space after the switch stays
            break;
        case '#':
        case '$': {
            const char* q = value;
            bool negative = false;
            if (*q == '-') {
                negative = true;
                ++q;
            }
            int base = 10;
            if (*q == '0') {
                base = 8;
                ++q;
                if (*q == 'x' || *q == 'X') {
                    base = 16;
                    ++q;
                }
            }
            const std::uint32_t mask = type == '#' ? 0xFFFFu : 0xFFFFFFFFu;
            std::uint32_t number = 0;
            if (!read_number(q, base, mask, number)) return E_TOO_BIG;
            if (negative) number = (0u - number) & mask;
            if (type == '#') {
                *static_cast<std::uint16_t*>(result) = std::uint16_t(number);
            } else {
                *static_cast<std::uint32_t*>(result) = number;
            }
            if (q != token_end) return E_ARGUMENT;
            break;
        }
        case '*': {
            auto* list = static_cast<arg_list*>(result);
            if (list->count == list->max) return E_TOO_BIG;
            const auto length = std::size_t(token_end - value);
            // The strings never outgrow the command line; stop rather than overrun it.
            if (st.out + length + 1 > st.out_end) return E_ARGUMENT;
            char* const stored = st.out;
            st.out = copy_bytes(st.out, value, length);
            *st.out++ = '\0';
            list->items[list->count++] = stored;
            break;
        }
        }
        cut(token, taken_end);
        p = token;
    }
}

}  // namespace

void command_tail_copy(char* buffer) {
    buffer[0] = '\0';
    RegisterRecord regs;
    regs.ax = 0x6200;
    call_dos(regs, regs);
    const auto* psp = static_cast<const unsigned char*>(dos::segment_pointer(regs.bx));
    if (psp == nullptr) return;
    int length = psp[tail_length_offset];
    if (length > tail_max) length = tail_max;
    copy_bytes(buffer, psp + tail_text_offset, std::size_t(length));
    buffer[length] = '\0';
}

int args_parse(char* command_line, const char* template_text,
               std::initializer_list<void*> results) {
    return args_parse(command_line, template_text, results.begin(), results.size());
}

int args_parse(char* command_line, const char* template_text, void* const* results,
               std::size_t result_count) {
    if (!pointers_usable(template_text, results, result_count)) return E_GENERAL;
    ParseState st;
    const int length = text_length(command_line);
    if (length >= args_line_size) return E_ARGUMENT;
    copy_bytes(st.work, command_line, std::size_t(length) + 1);
    st.out = command_line;
    st.out_end = command_line + length + 1;

    // Every pass below has its pointer: pointers_usable has counted them.
    void* const* result = results;
    const char* t = template_text;
    while (*t != '\0') {
        if (!is_alpha(byte_at(t))) return E_GENERAL;
        const int code = item_pass(st, t[0], t[1], *result++);
        if (code < 0) return code;
        t += 2;
        if (*t == ',') {
            ++t;
            if (*t == '\0') return E_GENERAL;  // a separator promises one more item
        } else if (*t != '\0') {
            return E_GENERAL;
        }
    }
    return item_pass(st, '\0', '*', *result);
}

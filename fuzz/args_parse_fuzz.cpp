// Arbitrary command lines into the argument parser, against the dump tool's own template and
// against arbitrary templates with any number of result pointers: the parser keeps to the
// command line's buffer and to the result variables it is given, refuses a template that
// takes more pointers than it got without writing anything, and every list it fills keeps
// to its max with its strings inside that buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "support/args.h"
#include "support/format.h"

namespace {

constexpr std::uint16_t mark = 0xBEEF;  // a count no pass leaves behind

// One result variable of any type: a flag, a 16-bit or 32-bit number, or a list of up to
// 8 strings.
struct Result {
    char* items[8] = {};
    arg_list list{mark, 0, items};
    bool untouched(std::uint16_t max) const {
        return list.count == mark && list.max == max && list.items == items;
    }
};

// The types of the items a parse runs, read from the template by its documented form, and
// whether the positional pass follows them.
struct Reading {
    std::vector<char> types;
    bool positional = false;
};

Reading read_template(const std::string& t) {
    Reading r;
    for (std::size_t at = 0; at < t.size(); at += 3) {
        if (at + 1 >= t.size() || !is_alpha(static_cast<unsigned char>(t[at]))) return r;
        const char type = t[at + 1];
        if (std::strchr("!#$*", type) == nullptr || type == '\0') return r;
        r.types.push_back(type);
        if (at + 2 == t.size()) break;
        if (t[at + 2] != ',' || at + 3 == t.size()) return r;
    }
    r.positional = true;
    return r;
}

void check_list(const arg_list& list, const char* begin, const char* end) {
    if (list.count == mark) return;  // its pass did not run
    if (list.count > list.max) std::abort();
    for (std::uint16_t i = 0; i < list.count; ++i)
        if (list.items[i] < begin || list.items[i] >= end) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_input::Reader in(data, size);
    const std::uint8_t flags = in.byte();
    const std::string line = in.text();
    const std::string template_text = (flags & 1) ? in.text() : "";
    const std::uint8_t held_back = in.byte();  // pointers kept from the end; 0 gives them all
    if (line.size() >= std::size_t(args_line_size)) return 0;
    const std::uint16_t max = std::uint16_t(flags >> 5);  // 0 to 7

    // The command line in a buffer of exactly its size.
    std::unique_ptr<char[]> buffer(new char[line.size() + 1]);
    std::memcpy(buffer.get(), line.c_str(), line.size() + 1);
    const char* const begin = buffer.get();
    const char* const end = begin + line.size() + 1;

    if ((flags & 1) == 0) {
        // The dump tool's own call.
        Result positional;
        positional.list.max = max;
        const int result = args_parse(buffer.get(), "", {&positional.list});
        if (result != 0 && result != -2 && result != -6) std::abort();
        check_list(positional.list, begin, end);
        return 0;
    }

    constexpr std::size_t slots = 16;
    Result r[slots];
    void* pointers[slots];
    for (std::size_t i = 0; i < slots; ++i) {
        r[i].list.max = max;
        pointers[i] = &r[i].list;
    }
    const std::size_t given = slots - held_back % (slots + 1);
    const int result = args_parse(buffer.get(), template_text.c_str(), pointers, given);
    if (result != 0 && result != -1 && result != -2 && result != -6) std::abort();

    const Reading reading = read_template(template_text);
    const std::size_t needed = reading.types.size() + 1;
    if (given < needed) {
        // Refused before the first pass: nothing written.
        if (result != -1 || std::memcmp(begin, line.c_str(), line.size() + 1) != 0) std::abort();
        for (const Result& each : r)
            if (!each.untouched(max)) std::abort();
        return 0;
    }
    if (!reading.positional && result == 0) std::abort();  // a bad template never passes
    for (std::size_t i = 0; i < reading.types.size(); ++i)
        if (reading.types[i] == '*') check_list(r[i].list, begin, end);
    if (reading.positional) {
        check_list(r[reading.types.size()].list, begin, end);
    } else if (!r[reading.types.size()].untouched(max)) {
        std::abort();
    }
    for (std::size_t i = needed; i < slots; ++i)
        if (!r[i].untouched(max)) std::abort();
    return 0;
}

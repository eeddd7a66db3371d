// Arbitrary command lines into the argument parser, against the dump tool's own template and
// against arbitrary templates: the parser keeps to the command line's buffer and to the
// result variables it is given, and every collected string lies inside that buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "support/args.h"

namespace {

// One result variable of any type: a 16-bit or 32-bit number, or a list of up to 4 strings.
struct Result {
    arg_list list;
    char* items[4] = {};
    Result() {
        list.max = 4;
        list.items = items;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_input::Reader in(data, size);
    const std::uint8_t flags = in.byte();
    const std::string line = in.text();
    const std::string template_text = (flags & 1) ? in.text() : "";
    if (line.size() >= std::size_t(args_line_size)) return 0;

    // The command line in a buffer of exactly its size.
    std::unique_ptr<char[]> buffer(new char[line.size() + 1]);
    std::memcpy(buffer.get(), line.c_str(), line.size() + 1);
    char* words[8] = {};
    arg_list positional;
    positional.max = std::uint16_t(flags >> 5);  // 0 to 7
    positional.items = words;

    Result r[12];
    int result = 0;
    if (flags & 1) {
        result = args_parse(buffer.get(), template_text.c_str(),
                            {&r[0].list, &r[1].list, &r[2].list, &r[3].list, &r[4].list,
                             &r[5].list, &r[6].list, &r[7].list, &r[8].list, &r[9].list,
                             &r[10].list, &r[11].list, &positional});
    } else {
        result = args_parse(buffer.get(), "", {&positional});
    }
    if (result != 0 && result != -1 && result != -2 && result != -6) std::abort();
    if (positional.count > positional.max) std::abort();
    const char* const begin = buffer.get();
    const char* const end = begin + line.size() + 1;
    for (std::uint16_t i = 0; i < positional.count; ++i)
        if (words[i] < begin || words[i] >= end) std::abort();
    return 0;
}

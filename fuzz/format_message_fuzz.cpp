// Arbitrary formats and argument lists into the console formatter: the expansion stays
// inside the buffer it is given, whatever the capacity, and says how much it wrote.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "fuzz_input.h"
#include "support/format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_input::Reader in(data, size);
    const int capacity = in.byte() % (format_buffer_size + 2);
    fuzz_input::Arguments args;
    const std::string format = args.read(in);

    // Buffers of exactly the size promised, so that a byte past them is caught.
    std::unique_ptr<char[]> bounded(new char[std::size_t(capacity ? capacity : 1)]);
    const int n = format_message(bounded.get(), capacity, format.c_str(), args.span());
    if (n < 0 || n > capacity) std::abort();

    std::unique_ptr<char[]> fixed(new char[format_buffer_size]);
    const int m = format_message(fixed.get(), format.c_str(), args.span());
    if (m < 0 || m > format_buffer_size) std::abort();
    return 0;
}

// Arbitrary formats and argument lists into the text-file formatter: the expansion stays
// inside the 512 bytes it may write and says how much it wrote. Texts are followed by room
// for any byte count of the bytes directive, which reads as many bytes as it is told.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "dumptool/pack/textfile.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_input::Reader in(data, size);
    fuzz_input::Arguments args;
    const std::string format = args.read(in, true);
    std::unique_ptr<char[]> buffer(new char[text_buffer_size]);
    const int n = text_format(buffer.get(), format.c_str(), args.span());
    if (n < 0 || n > text_buffer_size) std::abort();
    return 0;
}

// Arbitrary names and default names into the name expander on the DOS layer, from the root
// or from a current directory of the longest path DOS keeps: the result stays inside its
// 128-byte buffer, also when the output is the name's own buffer, and the part lengths add
// up to the expanded name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "platform/dos/dos.h"
#include "scratch_folder.h"
#include "support/dos_call.h"
#include "support/names.h"
#include "support/startup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::filesystem::path& c = fuzz_input::scratch_folder("names");
    std::filesystem::create_directories(c / "SUB" / "DEEPER");
    // Seven levels of eight letters: 63 characters after the drive, the most DOS keeps.
    std::filesystem::path deep = c;
    for (char level = 'A'; level < 'H'; ++level) deep /= std::string(8, level);
    std::filesystem::create_directories(deep);
    dos::MachineConfig config;
    config.capture_console = true;
    config.exit_throws = true;
    config.drive_c_root = c.string();
    dos::machine_start(config);
    library_start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_input::Reader in(data, size);
    const std::uint8_t flags = in.byte();
    const std::string name = in.text();
    const std::string default_name = in.text();
    if (name.size() >= parsed_name_size) return 0;  // callers hand names that fit the buffer

    // 3Bh change directory: the root, or the deepest folder.
    char directory[80] = "\\";
    if (flags & 4) {
        std::string d;
        for (char level = 'A'; level < 'H'; ++level) d += "\\" + std::string(8, level);
        std::memcpy(directory, d.c_str(), d.size() + 1);
    }
    RegisterRecord regs;
    regs.ax = 0x3B00;
    regs.ptr = directory;
    call_dos(regs, regs);

    // The name in a buffer of exactly its size, unless the output is to go into it.
    const bool in_place = flags & 1;
    const std::size_t name_size = in_place ? parsed_name_size : name.size() + 1;
    std::unique_ptr<char[]> name_buffer(new char[name_size]);
    std::memcpy(name_buffer.get(), name.c_str(), name.size() + 1);
    std::unique_ptr<char[]> default_buffer(new char[default_name.size() + 1]);
    std::memcpy(default_buffer.get(), default_name.c_str(), default_name.size() + 1);
    std::unique_ptr<char[]> output(new char[parsed_name_size]);
    char* const out = in_place ? name_buffer.get() : output.get();

    PartLengths lengths{};
    const std::int16_t r =
        name_parse(name_buffer.get(), (flags & 2) ? nullptr : default_buffer.get(), out, &lengths);
    if (r == 0) {
        const std::size_t n = strnlen(out, parsed_name_size);
        if (n == parsed_name_size) std::abort();  // no NUL inside the buffer
        const std::size_t parts = std::size_t(lengths.node) + lengths.drive + lengths.path +
                                  lengths.name + lengths.extension;
        if (parts != n) std::abort();
    }
    return 0;
}

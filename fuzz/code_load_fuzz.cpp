// Arbitrary code files into the code file loader, on the DOS layer with the file in drive
// C: — the first two input bytes are the load address, the rest is the file. Loading and
// relocating keep to the image on the heap; a file the loader refuses ends the program
// through the abort path (exit code 131), which is a permitted end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "dumptool/link/boot.h"
#include "platform/dos/dos.h"
#include "scratch_folder.h"
#include "support/io.h"
#include "support/startup.h"

namespace {

const std::filesystem::path& folder() { return fuzz_input::scratch_folder("code"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint16_t load_address = std::uint16_t((data[0] << 8) | data[1]);
    {
        std::ofstream out(folder() / "PAKDUMP.BIN", std::ios::binary);
        out.write(reinterpret_cast<const char*>(data + 2), std::streamsize(size - 2));
    }
    dos::MachineConfig config;
    config.capture_console = true;
    config.exit_throws = true;
    config.drive_c_root = folder().string();
    dos::machine_start(config);
    library_start();
    io_reset_for_tests();
    DriverNode* const chains[] = {file_driver_chain(), nullptr};
    io_init(chains);
    code_image = nullptr;
    code_length = 0;
    code_slot = -1;
    try {
        // The file is there, so 0 only comes from an image of length 0.
        const std::uint16_t n = code_load("PAKDUMP.BIN");
        if (n != code_length || code_image == nullptr) std::abort();
        code_relocate(load_address);
    } catch (const dos::ProgramExit& exit) {
        if (exit.code != 131) std::abort();
    }
    dos::console_output().clear();
    return 0;
}

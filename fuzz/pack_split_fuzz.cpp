// Arbitrary image files into the splitter, through the DOS layer on a temporary folder: the
// first input byte holds the three answers (sources, deleted records, deleted blocks), the
// rest is the image file. The splitter may stop with "Bad data structure" (its exit through
// the abort path is caught here), but it never writes outside the folder and never crashes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "dumptool/pack/image.h"
#include "dumptool/pack/split.h"
#include "dumptool/pack/textfile.h"
#include "platform/dos/dos.h"
#include "scratch_folder.h"
#include "support/io.h"
#include "support/startup.h"

namespace {

std::filesystem::path folder() {
    static const std::filesystem::path f = [] {
        const std::filesystem::path& p = fuzz_input::scratch_folder("split");
        std::filesystem::create_directories(p / "C");
        return p;
    }();
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::filesystem::path c = folder() / "C";
    for (const auto& e : std::filesystem::directory_iterator(c)) std::filesystem::remove_all(e);
    {
        std::ofstream out(c / "A.TPK", std::ios::binary);
        out.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
    }

    dos::MachineConfig config;
    config.capture_console = true;
    config.exit_throws = true;
    config.drive_c_root = c.string();
    dos::machine_start(config);
    library_start();
    io_reset_for_tests();
    DriverNode* const chains[] = {file_driver_chain(), nullptr};
    io_init(chains);
    text_reset_for_tests();

    split_sources = data[0] & 1;
    split_deleted_records = (data[0] >> 1) & 1;
    split_deleted_blocks = (data[0] >> 2) & 1;
    std::strcpy(image_file_name, "A.TPK");
    try {
        pack_split();
    } catch (const dos::ProgramExit& exit) {
        // Only the splitter's own fatal stop may end it.
        if (exit.code != 131) std::abort();
        if (dos::console_output().find("Bad data structure") == std::string::npos) {
            std::fprintf(stderr, "%s\n", dos::console_output().c_str());
            std::abort();
        }
    }
    dos::console_output().clear();

    // Everything written is a plain file of the folder; nothing lands beside it.
    for (const auto& e : std::filesystem::directory_iterator(c))
        if (!e.is_regular_file()) std::abort();
    for (const auto& e : std::filesystem::directory_iterator(folder()))
        if (e.path().filename() != "C") std::abort();
    return 0;
}

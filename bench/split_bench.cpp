// Splitting a 1 MB generated pack image (all 110 data file types, sources, deleted records
// and deleted blocks asked) in a temporary folder, beside the plain reads it is measured
// against: the whole image file read once with read() for every pass the splitter makes
// (the first pass, the source pass and one per data file).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dumptool/pack/image.h"
#include "dumptool/pack/split.h"
#include "dumptool/pack/textfile.h"
#include "peers/handheld/pack.h"
#include "platform/dos/dos.h"
#include "support/io.h"
#include "support/startup.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t image_bytes = 1 << 20;

struct Folder {
    fs::path path;
    std::size_t data_files = 0;
    Folder() {
        path = fs::temp_directory_path() / ("split_bench_" + std::to_string(::getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
        handheld::PackModel model = handheld::generate_pack(image_bytes, 1);
        for (const auto& f : model.files)
            if (!f.records.empty()) ++data_files;
        std::string error;
        handheld::write_file((path / "BENCH.TPK").string(), handheld::tpk_file(model.image), error);
    }
    ~Folder() { fs::remove_all(path); }
};

Folder& folder() {
    static Folder f;
    return f;
}

void start_machine() {
    dos::MachineConfig config;
    config.capture_console = true;
    config.exit_throws = true;
    config.drive_c_root = folder().path.string();
    dos::machine_start(config);
    library_start();
    io_reset_for_tests();
    DriverNode* const chains[] = {file_driver_chain(), nullptr};
    io_init(chains);
    text_reset_for_tests();
}

void BM_pack_split(benchmark::State& state) {
    Folder& f = folder();
    for (auto _ : state) {
        state.PauseTiming();
        start_machine();
        std::strcpy(image_file_name, "BENCH.TPK");
        split_sources = split_deleted_records = split_deleted_blocks = 1;
        state.ResumeTiming();
        try {
            pack_split();
        } catch (const dos::ProgramExit& e) {
            state.SkipWithError(("the split ended the program: " + dos::console_output()).c_str());
            break;
        }
        state.PauseTiming();
        dos::console_output().clear();
        state.ResumeTiming();
    }
    state.counters["data_files"] = double(f.data_files);
}
BENCHMARK(BM_pack_split)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same bytes read with plain reads of 16 KB, once per pass: 2 + one per data file.
void BM_plain_reads_per_pass(benchmark::State& state) {
    Folder& f = folder();
    const std::string name = (f.path / "BENCH.TPK").string();
    std::vector<char> buffer(16384);
    const std::size_t passes = 2 + f.data_files;
    for (auto _ : state) {
        for (std::size_t p = 0; p < passes; ++p) {
            int fd = ::open(name.c_str(), O_RDONLY);
            while (::read(fd, buffer.data(), buffer.size()) > 0) {}
            ::close(fd);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["data_files"] = double(f.data_files);
}
BENCHMARK(BM_plain_reads_per_pass)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The run-time library's hot routines: expanding a console format, a heap allocation and its
// release on the started library's heap, and splitting the tool's command line.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "platform/dos/dos.h"
#include "support/args.h"
#include "support/format.h"
#include "support/startup.h"

namespace {

// The library started on a machine with a captured console, once per process.
void start_library() {
    static bool started = false;
    if (started) return;
    dos::MachineConfig config;
    config.capture_console = true;
    config.exit_throws = true;
    dos::machine_start(config);
    library_start();
    started = true;
}

void BM_format_message(benchmark::State& state) {
    char buffer[format_buffer_size];
    std::int64_t chars = 0;
    const FormatArg args[] = {"BACKUP.TPK", arg_word(0x1234), arg_long(1048576), arg_word(42)};
    for (auto _ : state) {
        int n = format_message(buffer, "Block %-12s %04x %lu bytes, %3d%%", args);
        benchmark::DoNotOptimize(buffer);
        chars += n;
    }
    state.SetBytesProcessed(chars);
}
BENCHMARK(BM_format_message);

// One allocation and its release with `range` blocks already in use in front of the free
// space, so that the first-fit search has that many blocks to pass.
void BM_heap_alloc_free(benchmark::State& state) {
    start_library();
    heap_init(nullptr, nullptr);
    const int held = int(state.range(0));
    void* kept[64] = {};
    for (int i = 0; i < held; ++i) kept[i] = heap_alloc(32);
    for (auto _ : state) {
        void* p = heap_alloc(260);
        benchmark::DoNotOptimize(p);
        heap_free(p);
    }
    for (int i = held - 1; i >= 0; --i) heap_free(kept[i]);
}
BENCHMARK(BM_heap_alloc_free)->Arg(0)->Arg(16)->Arg(64);

void BM_heap_alloc(benchmark::State& state) {
    start_library();
    heap_init(nullptr, nullptr);
    void* blocks[256];
    for (auto _ : state) {
        for (void*& b : blocks) b = heap_alloc(16);
        benchmark::DoNotOptimize(blocks);
        state.PauseTiming();
        for (int i = 255; i >= 0; --i) heap_free(blocks[i]);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 256);
}
BENCHMARK(BM_heap_alloc);

void BM_heap_free(benchmark::State& state) {
    start_library();
    heap_init(nullptr, nullptr);
    void* blocks[256];
    for (auto _ : state) {
        state.PauseTiming();
        for (void*& b : blocks) b = heap_alloc(16);
        state.ResumeTiming();
        // Every other block first (no neighbour to merge), then the rest (merging both sides).
        for (int i = 0; i < 256; i += 2) heap_free(blocks[i]);
        for (int i = 1; i < 256; i += 2) heap_free(blocks[i]);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 256);
}
BENCHMARK(BM_heap_free);

void BM_args_parse(benchmark::State& state) {
    static const char text[] = "  BACKUP  9600\t2 ";
    char line[args_line_size];
    char* items[3];
    for (auto _ : state) {
        std::memcpy(line, text, sizeof text);
        arg_list positional{0, 3, items};
        int r = args_parse(line, "", {&positional});
        if (r != 0 || positional.count != 3) {
            state.SkipWithError("command line not parsed as expected");
            break;
        }
    }
}
BENCHMARK(BM_args_parse);

void BM_args_parse_switches(benchmark::State& state) {
    static const char text[] = "-B9600 -P2 -V BACKUP 9600";
    char line[args_line_size];
    char* items[3];
    char* texts[2];
    for (auto _ : state) {
        std::memcpy(line, text, sizeof text);
        std::uint16_t rate = 0, flag = 0;
        arg_list positional{0, 3, items};
        arg_list p_texts{0, 2, texts};
        int r = args_parse(line, "B#,V!,P*", {&rate, &flag, &p_texts, &positional});
        if (r != 0 || rate != 9600 || flag != 1 || positional.count != 2) {
            state.SkipWithError("command line not parsed as expected");
            break;
        }
    }
}
BENCHMARK(BM_args_parse_switches);

}  // namespace

BENCHMARK_MAIN();

// The dump tool waiting on a silent line: serial_wait_byte with the link timer armed, on a
// pseudo-terminal that never answers, with the 18.2 Hz host clock. The counter
// cpu_percent_of_one_core is the process's CPU time over the wall time of the waits; it
// should stay well under 1.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "dumptool/link/serial.h"
#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/host_wait.h"
#include "platform/pc/ports.h"
#include "tests/common/vector_services.h"

namespace {

std::int64_t process_cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}


void vector_services(pc::CpuRegs& r) { test_common::vector_services(r); }

void BM_WaitOnSilentLine(benchmark::State& state) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    setenv("PAKDUMP_COM1", ptsname(master), 1);
    pc::cpu_reset();
    pc::board_reset();
    pc::set_vector(0x21, pc::code_token(vector_services));
    if (serial_setup("9600", 0) != 0) {
        state.SkipWithError("port not opened");
        return;
    }

    std::int64_t cpu = 0, wall = 0;
    for (auto _ : state) {
        std::int64_t c0 = process_cpu_ns(), w0 = pc::monotonic_ns();
        timer_start(std::uint16_t(state.range(0)));
        int b = serial_wait_byte();
        benchmark::DoNotOptimize(b);
        cpu += process_cpu_ns() - c0;
        wall += pc::monotonic_ns() - w0;
    }
    state.counters["cpu_percent_of_one_core"] = wall > 0 ? 100.0 * double(cpu) / double(wall) : 0;
    serial_close();
    pc::board_reset();
    close(master);
}

// 50 units at 9600 baud: 21 ticks, about 1.15 s per wait.
BENCHMARK(BM_WaitOnSilentLine)->Arg(50)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

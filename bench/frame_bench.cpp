// The link frame routines: the CRC over a full payload, and one frame out and one frame in
// through the serial driver, the UART model and an in-process peer on COM1 at 9600 baud.
// Bytes per second here are the host's cost of the routines, not the line's rate.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "dumptool/link/frame.h"
#include "dumptool/link/serial.h"
#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/line_peer.h"
#include "platform/pc/ports.h"
#include "tests/common/vector_services.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A payload with a few DLE bytes in it, as pack blocks have.
Bytes payload_of(std::size_t n) {
    Bytes p(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = std::uint8_t(i * 37 + 11);
    return p;
}


void vector_services(pc::CpuRegs& r) { test_common::vector_services(r); }

// COM1 open at 9600 baud on the stepped clock with an in-process peer.
struct Line {
    std::shared_ptr<pc::LinePeer> peer;
    bool ok = false;
    Line() {
        pc::cpu_reset();
        pc::board_reset();
        pc::clock_use_stepped();
        pc::set_vector(0x21, pc::code_token(vector_services));
        peer = pc::attach_peer(0);
        serial_port = nullptr;
        timer_armed = false;
        timer_countdown = 0;
        pc::set_idle_routine([] { pc::clock_step(1); });
        ok = serial_setup("9600", 0) == 0;
        peer->take_sent();
    }
    ~Line() {
        serial_close();
        pc::cpu_reset();
        pc::board_reset();
    }
};

// The frame as it travels: start sequence, doubled body, end sequence, CRC low byte first.
Bytes on_line(std::uint8_t control, const Bytes& payload) {
    Bytes body{link_address_byte, control};
    body.insert(body.end(), payload.begin(), payload.end());
    Bytes out{frame_syn, frame_dle, frame_stx};
    for (std::uint8_t b : body) {
        if (b == frame_dle) out.push_back(frame_dle);
        out.push_back(b);
    }
    std::uint16_t crc = frame_crc(0, body.data(), body.size());
    out.insert(out.end(), {frame_dle, frame_etx, std::uint8_t(crc & 0xFF), std::uint8_t(crc >> 8)});
    return out;
}

void BM_frame_crc(benchmark::State& state) {
    Bytes p = payload_of(std::size_t(state.range(0)));
    for (auto _ : state) {
        std::uint16_t crc = frame_crc(0, p.data(), p.size());
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_frame_crc)->Arg(2)->Arg(260);

void BM_frame_send(benchmark::State& state) {
    Line line;
    if (!line.ok) {
        state.SkipWithError("port not opened");
        return;
    }
    Bytes p = payload_of(std::size_t(state.range(0)));
    std::size_t sent = 0;
    for (auto _ : state) {
        frame_send(0x19, p.data(), std::uint16_t(p.size()));
        // The transmit ring drains as the UART's transmitter-empty interrupts come.
        while (tx_active) pc::cpu_halt();
        sent += line.peer->take_sent().size();
    }
    state.SetBytesProcessed(std::int64_t(sent));
}
BENCHMARK(BM_frame_send)->Arg(0)->Arg(260);

void BM_frame_receive(benchmark::State& state) {
    Line line;
    if (!line.ok) {
        state.SkipWithError("port not opened");
        return;
    }
    Bytes frame = on_line(0x19, payload_of(std::size_t(state.range(0))));
    for (auto _ : state) {
        line.peer->inject(frame);
        int type = frame_receive();
        if (type != frame_type_data) {
            state.SkipWithError("frame not received intact");
            break;
        }
        benchmark::DoNotOptimize(rx_frame[0]);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * frame.size()));
}
BENCHMARK(BM_frame_receive)->Arg(0)->Arg(260);

}  // namespace

BENCHMARK_MAIN();

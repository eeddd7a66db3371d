// The link protocol engine against a handheld whose every move comes from the input: on
// each tick it may stay silent, send a frame (any control byte, address and payload, with a
// good or a bad CRC) or send loose bytes, while the tool runs a few protocol operations that
// the input also chooses. Every operation must come back (the engine's time-outs and retries
// end what the line leaves open), keep to the buffers it is given, and leave a known state;
// the engine's abort action (exit code 2) is a permitted end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "dumptool/link/frame.h"
#include "dumptool/link/proto.h"
#include "dumptool/link/serial.h"
#include "fuzz_input.h"
#include "platform/dos/dos.h"
#include "platform/pc/clock.h"
#include "platform/pc/line_peer.h"
#include "platform/pc/ports.h"

namespace {

// The engine's logic is data (scripts per state and event), which the fuzzer's edge coverage
// does not see; these counters show it the states, sequence numbers, retries and results met.
__attribute__((used, section("__libfuzzer_extra_counters"))) std::uint8_t engine_counters[1024];

void count_engine(unsigned where) {
    const unsigned retry_bucket = retries <= 0 ? 0 : retries < 3 ? 1 : retries < 9 ? 2 : 3;
    const unsigned key = ((where & 3) << 8) | ((proto_state % 4u) << 6) | ((tx_seq & 7u) << 3) |
                         ((rx_seq & 1u) << 2) | retry_bucket;
    std::uint8_t& c = engine_counters[key % sizeof engine_counters];
    if (c < 255) ++c;
}

std::vector<std::uint8_t> encode(std::uint8_t address, std::uint8_t control,
                                 const std::vector<std::uint8_t>& payload, bool damaged) {
    std::vector<std::uint8_t> body{address, control};
    body.insert(body.end(), payload.begin(), payload.end());
    std::vector<std::uint8_t> line{frame_syn, frame_dle, frame_stx};
    for (std::uint8_t b : body) {
        if (b == frame_dle) line.push_back(frame_dle);
        line.push_back(b);
    }
    std::uint16_t crc = frame_crc(0, body.data(), body.size());
    if (damaged) crc = std::uint16_t(crc ^ 0x0101);
    line.insert(line.end(),
                {frame_dle, frame_etx, std::uint8_t(crc & 0xFF), std::uint8_t(crc >> 8)});
    return line;
}

// One tick of the handheld: what the input says it does now.
void handheld_step(fuzz_input::Reader& in, pc::LinePeer& line) {
    line.take_sent();
    if (in.done()) return;
    const std::uint8_t move = in.byte();
    switch (move & 3) {
    case 0:
    case 1: return;  // silence
    case 2: {
        const std::uint8_t address = (move & 0x20) ? in.byte() : link_address_byte;
        const std::uint8_t control = in.byte();
        std::size_t length = in.byte() % 48;
        if (move & 0x40) length += in.byte() + in.byte();  // up to 557: past any frame
        std::vector<std::uint8_t> payload;
        for (std::size_t i = 0; i < length; ++i) payload.push_back(in.byte());
        line.inject(encode(address, control, payload, (move & 0x10) != 0));
        return;
    }
    default: {
        const std::size_t length = in.byte() % 16;
        for (std::size_t i = 0; i < length; ++i) line.inject(in.byte());
        return;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_input::Reader in(data, size);
    const int operations = in.byte() % 6 + 1;
    std::vector<std::uint8_t> plan;
    for (int i = 0; i < operations; ++i) plan.push_back(in.byte());

    dos::MachineConfig config;
    config.capture_console = true;
    config.exit_throws = true;
    dos::machine_start(config);
    pc::board_reset();
    pc::clock_use_stepped();
    std::shared_ptr<pc::LinePeer> line = pc::attach_peer(0);
    if (serial_setup("9600", 0) != 0) std::abort();
    link_init();
    link_up = false;

    // An operation's retries and time-outs take some thousand ticks; far more is a hang.
    unsigned long ticks = 0;
    const unsigned long tick_limit = 20000UL * std::size_t(operations) + 4 * size;
    pc::set_idle_routine([&] {
        if (++ticks > tick_limit) std::abort();
        handheld_step(in, *line);
        count_engine(0);
        pc::clock_step(1);
    });

    try {
        for (const std::uint8_t op : plan) {
            switch (op & 3) {
            case 0: proto_connect(std::uint8_t((op >> 2) | 1)); break;
            case 1: {
                // Lengths up to 315: messages too long for one frame included.
                const std::uint16_t length = std::uint16_t((op >> 2) * 5);
                std::vector<std::uint8_t> message(length ? length : 1, op);
                proto_put(message.data(), length);
                break;
            }
            case 2: {
                // A buffer of exactly the size given, so that a byte past it is caught.
                const std::uint16_t buffer_size = std::uint16_t((op >> 2) * 5);
                std::unique_ptr<std::uint8_t[]> buffer(
                    new std::uint8_t[buffer_size ? buffer_size : 1]);
                const std::uint16_t got = proto_get(buffer.get(), buffer_size);
                if (got > buffer_size) std::abort();
                break;
            }
            default: proto_disconnect(std::uint8_t(0xC0 | (op >> 2))); break;
            }
            count_engine(1u + unsigned(-link_result) % 3u);
            if (proto_state > STATE_AWAIT_ACK) std::abort();
            if (rx_length > frame_max_body) std::abort();
        }
    } catch (const dos::ProgramExit& exit) {
        if (exit.code != 2) std::abort();
    }
    pc::set_idle_routine(nullptr);
    timer_start(0);
    return 0;
}

// Arbitrary bytes on the line into the frame receiver, through the in-process line peer of
// the PC model: every result is one the engine knows, the body stays inside rx_frame, and
// each receive comes back (the link timer ends a frame that never completes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "dumptool/link/frame.h"
#include "dumptool/link/serial.h"
#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/line_peer.h"
#include "platform/pc/ports.h"
#include "tests/common/vector_services.h"

namespace {


void dos_services(pc::CpuRegs& r) { test_common::vector_services(r); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pc::cpu_reset();
    pc::board_reset();
    pc::clock_use_stepped();
    pc::set_vector(0x21, pc::code_token(dos_services));
    std::shared_ptr<pc::LinePeer> peer = pc::attach_peer(0);
    serial_port = nullptr;
    timer_armed = false;
    timer_countdown = 0;
    // Every wait makes one tick; a wait that outlasts any link time-out is a hang.
    unsigned long halts = 0;
    const unsigned long halt_limit = 100000 + 10 * size;
    pc::set_idle_routine([&] {
        if (++halts > halt_limit) std::abort();
        pc::clock_step(1);
    });
    if (serial_setup("9600", 0) != 0) std::abort();

    peer->inject(data, size);
    // Each frame takes at least one byte, so the input is used up within size + 1 frames.
    for (std::size_t frames = 0; frames <= size + 1; ++frames) {
        timer_start(5);
        const int result = frame_receive();
        if (result == frame_timed_out) break;
        if (result < 0 || result > frame_timed_out + 32) std::abort();
        if (rx_length > frame_max_body) std::abort();
        if (frames == size + 1) std::abort();  // more frames than bytes
    }
    timer_start(0);
    serial_close();
    pc::cpu_reset();
    pc::board_reset();
    return 0;
}

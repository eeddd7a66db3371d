// The timer tick: the host clock through host_wait, or steps by hand; the BIOS handler.
#include "platform/pc/clock.h"

#include "platform/pc/board.h"
#include "platform/pc/host_wait.h"
#include "platform/pc/pic.h"
#include "platform/pc/ports.h"

namespace pc {
namespace {

constexpr std::int64_t tick_ns = std::int64_t(1e9 / tick_hz);
// Ticks made up after the program was busy without waiting (about three minutes' worth).
constexpr int max_catch_up = 3600;

bool stepped = false;
WaitId host_wait_id = 0;
std::int64_t next_tick_ns = 0;
std::uint32_t tick_count = 0;
FarPtr bios_token = 0;
std::uint32_t bios_generation = ~0u;

// Time runs on while the program is busy elsewhere: every tick that fell due since the last
// wait is made and taken one after the other, so that the link timer counts real time.
void host_tick() {
    std::int64_t now = monotonic_ns();
    int made = 0;
    while (next_tick_ns <= now && made < max_catch_up) {
        pic::pulse(0);
        cpu_deliver_pending();
        next_tick_ns += tick_ns;
        ++made;
    }
    if (next_tick_ns <= now) next_tick_ns = now + tick_ns;  // stopped for very long
}

void stop_host_clock() {
    if (host_wait_id != 0) remove_wait(host_wait_id);
    host_wait_id = 0;
}

}  // namespace

void clock_use_host() {
    stepped = false;
    board::clock_wire();
}

void clock_use_stepped() {
    stepped = true;
    stop_host_clock();
    board::ensure();
}

bool clock_is_stepped() { return stepped; }

void clock_step(unsigned ticks) {
    board::ensure();
    for (unsigned i = 0; i < ticks; ++i) {
        pic::pulse(0);
        cpu_deliver_pending();
    }
}

std::uint32_t bios_tick_count() { return tick_count; }

FarPtr bios_tick_handler() {
    if (bios_generation != cpu_generation() || !is_code_token(bios_token)) {
        bios_token = code_token([](CpuRegs&) {
            ++tick_count;
            port_out(pic::command_port, pic::eoi);
        });
        bios_generation = cpu_generation();
    }
    return bios_token;
}

namespace board {

void clock_reset() {
    stop_host_clock();
    stepped = false;
    tick_count = 0;
}

void clock_wire() {
    if (get_vector(8) == 0) set_vector(8, bios_tick_handler());
    if (!stepped && host_wait_id == 0) {
        next_tick_ns = monotonic_ns() + tick_ns;
        host_wait_id = add_wait_timer([] { return next_tick_ns; }, host_tick);
    }
}

}  // namespace board
}  // namespace pc

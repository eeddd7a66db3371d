// A PC for the serial driver's tests: the CPU and board at power-on, the stepped clock, an
// in-process peer on both COM ports and a stand-in for the few DOS services the driver and
// console_print use (35h / 25h vectors, 40h writes), so that the tests depend on nothing but
// the PC layer. Each halt of the CPU makes one timer tick and then runs `on_idle`, where a
// test lets its peer answer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "dumptool/link/serial.h"
#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/line_peer.h"
#include "platform/pc/ports.h"
#include "tests/common/vector_services.h"

namespace serial_test {

struct SerialFixture : ::testing::Test {
    std::shared_ptr<pc::LinePeer> com1, com2;
    std::string console;           // bytes written through DOS 40h
    unsigned halts = 0;            // how often the program waited
    unsigned halt_limit = 100000;  // a wait that never ends fails instead of hanging
    std::function<void()> on_idle;

    void SetUp() override {
        pc::cpu_reset();
        pc::board_reset();
        pc::clock_use_stepped();
        pc::set_vector(0x21, pc::code_token([this](pc::CpuRegs& r) { dos(r); }));
        com1 = pc::attach_peer(0);
        com2 = pc::attach_peer(1);
        serial_port = nullptr;
        timer_armed = false;
        timer_countdown = 0;
        pc::set_idle_routine([this] {
            if (++halts > halt_limit) throw std::runtime_error("the program waits for ever");
            pc::clock_step(1);
            if (on_idle) on_idle();
        });
    }

    void TearDown() override {
        pc::cpu_reset();
        pc::board_reset();
    }

    // The vector services and console writes, as DOS gives them.
    void dos(pc::CpuRegs& r) { test_common::vector_services(r, &console); }

    // Opens COM1 at 9600 baud through serial_setup.
    void open_9600(int port = 0) { ASSERT_EQ(serial_setup("9600", port), 0); }
};

}  // namespace serial_test

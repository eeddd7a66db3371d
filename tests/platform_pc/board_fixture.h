// The CPU and the PC board at power-on, with the stepped clock: each test starts from the
// same machine and leaves nothing behind.
#pragma once

#include <gtest/gtest.h>

#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/ports.h"

struct BoardFixture : ::testing::Test {
    void SetUp() override {
        pc::cpu_reset();
        pc::board_reset();
        pc::clock_use_stepped();
    }
    void TearDown() override {
        pc::cpu_reset();
        pc::board_reset();
    }
};

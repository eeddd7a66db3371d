// Keyboard services 07h and 0Bh with scripted keys, and the break vectors.
#include "tests/common/keyboard_calls.h"
#include "platform/dos/dos.h"
#include "tests/common/dos_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using test_common::direct_input;
using test_common::dos_call;
using test_common::input_status;

struct ScriptedKeyboard : ::testing::Test {
    void SetUp() override { dos::machine_start(test_common::machine_config()); }
    void TearDown() override { pc::set_idle_routine(nullptr); }
    void keys(std::initializer_list<std::uint8_t> bytes) {
        dos::scripted_keys().insert(dos::scripted_keys().end(), bytes);
    }
};

TEST_F(ScriptedKeyboard, DirectInputDeliversKeyBytesInOrderExtendedKeysAsZeroAndScanCode) {
    keys({'a', 0, 0x3B, 8});
    EXPECT_EQ(direct_input(), 'a');
    EXPECT_EQ(direct_input(), 0);
    EXPECT_EQ(direct_input(), 0x3B);
    EXPECT_EQ(direct_input(), 8);
}

TEST_F(ScriptedKeyboard, InputStatusReportsWaitingKeyWithoutTakingIt) {
    EXPECT_EQ(input_status(), 0x00);
    keys({'x'});
    EXPECT_EQ(input_status(), 0xFF);
    EXPECT_EQ(input_status(), 0xFF);
    EXPECT_EQ(direct_input(), 'x');
    EXPECT_EQ(input_status(), 0x00);
}

TEST_F(ScriptedKeyboard, DirectInputHaltsUntilTheIdleRoutineSuppliesAKey) {
    int halts = 0;
    pc::set_idle_routine([&] {
        if (++halts == 3) dos::scripted_keys().push_back('k');
    });
    EXPECT_EQ(direct_input(), 'k');
    EXPECT_EQ(halts, 3);
}

TEST_F(ScriptedKeyboard, DirectInputGivesEscWhenNoKeyEverComes) { EXPECT_EQ(direct_input(), 27); }

TEST_F(ScriptedKeyboard, CtrlCWithTheDefaultHandlerEndsTheProgram) {
    keys({3, 'a'});
    try {
        direct_input();
        FAIL() << "Ctrl-C did not end the program";
    } catch (const dos::ProgramExit& e) {
        EXPECT_EQ(e.code, 0);
    }
}

TEST_F(ScriptedKeyboard, CtrlCAtInputStatusReachesInterrupt23h) {
    keys({3});
    EXPECT_THROW(input_status(), dos::ProgramExit);
}

TEST_F(ScriptedKeyboard, CtrlCIsTakenOutWhenTheHandlerReturns) {
    int breaks = 0;
    pc::set_vector(0x23, pc::code_token([&](pc::CpuRegs&) { ++breaks; }));
    keys({3, 'a', 3});
    EXPECT_EQ(direct_input(), 'a');
    EXPECT_EQ(breaks, 1);
    EXPECT_EQ(input_status(), 0x00);
    EXPECT_EQ(breaks, 2);
}

TEST_F(ScriptedKeyboard, ScanCodeThreeAfterExtendedPrefixIsNoCtrlC) {
    int breaks = 0;
    pc::set_vector(0x23, pc::code_token([&](pc::CpuRegs&) { ++breaks; }));
    keys({0, 3});
    EXPECT_EQ(direct_input(), 0);
    EXPECT_EQ(input_status(), 0xFF);
    EXPECT_EQ(direct_input(), 3);
    EXPECT_EQ(breaks, 0);
}

TEST_F(ScriptedKeyboard, DefaultCriticalErrorHandlerFailsTheCall) {
    pc::CpuRegs regs;
    regs.ax = 0x0000;
    pc::cpu_interrupt(0x24, regs);
    EXPECT_EQ(regs.al(), 3);
}

}  // namespace

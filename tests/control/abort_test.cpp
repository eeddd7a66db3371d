// The abort path and the tool's break handlers.
#include "dumptool/control/abort.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "dumptool/control/keys.h"
#include "dumptool/link/proto.h"
#include "dumptool/link/serial.h"
#include "platform/dos/dos.h"
#include "platform/pc/clock.h"
#include "platform/pc/line_peer.h"
#include "platform/pc/ports.h"
#include "tests/common/dos_machine.h"
#include "tests/common/program_exit.h"
#include "tests/common/stepped_link.h"

namespace {

struct AbortPath : ::testing::Test {
    std::shared_ptr<pc::LinePeer> line;
    void SetUp() override {
        dos::machine_start(test_common::machine_config());
        line = test_common::stepped_pc_with_line();
        pc::set_idle_routine([] { pc::clock_step(1); });
        test_common::reset_link_engine();
    }
    void TearDown() override { pc::set_idle_routine(nullptr); }
    static int exit_code_of(const std::function<void()>& f) {
        return test_common::ending_exit_code_of(f);
    }
};

TEST_F(AbortPath, FatalAbortAfterThePortWasClosedPrintsAndEndsWith131) {
    ASSERT_EQ(serial_setup("9600", 0), 0);
    install_break_handlers();
    serial_close();
    line->take_sent();
    EXPECT_EQ(exit_code_of([] { fatal_abort("ESC pressed"); }), 131);
    EXPECT_EQ(dos::console_output(), "ESC pressed\r\n\nFatal error - Aborting\r\n");
    EXPECT_TRUE(line->sent().empty());
}

TEST_F(AbortPath, FatalAbortFormatsItsArguments) {
    ASSERT_EQ(serial_setup("9600", 0), 0);
    EXPECT_EQ(exit_code_of([] { fatal_abort("Unable to create %s file", {"NAME.TPK"}); }), 131);
    EXPECT_EQ(dos::console_output(),
              "Unable to create NAME.TPK file\r\n\nFatal error - Aborting\r\n");
}

TEST_F(AbortPath, AbortStepsCloseThePortAndRestoreTheVectors) {
    const pc::FarPtr ctrl_c = pc::get_vector(0x23);
    const pc::FarPtr critical = pc::get_vector(0x24);
    const pc::FarPtr tick = pc::get_vector(0x08);
    ASSERT_EQ(serial_setup("9600", 0), 0);
    install_break_handlers();
    EXPECT_NE(pc::get_vector(0x23), ctrl_c);
    EXPECT_NE(pc::get_vector(0x24), critical);
    EXPECT_EQ(exit_code_of([] { abort_steps(engine_abort_exit_code); }), 2);
    EXPECT_EQ(dos::console_output(), "\nFatal error - Aborting\r\n");
    EXPECT_EQ(pc::get_vector(0x23), ctrl_c);
    EXPECT_EQ(pc::get_vector(0x24), critical);
    EXPECT_EQ(pc::get_vector(0x08), tick);  // the port's close gave the tick back
    EXPECT_FALSE(line->dtr());
}

TEST_F(AbortPath, BreakHandlersFailCriticalErrorsAndIgnoreCtrlC) {
    install_break_handlers();
    pc::CpuRegs regs;
    pc::cpu_interrupt(0x24, regs);
    EXPECT_EQ(regs.al(), 3);
    // Ctrl-C while a key is read does not end the program.
    dos::scripted_keys().assign({3, 'n'});
    EXPECT_EQ(read_key(), 'n');
    restore_break_handlers();
    dos::scripted_keys().assign({3});
    EXPECT_THROW(read_key(), dos::ProgramExit);  // the default handler is back
}

TEST_F(AbortPath, RestoringTwiceGivesTheSameVectors) {
    const pc::FarPtr ctrl_c = pc::get_vector(0x23);
    const pc::FarPtr critical = pc::get_vector(0x24);
    install_break_handlers();
    restore_break_handlers();
    restore_break_handlers();
    EXPECT_EQ(pc::get_vector(0x23), ctrl_c);
    EXPECT_EQ(pc::get_vector(0x24), critical);
}

}  // namespace

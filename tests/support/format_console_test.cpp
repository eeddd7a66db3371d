// The console entry points: one DOS write to standard output per message, CR LF added by
// console_print only, and the buffer limits of both.
#include <gtest/gtest.h>

#include <string>

#include "platform/dos/dos.h"
#include "tests/common/dos_machine.h"
#include "support/format.h"

namespace {

class ConsolePrint : public ::testing::Test {
protected:
    void SetUp() override {
        dos::machine_start(test_common::machine_config());
        dos::console_output().clear();
    }
    static std::string output() { return dos::console_output(); }
};

TEST_F(ConsolePrint, EmptyFormatWritesAnEmptyLine) {
    console_print("");
    EXPECT_EQ(output(), "\r\n");
}

TEST_F(ConsolePrint, LineFeedInsideTheTextGetsNoCarriageReturn) {
    console_print("\nPack not loaded");
    EXPECT_EQ(output(), "\nPack not loaded\r\n");
}

TEST_F(ConsolePrint, ArgumentsAreExpanded) {
    console_print("Creating file %+ 12s", {"ABCDEF.TPK"});
    console_print("%s - %s\n", {"PAKDUMP", "text"});
    EXPECT_EQ(output(), "Creating file   ABCDEF.TPK\r\nPAKDUMP - text\n\r\n");
}

TEST_F(ConsolePrint, RawProgressLinesOverwriteThemselves) {
    console_print_raw("Loading pack data block %d\r", {arg_word(1)});
    console_print_raw("Loading pack data block %d\r", {arg_word(2)});
    EXPECT_EQ(output(), "Loading pack data block 1\rLoading pack data block 2\r");
}

TEST_F(ConsolePrint, LongTextsAreCutAtTheBufferLimits) {
    const std::string long_text(400, 'x');
    console_print("%s", {long_text.c_str()});
    EXPECT_EQ(output(), std::string(255, 'x') + "\r\n");
    dos::console_output().clear();
    console_print_raw("%s", {long_text.c_str()});
    EXPECT_EQ(output(), std::string(256, 'x'));
    dos::console_output().clear();
    console_write_line(long_text.c_str());
    EXPECT_EQ(output(), std::string(256, 'x') + "\r\n");
}

TEST_F(ConsolePrint, ListFormsTakeTheSameArguments) {
    const FormatArg args[] = {arg_word(255), arg_long(0x10000)};
    console_print_list("%04x %lu", FormatArgs(args));
    console_print_raw_list("%04x %lu", FormatArgs(args));
    EXPECT_EQ(output(), "00FF 65536\r\n00FF 65536");
}

}  // namespace

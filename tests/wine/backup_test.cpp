// The Windows build of the dump tool, run whole under Wine: a backup against the simulator,
// the usage text, a line with nobody on it, and the stand-in that a handheld never gets.
#include "wine_fixture.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <ostream>

namespace {

using wine_e2e::WineRun;

const std::string fatal_tail = "\r\n\nFatal error - Aborting\r\n";

// The files of the Windows host: the image through its file layer, the split files through
// the same, and the line through Wine's COM1.
TEST_F(WineRun, BackupIsSavedAndSplitByteForByte) {
    start_simulator({"--generate", "65536", "--save", (temp.path / "served.tpk").string(),
                     "--expect", (temp.path / "expect").string()});
    start_tool({"MYPACK"});
    ASSERT_TRUE(press_key_until_transfer()) << tool->output() << tool->errors();
    ASSERT_TRUE(answer({"Y", "Y", "Y", "Y"})) << tool->output() << tool->errors();
    EXPECT_EQ(tool->finish(240000), 35) << tool->output() << tool->errors();
    EXPECT_EQ(sim->finish(30000), 0) << sim->errors();

    std::optional<std::string> image = run_file("MYPACK.TPK");
    ASSERT_TRUE(image.has_value()) << tool->output();
    EXPECT_TRUE(*image == *wine_e2e::read_file(temp.path / "served.tpk")) << "the image differs";
    EXPECT_FALSE(run_file("MYPACK.TP$").has_value());

    auto expected = wine_e2e::folder_files(temp.path / "expect");
    ASSERT_FALSE(expected.empty());
    for (const auto& [name, content] : expected) {
        std::optional<std::string> got = run_file(name);
        ASSERT_TRUE(got.has_value()) << name << " was not written";
        EXPECT_TRUE(*got == content) << name << " differs";
    }
    const std::string& out = tool->output();
    EXPECT_NE(out.find("Saves the contents of a pack in the file MYPACK.TPK\n\n\r\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Loading code...\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nPack transferred to file MYPACK.TPK successfully\n\r\n"),
              std::string::npos)
        << out;
}

const std::string banner =
    "\r\nTHE PAKDUMP UTILITY\r\nVersion 3.20 - Tabulon pack backup over the Cordlet link\n\r\n";
const std::string usage =
    "Syntax is: pakdump <file name>[ <baudrate>[ <port>]]\r\n"
    "           <file name>   Name of .TPK file (without extension)\r\n"
    "           <baudrate>    RS232 baudrate (default 9600)\r\n"
    "           <port>        RS232 port on PC, either 1 or 2 (defualt 1)\r\n";

struct UsageCase {
    const char* what;
    std::vector<std::string> args;
    const char* before_usage;  // printed between the banner and the usage text
};
// Printed in the test list as its name, not as raw bytes.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.what; }

struct WineUsage : WineRun, ::testing::WithParamInterface<UsageCase> {};

// The command line comes to the program through Windows' own command line; each way to the
// usage text ends with 240 before the port is opened.
TEST_P(WineUsage, ShowsBannerAndUsageAndEnds240) {
    start_tool(GetParam().args);
    tool->close_input();
    EXPECT_EQ(tool->finish(60000), 240) << tool->errors();
    EXPECT_EQ(tool->output(), banner + GetParam().before_usage + usage);
}

INSTANTIATE_TEST_SUITE_P(
    BadCommandLines, WineUsage,
    ::testing::Values(UsageCase{"NoWord", {}, ""}, UsageCase{"QuestionMarkFirst", {"?"}, ""},
                      UsageCase{"FourWords", {"NAME", "9600", "2", "MORE"}, ""},
                      UsageCase{"RateNotInTheTable", {"NAME", "110"}, "Invalid baud rate\r\n"}),
    [](const ::testing::TestParamInfo<UsageCase>& param_info) { return param_info.param.what; });

// A line with nobody at the other end: a pseudo-terminal that the test holds open. The link
// gives up after its retries, at 9600 baud about a minute.
TEST_F(WineRun, NoHandheldOnTheLineIsNoLink) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    ASSERT_TRUE(wine_e2e::point_com1_at(ptsname(master)));
    start_tool({"NAME"});
    int code = tool->finish(240000);
    close(master);
    EXPECT_EQ(code, 131) << tool->output() << tool->errors();
    EXPECT_NE(tool->output().find("No Link" + fatal_tail), std::string::npos) << tool->output();
    EXPECT_EQ(tool->output().find("Loading code..."), std::string::npos) << tool->output();
    EXPECT_FALSE(run_file("NAME.TPK").has_value());
}

// The stand-in code file goes only to the simulator: a device that answers as a handheld does
// gets no byte of the download.
TEST_F(WineRun, StandInIsNotSentToAHandheld) {
    start_simulator({"--generate", "4096", "--anonymous"});
    start_tool({"REFUSED"});
    tool->close_input();
    EXPECT_EQ(tool->finish(120000), 131) << tool->output() << tool->errors();
    EXPECT_NE(tool->output().find("Stand-in PAKDUMP.BIN not sent" + fatal_tail), std::string::npos)
        << tool->output();
    sim->finish(30000);
    EXPECT_NE(sim->errors().find("waiting for the code length"), std::string::npos)
        << "the download began: " << sim->errors();
    EXPECT_FALSE(run_file("REFUSED.TPK").has_value());
}

}  // namespace

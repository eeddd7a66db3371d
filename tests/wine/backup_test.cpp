// The Windows build of the dump tool, run whole under Wine: backups against the simulator
// (names beyond ASCII, the code file on a PATH folder with a blank, 300 baud at the line's
// pace), the usage text, refused names and start folders, a line with nobody on it, and the
// stand-in that a handheld never gets.
#include "wine_fixture.h"
#include "tests/common/tool_texts.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <ostream>

namespace {

using wine_e2e::WineRun;

const std::string fatal_tail = "\r\n\nFatal error - Aborting\r\n";

// One whole backup under Wine. The name word is typed as a Windows owner types it (it reaches
// the program through Windows' own wide command line); the image takes the name the Linux
// build gives the same word.
struct BackupCase {
    const char* what;
    std::string word;                  // UTF-8
    std::string image;                 // what build/bin/pakdump writes for the word
    std::vector<std::string> serving;  // the simulator's pack and pace
    std::vector<std::string> more;     // the words after the name
    bool split;                        // all four answers Y and the split files compared
    bool code_on_path_with_blank;      // PAKDUMP.BIN only in a PATH folder "Code Files"
};
// Printed in the test list as its name, not as raw bytes.
void PrintTo(const BackupCase& c, std::ostream* os) { *os << c.what; }

struct WineBackup : WineRun, ::testing::WithParamInterface<BackupCase> {};

// The files of the Windows host: the image through its file layer, the split files through
// the same, and the line through Wine's COM1.
TEST_P(WineBackup, IsSavedByteForByteUnderTheLinuxName) {
    const BackupCase& c = GetParam();
    std::map<std::string, std::optional<std::string>> env;
    if (c.code_on_path_with_blank) {
        const std::filesystem::path folder = temp.path / "Code Files";
        std::filesystem::create_directories(folder);
        std::filesystem::rename(run_folder / "PAKDUMP.BIN", folder / "PAKDUMP.BIN");
        // Wine puts WINEPATH in front of the Windows PATH; Z: is the Unix root.
        std::string windows = "Z:" + folder.string();
        for (char& ch : windows)
            if (ch == '/') ch = '\\';
        env["WINEPATH"] = windows;
    }
    std::vector<std::string> serving = c.serving;
    serving.insert(serving.end(), {"--save", (temp.path / "served.tpk").string()});
    if (c.split) serving.insert(serving.end(), {"--expect", (temp.path / "expect").string()});
    start_simulator(serving);
    std::vector<std::string> words = {c.word};
    words.insert(words.end(), c.more.begin(), c.more.end());
    start_tool(words, env);
    ASSERT_TRUE(press_key_until_transfer()) << tool->output() << tool->errors();
    const std::vector<std::string> answers =
        c.split ? std::vector<std::string>{"Y", "Y", "Y", "Y"} : std::vector<std::string>{"N"};
    ASSERT_TRUE(answer(answers)) << tool->output() << tool->errors();
    EXPECT_EQ(tool->finish(240000), 35) << tool->output() << tool->errors();
    EXPECT_EQ(sim->finish(30000), 0) << sim->errors();

    std::optional<std::string> image = run_file(c.image);
    ASSERT_TRUE(image.has_value()) << tool->output();
    EXPECT_TRUE(*image == *wine_e2e::read_file(temp.path / "served.tpk")) << "the image differs";
    std::string receiving = c.image;
    receiving.back() = '$';
    EXPECT_FALSE(run_file(receiving).has_value());
    const std::string& out = tool->output();
    EXPECT_NE(out.find("Saves the contents of a pack in the file " + c.image + "\n\n\r\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Loading code...\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nPack transferred to file " + c.image + " successfully\n\r\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(tool->errors().find("does not drain"), std::string::npos) << tool->errors();
    if (!c.split) return;
    auto expected = wine_e2e::folder_files(temp.path / "expect");
    ASSERT_FALSE(expected.empty());
    for (const auto& [name, content] : expected) {
        std::optional<std::string> got = run_file(name);
        ASSERT_TRUE(got.has_value()) << name << " was not written";
        EXPECT_TRUE(*got == content) << name << " differs";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, WineBackup,
    ::testing::Values(
        BackupCase{
            "WholePackSplit", "MYPACK", "MYPACK.TPK", {"--generate", "65536"}, {}, true, false},
        BackupCase{"UmlautTakesItsPlainCapital",
                   "b\u00e4r",
                   "BAR.TPK",
                   {"--generate", "1500"},
                   {},
                   false,
                   false},
        BackupCase{
            "AccentedLetterAlone", "\u00e9", "E.TPK", {"--generate", "1500"}, {}, false, false},
        BackupCase{"CodeFileInAPathFolderWithABlank",
                   "PATHED",
                   "PATHED.TPK",
                   {"--generate", "1500"},
                   {},
                   false,
                   true},
        BackupCase{"PacedAt300Baud",
                   "SLOW",
                   "SLOW.TPK",
                   {"--generate", "200", "--pace"},
                   {"300"},
                   false,
                   false}),
    [](const ::testing::TestParamInfo<BackupCase>& param_info) { return param_info.param.what; });

const std::string& banner = test_common::pakdump_banner;
const std::string& usage = test_common::pakdump_usage;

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
                      UsageCase{"SlashQuestionMark", {"/?"}, ""},
                      // \u03A9 has no code page 850 form: '?' comes first, as on Linux.
                      UsageCase{"FirstLetterOutsideTheCodePage", {"\u03A9mega"}, ""},
                      UsageCase{"FourWords", {"NAME", "9600", "2", "MORE"}, ""},
                      UsageCase{"RateNotInTheTable", {"NAME", "110"}, "Invalid baud rate\r\n"}),
    [](const ::testing::TestParamInfo<UsageCase>& param_info) { return param_info.param.what; });

// A Windows port's name is a device, not an image name: refused before the port is opened,
// where the file layer once reached the port itself and said "access denied".
TEST_F(WineRun, PortNameAsTheImageNameIsADevice) {
    start_tool({"COM5"});
    tool->close_input();
    EXPECT_EQ(tool->finish(60000), 131) << tool->output() << tool->errors();
    EXPECT_NE(tool->output().find("Cannot create COM5.TPK: COM5 is a device, not a file name" +
                                  fatal_tail),
              std::string::npos)
        << tool->output();
    EXPECT_EQ(tool->errors().find("COM1 on"), std::string::npos) << "the port was opened";
}

// A start folder whose path does not fit MAX_PATH: Wine starts the program in its Windows
// folder instead, and the program says why it will not work there.
TEST_F(WineRun, StartFolderTooLongForWindowsIsRefusedWithTheReason) {
    std::filesystem::path deep = run_folder;
    for (char c : std::string("abcde")) deep /= std::string(60, c);
    std::filesystem::create_directories(deep);
    std::filesystem::copy_file(run_folder / "PAKDUMP.BIN", deep / "PAKDUMP.BIN");
    run_folder = deep;
    start_tool({"DEEP"});
    tool->close_input();
    EXPECT_EQ(tool->finish(60000), 1) << tool->output() << tool->errors();
    EXPECT_NE(tool->errors().find("a folder of Windows itself, where no backup belongs"),
              std::string::npos)
        << tool->errors();
    EXPECT_NE(tool->errors().find("a path too long for Windows"), std::string::npos)
        << tool->errors();
    EXPECT_EQ(tool->output(), "");
    EXPECT_EQ(wine_e2e::folder_files(deep).size(), 1u) << "only the code file";
}

// The session's end (a logoff, a shutdown) during the transfer: a console program that loads
// user32 hears of it only through a top-level window, so pakdump.exe keeps a hidden one.
// Wine's session end (wineboot --end-session) sends it WM_QUERYENDSESSION and WM_ENDSESSION;
// the run ends as a hang-up does (129), the partial NAME.TP$ removed and the earlier image
// kept. Wine creates windows only on a display: an X server of the test's own.
TEST_F(WineRun, SessionEndDuringTheTransferEndsTheRunAsAHangUp) {
    const char* xvfb = "/usr/bin/Xvfb";
    if (!std::filesystem::exists(xvfb)) {
        if (wine_e2e::under_ci()) FAIL() << "under CI the session test needs " << xvfb;
        GTEST_SKIP() << "no " << xvfb << " (scripts/install-deps.sh installs xvfb)";
    }
    e2e::ChildOptions x;
    x.args = {"-displayfd", "1", "-nolisten", "tcp"};
    e2e::Child server(xvfb, x);
    ASSERT_TRUE(server.wait_for("\n", 20000)) << "no X server: " << server.errors();
    const std::string display = ":" + server.output().substr(0, server.output().find('\n'));
    const std::string earlier = "TPK the earlier image";
    { std::ofstream(run_folder / "MYPACK.TPK", std::ios::binary) << earlier; }

    start_simulator({"--generate", "65536", "--pace"});
    start_tool({"MYPACK"}, {{"DISPLAY", display}});
    ASSERT_TRUE(press_key_until_transfer()) << tool->output() << tool->errors();
    ASSERT_TRUE(tool->wait_for("Loading pack data block 3\r", 60000)) << tool->output();
    ASSERT_TRUE(run_file("MYPACK.TP$").has_value()) << "the transfer is under way";
    e2e::ChildOptions o;
    o.args = {"wineboot", "--end-session"};
    o.env = wine_e2e::wine_env();
    o.env["DISPLAY"] = display;
    o.input_file = "/dev/null";
    e2e::Child end_session(PV_WINE64, o);
    EXPECT_EQ(tool->finish(30000), 129) << tool->output() << tool->errors();
    end_session.finish(30000);
    sim->kill_now();
    server.kill_now();

    EXPECT_FALSE(run_file("MYPACK.TP$").has_value()) << "the partial image is left";
    EXPECT_EQ(run_file("MYPACK.TPK"), earlier);
    EXPECT_EQ(tool->output().find("Pack transferred"), std::string::npos) << tool->output();
}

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

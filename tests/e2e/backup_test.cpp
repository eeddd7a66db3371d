// Whole backup runs of the dump tool against the handheld simulator.
#include "backup_fixture.h"

#include <fcntl.h>
#include <stdlib.h>

namespace {

using e2e::BackupRun;
using e2e::folder_files;
using e2e::read_file;

const std::string fatal_tail = "\r\n\nFatal error - Aborting\r\n";

TEST_F(BackupRun, GeneratedPackIsSavedAndSplitByteForByte) {
    start_simulator({"--generate", "65536", "--save", (temp.path / "served.tpk").string(),
                     "--expect", (temp.path / "expect").string()});
    start_tool({"MYPACK"});
    EXPECT_EQ(backup({"Y", "Y", "Y", "Y"}), 35) << tool->output() << tool->errors();
    EXPECT_EQ(simulator_result(), 0) << sim->errors();

    std::optional<std::string> image = run_file("MYPACK.TPK");
    ASSERT_TRUE(image.has_value());
    EXPECT_TRUE(*image == *read_file(temp.path / "served.tpk")) << "the image differs";
    EXPECT_FALSE(run_file("MYPACK.TP$").has_value());

    auto expected = folder_files(temp.path / "expect");
    ASSERT_FALSE(expected.empty());
    for (const auto& [name, content] : expected) {
        std::optional<std::string> got = run_file(name);
        ASSERT_TRUE(got.has_value()) << name << " was not written";
        EXPECT_TRUE(*got == content) << name << " differs";
    }
    const std::string& out = tool->output();
    EXPECT_NE(out.find("Saves the contents of a pack in the file MYPACK.TPK\n\n\r\n"),
              std::string::npos);
    EXPECT_NE(out.find("Loading code...\r\n"), std::string::npos);
    EXPECT_NE(out.find("Loading pack data block 256\r"), std::string::npos);
    EXPECT_NE(out.find("\nPack transferred to file MYPACK.TPK successfully\n\r\n"),
              std::string::npos);
    EXPECT_NE(out.find("\nDeleted records will be indicated by (*)\r\n"), std::string::npos);
}

// The slowest rate, the simulator sending at the line's pace: every link time-out and the
// line's write time-out follow the rate (a download frame is 7.5 s of line at 300 baud).
TEST_F(BackupRun, PacedRunAt300BaudIsSavedByteForByte) {
    start_simulator({"--generate", "200", "--pace", "--save", (temp.path / "served.tpk").string()});
    start_tool({"SLOW", "300"});
    EXPECT_EQ(backup({"N"}), 35) << tool->output() << tool->errors();
    EXPECT_EQ(simulator_result(), 0) << sim->errors();
    std::optional<std::string> image = run_file("SLOW.TPK");
    ASSERT_TRUE(image.has_value()) << tool->output();
    EXPECT_TRUE(*image == *read_file(temp.path / "served.tpk")) << "the image differs";
    EXPECT_EQ(tool->errors().find("does not drain"), std::string::npos) << tool->errors();
}

TEST_F(BackupRun, NoPackInSlotEndsNormallyWithoutAFile) {
    start_simulator({"--status", "246"});
    start_tool({"MYPACK"});
    EXPECT_EQ(backup({}), 35) << tool->output();
    EXPECT_NE(tool->output().find("ERROR - No Pack In Slot C:\r\n\nPack not loaded\r\n"),
              std::string::npos)
        << tool->output();
    EXPECT_EQ(tool->output().find("(Y/N)"), std::string::npos);
    auto files = folder_files(run_folder);
    EXPECT_EQ(files.size(), 1u) << "only the code file stays";
    EXPECT_EQ(simulator_result(), 0) << sim->errors();
}

TEST_F(BackupRun, FailureDuringTheBlocksLeavesAnEarlierImageUnchanged) {
    {
        std::ofstream earlier(run_folder / "MYPACK.TPK", std::ios::binary);
        earlier << "TPK earlier image";
    }
    start_simulator({"--generate", "4000", "--block", "200", "--fail-after", "3"});
    start_tool({"MYPACK"});
    EXPECT_EQ(backup({}), 35) << tool->output();
    EXPECT_NE(tool->output().find("ERROR - Read Error\r\n\r\n\nPack not loaded\r\n"),
              std::string::npos)
        << tool->output();
    EXPECT_EQ(run_file("MYPACK.TPK"), std::optional<std::string>("TPK earlier image"));
    EXPECT_FALSE(run_file("MYPACK.TP$").has_value());
}

TEST_F(BackupRun, LinkLostDuringTheBlocksLeavesNoPartialImage) {
    {
        std::ofstream earlier(run_folder / "MYPACK.TPK", std::ios::binary);
        earlier << "TPK earlier image";
    }
    start_simulator({"--generate", "20000", "--block", "50", "--pace"});
    start_tool({"MYPACK"});
    ASSERT_TRUE(press_key_until_transfer("Loading pack data block 3\r")) << tool->output();
    sim->kill_now();
    // The host reports the line gone: the run ends at once, not after the link's retries.
    EXPECT_EQ(tool->finish(20000), 131) << tool->output();
    const std::string& out = tool->output();
    EXPECT_NE(out.find("Link lost: hung up" + fatal_tail), std::string::npos) << out;
    EXPECT_EQ(run_file("MYPACK.TPK"), std::optional<std::string>("TPK earlier image"));
    EXPECT_FALSE(run_file("MYPACK.TP$").has_value());
}

TEST_F(BackupRun, ImageIsExactOverAFaultyLine) {
    start_simulator({"--generate", "65536", "--faults", "0.01", "--seed", "7", "--save",
                     (temp.path / "served.tpk").string()});
    start_tool({"MYPACK"});
    EXPECT_EQ(backup({"N"}), 35) << tool->output();
    std::optional<std::string> image = run_file("MYPACK.TPK");
    ASSERT_TRUE(image.has_value());
    EXPECT_TRUE(*image == *read_file(temp.path / "served.tpk"));
    EXPECT_EQ(folder_files(run_folder).size(), 2u) << "answer N splits nothing";
}

TEST_F(BackupRun, EscAtAQuestionAborts) {
    start_simulator({"--generate", "2000"});
    start_tool({"MYPACK"});
    EXPECT_EQ(backup({"Y", "\x1b"}), 131) << tool->output();
    EXPECT_NE(tool->output().find("ESC pressed" + fatal_tail), std::string::npos) << tool->output();
    EXPECT_TRUE(run_file("MYPACK.TPK").has_value()) << "the image was complete before the question";
}

TEST_F(BackupRun, OtherKeysAtAQuestionAreIgnoredAndLowerCaseAnswers) {
    start_simulator({"--generate", "2000"});
    start_tool({"MYPACK"});
    EXPECT_EQ(backup({"q1 n"}), 35) << tool->output();
    EXPECT_EQ(folder_files(run_folder).size(), 2u);
}

struct NameCase {
    const char* word;
    const char* file;
};

TEST_F(BackupRun, NameWordIsUpperCasedAndGetsTpkAppended) {
    // An accented letter takes the library's plain capital, and the name shown is the file's.
    const NameCase cases[] = {
        {"name", "NAME.TPK"}, {"name.tpk", "NAME.TPK.TPK"}, {"b\u00e4r", "BAR.TPK"}};
    for (const NameCase& c : cases) {
        start_simulator({"--generate", "1500"});
        start_tool({c.word});
        EXPECT_EQ(backup({"N"}), 35) << tool->output();
        EXPECT_TRUE(run_file(c.file).has_value()) << c.word;
        EXPECT_NE(tool->output().find(std::string("in the file ") + c.file + "\n"),
                  std::string::npos)
            << tool->output();
        EXPECT_NE(tool->output().find(std::string("Pack transferred to file ") + c.file +
                                      " successfully"),
                  std::string::npos)
            << tool->output();
        EXPECT_EQ(folder_files(run_folder).size(), 2u) << c.word << ": the code file and the image";
        std::filesystem::remove(run_folder / c.file);
    }
}

TEST_F(BackupRun, RateAndPortInOneWordSelectCom2) {
    start_simulator({"--generate", "1500"});
    start_tool({"NAME", "4800,2"}, "PAKDUMP_COM2");
    EXPECT_EQ(backup({"N"}), 35) << tool->output();
    EXPECT_TRUE(run_file("NAME.TPK").has_value());
}

TEST_F(BackupRun, OnlyTheFirstCharacterOfThePortWordCounts) {
    struct {
        const char* port;
        const char* variable;
    } cases[] = {{"3", "PAKDUMP_COM2"}, {"12", "PAKDUMP_COM1"}};
    for (const auto& c : cases) {
        start_simulator({"--generate", "1500"});
        start_tool({"NAME", "9600", c.port}, c.variable);
        EXPECT_EQ(backup({"N"}), 35) << c.port << tool->output();
    }
}

TEST_F(BackupRun, CodeFileIsFoundThroughPath) {
    std::filesystem::remove(run_folder / "PAKDUMP.BIN");
    start_simulator({"--generate", "1500"});
    start_tool({"NAME"}, "PAKDUMP_COM1", {{"PATH", "/nonexistent:" + e2e::build_dir() + "/bin"}});
    EXPECT_EQ(backup({"N"}), 35) << tool->output();
}

TEST_F(BackupRun, MissingCodeFileAbortsBeforeThePortOpens) {
    std::filesystem::remove(run_folder / "PAKDUMP.BIN");
    start_simulator({"--generate", "1500"});
    start_tool({"NAME"}, "PAKDUMP_COM1",
               {{"PATH", "/nonexistent"}, {"XDG_DATA_HOME", (temp.path / "data").string()}});
    EXPECT_EQ(tool->finish(60000), 131) << tool->output();
    EXPECT_NE(tool->output().find("Unable to find PAKDUMP.BIN" + fatal_tail), std::string::npos)
        << tool->output();
    EXPECT_EQ(tool->output().find("Loading code..."), std::string::npos) << tool->output();
    EXPECT_EQ(tool->output().find("boot in the CORDLET"), std::string::npos) << tool->output();
    sim->kill_now();
}

// A line with nobody at the other end: a pseudo-terminal that the test holds open.
TEST_F(BackupRun, NoHandheldOnTheLineIsNoLink) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    device = ptsname(master);
    start_tool({"NAME"});
    int code = tool->finish(200000);
    close(master);
    EXPECT_EQ(code, 131) << tool->output();
    EXPECT_NE(tool->output().find("No Link" + fatal_tail), std::string::npos) << tool->output();
    EXPECT_FALSE(run_file("NAME.TPK").has_value());
}

}  // namespace

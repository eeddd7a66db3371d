// The code file seen from outside: where the tool finds it when the current folder and PATH
// do not hold it, a read-only copy, a missing one reported before the port, and the
// simulator's stand-in refused by a device that does not say it is the simulator.
#include "backup_fixture.h"

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

const std::string fatal_tail = "\r\n\nFatal error - Aborting\r\n";

struct CodeFileRun : e2e::BackupRun {
    void SetUp() override {
        BackupRun::SetUp();
        if (IsSkipped()) return;
        fs::remove(run_folder / "PAKDUMP.BIN");  // the run folder starts empty
    }
    void put_code_file(const fs::path& folder) const {
        fs::create_directories(folder);
        fs::copy_file(e2e::code_file_path(), folder / "PAKDUMP.BIN");
    }
};

TEST_F(CodeFileRun, FoundInTheUsersFolderForTheMakersFiles) {
    const struct {
        const char* what;
        std::map<std::string, std::optional<std::string>> env;
        fs::path folder;
    } cases[] = {
        {"XDG_DATA_HOME",
         {{"XDG_DATA_HOME", (temp.path / "data").string()},
          {"HOME", (temp.path / "home").string()}},
         temp.path / "data" / "packvault"},
        {"HOME/.local/share by default",
         {{"XDG_DATA_HOME", std::nullopt}, {"HOME", (temp.path / "h\xC3\xB6me").string()}},
         temp.path / "h\xC3\xB6me" / ".local" / "share" / "packvault"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put_code_file(c.folder);
        auto env = c.env;
        env["PATH"] = "/nonexistent:/usr/bin:/bin";
        start_simulator({"--generate", "1500"});
        start_tool({"NAME"}, "PAKDUMP_COM1", env);
        EXPECT_EQ(backup({"N"}), 35) << tool->output();
        EXPECT_EQ(simulator_result(), 0) << sim->errors();
        EXPECT_TRUE(run_file("NAME.TPK").has_value());
        EXPECT_FALSE(run_file("PAKDUMP.BIN").has_value());
        fs::remove_all(c.folder);
        fs::remove(run_folder / "NAME.TPK");
    }
}

TEST_F(CodeFileRun, FoundInTheSharedFolderBesideTheProgram) {
    // An installed layout of its own: <prefix>/bin/pakdump, <prefix>/share/packvault/.
    const fs::path prefix = temp.path / "prefix";
    fs::create_directories(prefix / "bin");
    fs::copy_file(e2e::pakdump_path(), prefix / "bin" / "pakdump");
    put_code_file(prefix / "share" / "packvault");
    start_simulator({"--generate", "1500"});
    e2e::ChildOptions o;
    o.args = {"NAME"};
    o.cwd = run_folder.string();
    o.env = {{"PAKDUMP_COM1", device},
             {"PATH", "/usr/bin:/bin"},
             {"XDG_DATA_HOME", std::nullopt},
             {"HOME", (temp.path / "empty-home").string()}};
    tool = std::make_unique<e2e::Child>((prefix / "bin" / "pakdump").string(), o);
    EXPECT_EQ(backup({"N"}), 35) << tool->output();
    EXPECT_TRUE(run_file("NAME.TPK").has_value());
}

TEST_F(CodeFileRun, ReadOnlyCodeFileIsUsed) {
    put_code_file(run_folder);
    ASSERT_EQ(::chmod((run_folder / "PAKDUMP.BIN").c_str(), 0444), 0);
    start_simulator({"--generate", "1500"});
    start_tool({"NAME"});
    EXPECT_EQ(backup({"N"}), 35) << tool->output();
    EXPECT_EQ(simulator_result(), 0) << sim->errors();
}

TEST_F(CodeFileRun, MissingFileIsReportedBeforeThePortIsOpened) {
    // A port device that cannot be opened: had the tool opened the port first, it would say
    // so on stderr and end with No Link.
    device = "/nonexistent/ttyUSB9";
    const fs::path user = temp.path / "data" / "packvault";
    start_tool({"NAME"}, "PAKDUMP_COM1",
               {{"PATH", "/nonexistent"}, {"XDG_DATA_HOME", (temp.path / "data").string()}});
    EXPECT_EQ(tool->finish(60000), 131) << tool->output();
    EXPECT_NE(
        tool->output().find("Looked for PAKDUMP.BIN in the current folder, along PATH,\r\nin " +
                            user.string() + "/ and in "),
        std::string::npos)
        << tool->output();
    EXPECT_NE(tool->output().find("Copy the maker's PAKDUMP.BIN (from its developer pack) into " +
                                  user.string() + "/\r\nUnable to find PAKDUMP.BIN" + fatal_tail),
              std::string::npos)
        << tool->output();
    EXPECT_EQ(tool->output().find("boot in the CORDLET"), std::string::npos) << tool->output();
    EXPECT_EQ(tool->output().find("No Link"), std::string::npos) << tool->output();
    EXPECT_EQ(tool->errors(), "");
}

TEST_F(CodeFileRun, StandInIsRefusedByADeviceThatIsNotTheSimulator) {
    // The simulator replying as a handheld does: a pseudo-terminal with a handheld of the
    // test's own behind it. The stand-in, wherever it is found, never goes onto the line.
    const struct {
        const char* what;
        fs::path folder;
        std::map<std::string, std::optional<std::string>> env;
        std::string place;
    } cases[] = {
        {"in the current folder", run_folder, {}, "in the current folder"},
        {"in the user's folder",
         temp.path / "data" / "packvault",
         {{"XDG_DATA_HOME", (temp.path / "data").string()}, {"PATH", "/nonexistent"}},
         (temp.path / "data" / "packvault").string() + "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put_code_file(c.folder);
        start_simulator({"--generate", "1500", "--anonymous"});
        start_tool({"NAME"}, "PAKDUMP_COM1", c.env);
        EXPECT_EQ(tool->finish(60000), 131) << tool->output();
        EXPECT_NE(tool->output().find(
                      "This PAKDUMP.BIN (" + c.place +
                      ") is the simulator's stand-in, not the handheld's dump code:\r\n"
                      "it goes only to tabulon-sim, and the device on the line is not it."),
                  std::string::npos)
            << tool->output();
        EXPECT_NE(tool->output().find("Stand-in PAKDUMP.BIN not sent" + fatal_tail),
                  std::string::npos)
            << tool->output();
        // The handheld's side never got the code length: no byte of the download came.
        EXPECT_EQ(simulator_result(), 1);
        EXPECT_NE(sim->errors().find("(boot service: waiting for the code length)"),
                  std::string::npos)
            << sim->errors();
        EXPECT_FALSE(run_file("NAME.TPK").has_value());
        fs::remove(c.folder / "PAKDUMP.BIN");
    }
}

TEST_F(CodeFileRun, StandInGoesToTheSimulatorThatSaysWhoItIs) {
    put_code_file(run_folder);
    start_simulator({"--generate", "1500"});
    start_tool({"NAME"});
    EXPECT_EQ(backup({"N"}), 35) << tool->output();
    EXPECT_EQ(simulator_result(), 0) << sim->errors();
}

}  // namespace

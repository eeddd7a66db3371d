// Backup runs whose image cannot be written as asked: a disk that fills up during the
// transfer, an earlier image that the new one may not replace, and image names that DOS
// cannot create as a file. The earlier image never suffers and no partial file stays.
//
// Runs that need a real small or read-only file system mount one in a mount namespace of
// their own (unshare -m, as root), so nothing is left mounted behind the test; where that is
// not allowed they skip.
#include "backup_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

using e2e::BackupRun;
using e2e::folder_files;
using e2e::read_file;

const std::string fatal_tail = "\r\n\nFatal error - Aborting\r\n";
const std::string earlier_image = "TPK earlier image";

struct TransferFaults : BackupRun {
    // True when this process may mount a file system in a namespace of its own.
    bool can_mount() const {
        const std::filesystem::path probe = temp.path / "probe";
        std::filesystem::create_directories(probe);
        const std::string command = "unshare -m sh -c 'mount -t tmpfs -o size=4k tmpfs " +
                                    probe.string() + "' >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }

    // Starts the tool through `script`, run by sh in a mount namespace of its own; the script
    // finds the tool in $PAKDUMP, the run folder in $RUN and a folder for its findings in
    // $OUT. The code file comes from PATH.
    void start_in_namespace(const std::string& script) {
        e2e::ChildOptions o;
        o.args = {"-m", "sh", "-c", script};
        o.cwd = temp.path.string();
        o.env["PAKDUMP"] = e2e::pakdump_path();
        o.env["RUN"] = run_folder.string();
        o.env["OUT"] = temp.path.string();
        o.env["PATH"] = e2e::build_dir() + "/bin:/usr/sbin:/usr/bin:/sbin:/bin";
        o.env["PAKDUMP_COM1"] = device;
        tool = std::make_unique<e2e::Child>("/usr/bin/unshare", o);
    }

    void put_earlier_image(const std::filesystem::path& where) const {
        std::ofstream(where / "MYPACK.TPK", std::ios::binary) << earlier_image;
    }

    // What a run whose disk filled up must show.
    void expect_full_disk_outcome(int code, const std::string& out) const {
        EXPECT_EQ(code, 131) << out;
        EXPECT_NE(out.find("Loading pack data block"), std::string::npos) << out;
        EXPECT_NE(out.find("\r\nUnable to write MYPACK.TPK: no space left on device" + fatal_tail),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("successfully"), std::string::npos) << out;
        EXPECT_EQ(out.find("(Y/N)"), std::string::npos) << out;
    }
};

TEST_F(TransferFaults, DiskFillingUpOnASmallFileSystemEndsTheRunAndKeepsTheEarlierImage) {
    if (!can_mount()) GTEST_SKIP() << "no mount namespace here";
    start_simulator({"--generate", "200000"});
    std::ofstream(temp.path / "earlier.tpk", std::ios::binary) << earlier_image;
    start_in_namespace(
        "mount -t tmpfs -o size=64k tmpfs \"$RUN\" || exit 99\n"
        "cp \"$OUT/earlier.tpk\" \"$RUN/MYPACK.TPK\" && cd \"$RUN\" || exit 98\n"
        "\"$PAKDUMP\" MYPACK; rc=$?\n"
        "ls -A \"$RUN\" > \"$OUT/listing\"; cp \"$RUN/MYPACK.TPK\" \"$OUT/after.tpk\"\n"
        "exit $rc\n");
    ASSERT_TRUE(press_key_until_transfer()) << tool->output() << tool->errors();
    const int code = tool->finish(120000);
    expect_full_disk_outcome(code, tool->output());
    EXPECT_EQ(read_file(temp.path / "listing"), std::optional<std::string>("MYPACK.TPK\n"))
        << "no partial file stays";
    EXPECT_EQ(read_file(temp.path / "after.tpk"), std::optional<std::string>(earlier_image));
}

TEST_F(TransferFaults, DiskFillingUpAsTheDosLayerCountsItEndsTheRunAndKeepsTheEarlierImage) {
    start_simulator({"--generate", "20000"});
    put_earlier_image(run_folder);
    start_tool({"MYPACK"}, "PAKDUMP_COM1", {{"PAKDUMP_DOS_DISK_FREE", "3000"}});
    ASSERT_TRUE(press_key_until_transfer()) << tool->output();
    const int code = tool->finish(90000);
    expect_full_disk_outcome(code, tool->output());
    EXPECT_EQ(run_file("MYPACK.TPK"), std::optional<std::string>(earlier_image));
    EXPECT_FALSE(run_file("MYPACK.TP$").has_value()) << "no partial file stays";
}

TEST_F(TransferFaults, EarlierImageThatMayNotBeReplacedStaysAndTheNewOneIsLeftBesideIt) {
    start_simulator({"--generate", "3000", "--save", (temp.path / "served.tpk").string()});
    put_earlier_image(run_folder);
    std::filesystem::permissions(run_folder / "MYPACK.TPK", std::filesystem::perms::owner_read |
                                                                std::filesystem::perms::group_read);
    start_tool({"MYPACK"});
    ASSERT_TRUE(press_key_until_transfer()) << tool->output();
    const int code = tool->finish(90000);
    const std::string& out = tool->output();
    EXPECT_EQ(code, 131) << out;
    EXPECT_NE(out.find("\r\nUnable to store the pack as MYPACK.TPK: access denied\r\n"
                       "Pack left in file MYPACK.TP$" +
                       fatal_tail),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("successfully"), std::string::npos) << out;
    EXPECT_EQ(run_file("MYPACK.TPK"), std::optional<std::string>(earlier_image));
    const std::optional<std::string> kept = run_file("MYPACK.TP$");
    ASSERT_TRUE(kept.has_value()) << "the exit list must not remove the complete image";
    EXPECT_TRUE(*kept == *read_file(temp.path / "served.tpk")) << "the image left aside differs";
    EXPECT_EQ(simulator_result(), 0) << sim->errors();
}

// ---- Names DOS cannot create as a file ------------------------------------------------------

struct NameCase {
    const char* what;
    const char* word;
    const char* folder;  // a folder made in the run folder beforehand, or null
    const char* message;
};
// Printed in the test list as its name, not as raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.what; }

class RefusedName : public TransferFaults, public ::testing::WithParamInterface<NameCase> {};

// The port names nothing: a run that got as far as the line would end in "No Link".
TEST_P(RefusedName, IsReportedBeforeThePortIsOpenedAndCreatesNothing) {
    const NameCase& c = GetParam();
    if (c.folder != nullptr) std::filesystem::create_directory(run_folder / c.folder);
    const auto before = folder_files(run_folder);
    device = "/nonexistent/pakdump-line";
    start_tool({c.word});
    EXPECT_EQ(tool->finish(30000), 131) << tool->output();
    const std::string& out = tool->output();
    EXPECT_NE(out.find(std::string("\n\r\n") + c.message + fatal_tail), std::string::npos) << out;
    EXPECT_EQ(out.find("No Link"), std::string::npos) << out;
    EXPECT_EQ(out.find("Saves the contents"), std::string::npos) << out;
    EXPECT_EQ(folder_files(run_folder), before) << "nothing is created";
    if (c.folder != nullptr) {
        EXPECT_TRUE(std::filesystem::is_directory(run_folder / c.folder));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Words, RefusedName,
    ::testing::Values(
        NameCase{"Nul", "NUL", nullptr, "Cannot create NUL.TPK: NUL is a device, not a file name"},
        NameCase{"LowerCaseCon", "con", nullptr,
                 "Cannot create CON.TPK: CON is a device, not a file name"},
        NameCase{"MixedCaseAux", "Aux", nullptr,
                 "Cannot create AUX.TPK: AUX is a device, not a file name"},
        NameCase{"Lpt2", "lpt2", nullptr,
                 "Cannot create LPT2.TPK: LPT2 is a device, not a file name"},
        NameCase{"FolderOfTheImageName", "MYPACK", "MYPACK.TPK",
                 "Cannot create MYPACK.TPK: the folder MYPACK.TPK is in the way"},
        NameCase{"NineCharacters", "mypackage", nullptr,
                 "Cannot create MYPACKAGE.TPK: the name has more than 8 characters before .TPK"}),
    [](const ::testing::TestParamInfo<NameCase>& param_info) {
        return std::string(param_info.param.what);
    });

TEST_F(TransferFaults, FolderThatCannotBeWrittenIsReportedBeforeThePort) {
    device = "/nonexistent/pakdump-line";
    std::string reason;
    if (::geteuid() == 0) {
        // Root writes anywhere: only a read-only mount refuses it.
        if (!can_mount()) GTEST_SKIP() << "no mount namespace here";
        start_in_namespace(
            "mount --bind \"$RUN\" \"$RUN\" && mount -o remount,bind,ro \"$RUN\" || exit 99\n"
            "cd \"$RUN\" || exit 98\n"
            "\"$PAKDUMP\" MYPACK; rc=$?\n"
            "ls -A \"$RUN\" > \"$OUT/listing\"\n"
            "exit $rc\n");
        reason = "disk write-protected";
    } else {
        std::filesystem::permissions(
            run_folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        start_tool({"MYPACK"});
        reason = "access denied";
    }
    const int code = tool->finish(30000);
    std::filesystem::permissions(run_folder, std::filesystem::perms::owner_all);
    const std::string& out = tool->output();
    EXPECT_EQ(code, 131) << out << tool->errors();
    EXPECT_NE(out.find("Cannot create MYPACK.TPK: " + reason + fatal_tail), std::string::npos)
        << out;
    EXPECT_EQ(out.find("No Link"), std::string::npos) << out;
    auto files = folder_files(run_folder);
    EXPECT_EQ(files.size(), 1u) << "only the code file is there";
    if (::geteuid() == 0) {
        EXPECT_EQ(read_file(temp.path / "listing"), std::optional<std::string>("PAKDUMP.BIN\n"));
    }
}

}  // namespace

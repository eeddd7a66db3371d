// The shared restore over a host of the test's own: files in memory, Windows' separators, a
// scripted run of PAKBURN. Built for both hosts.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "frontend/restore_core.h"
#include "platform/win/codes.h"

namespace {

using frontend::restore::HostError;
using frontend::restore::RestoreStart;
using frontend::restore::RunOutcome;

struct Shown {
    std::string text;
    int buttons;
    std::string title;
};

class MemoryHost : public frontend::restore::RestoreHost {
public:
    std::string Join(const std::string& folder, const std::string& name) const override {
        return folder + '\\' + name;
    }
    std::string FolderOf(const std::string& path) const override {
        return path.substr(0, path.rfind('\\'));
    }
    std::string FileNameOf(const std::string& path) const override {
        return path.substr(path.rfind('\\') + 1);
    }
    std::string MakeStaging() override {
        if (refuseStaging) throw HostError(win::rt_error::PermissionDenied, "Access is denied.");
        return "T:\\Temp\\Packvault-1";
    }
    void RemoveStaging(const std::string& staging) override { removals.push_back(staging); }
    RunOutcome Launch(const std::string& atWork, const std::string& commandLine,
                      const frontend::backup::Verdict& verdict) override {
        if (startFails) throw HostError(win::rt_error::FileNotFound, "File not found");
        atWorkText = atWork;
        launched.push_back(commandLine);
        windowLines.push_back(verdict(run));
        return run;
    }
    int MsgBox(const std::string& text, int buttons, const std::string& title) override {
        shown.push_back({text, buttons, title});
        return win::vbOK;
    }
    bool FileExists(const std::string& path) override { return files.count(path) != 0; }
    std::string DescriptionFile(const std::string& image) override {
        return image.substr(0, image.rfind('.')) + ".txt";
    }
    std::optional<std::string> ReadText(const std::string& path) override { return files.at(path); }
    std::vector<std::string> MissingMakerFiles() override { return missing; }
    std::string MissingMakerFilesText(const std::vector<std::string>& names) override {
        return "missing " + names.front();
    }
    std::string RunnerProblem() override { return runnerProblem; }
    frontend::restore::ImageHeader ReadHeader(const std::string& image) override {
        const auto found = files.find(image);
        if (found == files.end() || unreadable)
            throw HostError(win::rt_error::FileNotFound, "gone");
        return {found->second.substr(0, 6), static_cast<std::int64_t>(found->second.size())};
    }
    std::string ShortBase(const std::string&) override { return "MYFIRS~1"; }
    void StagePakburn(const std::string& staging, const std::string& image,
                      const std::string& shortBase) override {
        staged = {staging, image, shortBase};
    }

    std::map<std::string, std::string> files{
        {kImage, std::string("TPK\0\0\x02", 6) + "ok\xFF\xFF"}};
    static constexpr const char* kImage = "C:\\Packs\\My first pack.tpk";
    std::vector<std::string> missing;
    std::string runnerProblem;
    RunOutcome run{0, {}, 0.0001};
    bool startFails = false;
    bool refuseStaging = false;
    bool unreadable = false;
    std::vector<std::string> launched;
    std::vector<std::string> windowLines;
    std::vector<std::string> removals;
    std::vector<std::string> staged;
    std::vector<Shown> shown;
    std::string atWorkText;
};

constexpr int kErrorBox = win::vbOKOnly | win::vbCritical;

TEST(SharedRestore, AGoodRunIsToldNamingTheImage) {
    MemoryHost host;
    const auto result = frontend::restore::RestoreImage(host, MemoryHost::kImage, false);
    EXPECT_FALSE(result.removeFirstEntry);
    EXPECT_EQ(host.launched, std::vector<std::string>{"PAKBURN.EXE MYFIRS~1"});
    EXPECT_EQ(host.atWorkText, "Packrevive has launched PAKBURN.");
    EXPECT_EQ(host.staged,
              (std::vector<std::string>{"T:\\Temp\\Packvault-1", MemoryHost::kImage, "MYFIRS~1"}));
    EXPECT_EQ(host.windowLines, std::vector<std::string>{""});
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0].text,
              "The pack image\nC:\\Packs\\My first pack.tpk\nwas handed to PAKBURN and it ended "
              "without an error.");
    EXPECT_EQ(host.shown[0].buttons, win::vbOKOnly | win::vbInformation);
    EXPECT_EQ(host.shown[0].title, "Packrevive");
    EXPECT_EQ(host.removals, std::vector<std::string>{"T:\\Temp\\Packvault-1"});
}

TEST(SharedRestore, Com2GoesOnTheCommandLine) {
    MemoryHost host;
    frontend::restore::RestoreImage(host, MemoryHost::kImage, true);
    EXPECT_EQ(host.launched, std::vector<std::string>{"PAKBURN.EXE MYFIRS~1 9600 2"});
}

// Every way a restore stops before PAKBURN runs: one error box, nothing started.
struct Stop {
    const char* what;
    std::vector<std::string> missing;
    std::string runnerProblem;
    std::string image;  // the file's bytes; empty: as the host has it
    bool unreadable;
    bool refuseStaging;
    std::string message;
    bool removeFirstEntry;
};
void PrintTo(const Stop& c, std::ostream* os) { *os << c.what; }

class SharedRestoreStop : public ::testing::TestWithParam<Stop> {};

TEST_P(SharedRestoreStop, SaysWhyAndStartsNothing) {
    const Stop& c = GetParam();
    MemoryHost host;
    host.missing = c.missing;
    host.runnerProblem = c.runnerProblem;
    if (!c.image.empty()) host.files[MemoryHost::kImage] = c.image;
    host.unreadable = c.unreadable;
    host.refuseStaging = c.refuseStaging;
    const auto result = frontend::restore::RestoreImage(host, MemoryHost::kImage, false);
    EXPECT_EQ(result.removeFirstEntry, c.removeFirstEntry);
    EXPECT_TRUE(host.launched.empty());
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0].text, c.message);
    EXPECT_EQ(host.shown[0].buttons, kErrorBox);
    EXPECT_EQ(host.shown[0].title, "Packrevive error");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedRestoreStop,
    ::testing::Values(
        Stop{"maker_files", {"PAKBURN.BIN"}, "", "", false, false, "missing PAKBURN.BIN", false},
        Stop{"no_dos_box",
             {},
             "Restores need DOSBox.",
             "",
             false,
             false,
             "Restores need DOSBox.",
             false},
        Stop{"unreadable",
             {},
             "",
             "",
             true,
             false,
             "C:\\Packs\\My first pack.tpk\ncould not be opened!",
             false},
        Stop{"not_an_image",
             {},
             "",
             std::string("TPX\0\0\x01x\xFF\xFF", 9),
             false,
             false,
             "C:\\Packs\\My first pack.tpk\nis not a valid TPK file!",
             true},
        Stop{"too_short",
             {},
             "",
             std::string("TPK\0\0\x09", 6) + "ab",
             false,
             false,
             "C:\\Packs\\My first pack.tpk\nis not a valid TPK file!",
             true},
        Stop{"staging", {}, "", "", false, true, "Could not create temporary files!", false}),
    [](const auto& p) { return std::string(p.param.what); });

TEST(SharedRestore, StartFailureNamesTheCommandLine) {
    MemoryHost host;
    host.startFails = true;
    frontend::restore::RestoreImage(host, MemoryHost::kImage, false);
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0].text, "Packrevive couldn't execute\nPAKBURN.EXE MYFIRS~1");
    EXPECT_EQ(host.removals, std::vector<std::string>{"T:\\Temp\\Packvault-1"});
}

// The exit code and the run time decide; a failed run's window is held with a line.
struct Burn {
    const char* what;
    std::uint32_t exitCode;
    double seconds;
    std::string message;  // empty: the good run's message
};
void PrintTo(const Burn& c, std::ostream* os) { *os << c.what; }

class SharedRestoreBurn : public ::testing::TestWithParam<Burn> {};

TEST_P(SharedRestoreBurn, IsJudgedByItsExitCodeAndTime) {
    const Burn& c = GetParam();
    MemoryHost host;
    host.run = {c.exitCode, {}, c.seconds / 86400.0};
    frontend::restore::RestoreImage(host, MemoryHost::kImage, false);
    ASSERT_EQ(host.shown.size(), 1u);
    ASSERT_EQ(host.windowLines.size(), 1u);
    if (c.message.empty()) {
        EXPECT_EQ(host.shown[0].title, "Packrevive");
        EXPECT_EQ(host.windowLines[0], "");
    } else {
        EXPECT_EQ(host.shown[0].text, c.message);
        EXPECT_EQ(host.shown[0].title, "Packrevive error");
        EXPECT_NE(host.windowLines[0], "");
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, SharedRestoreBurn,
                         ::testing::Values(Burn{"ok", 0, 5, ""}, Burn{"code35", 35, 5, ""},
                                           Burn{"code36", 36, 5, "PAKBURN returned error 36"},
                                           Burn{"code254", 254, 5, "PAKBURN returned error 254"},
                                           Burn{"code255", 255, 5, ""},
                                           Burn{"code122_early", 122, 30,
                                                "PAKBURN returned error 122"},
                                           Burn{"code122_timed_out", 122, 90,
                                                "PAKBURN timeout, no link was established!"}),
                         [](const auto& p) { return std::string(p.param.what); });

TEST(SharedRestore, StartLeadsToTheDescriptionOrTheRestoreOrAwayFromAMissingImage) {
    MemoryHost host;
    EXPECT_EQ(frontend::restore::StartRestore(host, MemoryHost::kImage).next,
              RestoreStart::Next::Restore);
    host.files["C:\\Packs\\My first pack.txt"] = "Addresses, 1999";
    const RestoreStart described = frontend::restore::StartRestore(host, MemoryHost::kImage);
    EXPECT_EQ(described.next, RestoreStart::Next::ShowDescription);
    EXPECT_EQ(described.description, "Addresses, 1999");
    EXPECT_TRUE(host.shown.empty());
    EXPECT_EQ(frontend::restore::StartRestore(host, "C:\\Packs\\gone.tpk").next,
              RestoreStart::Next::Removed);
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0].text, "C:\\Packs\\gone.tpk\ncould not be found!");
}

}  // namespace

// The shared backup over a host of the test's own: files in memory, Windows' separators, a
// scripted run. Built for both hosts, so the Windows build runs the same backup under Wine.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "frontend/backup_core.h"
#include "platform/win/codes.h"

namespace {

using frontend::backup::BackupHost;
using frontend::backup::HostError;
using frontend::backup::RunOutcome;
using frontend::backup::Verdict;

// A pack image file: magic, the three length bytes, `data` and the trailer.
std::string Image(const std::string& data) {
    std::string bytes = "TPK";
    bytes += '\0';
    bytes += '\0';
    bytes += static_cast<char>(data.size());
    return bytes + data + "\xFF\xFF";
}

struct Shown {
    std::string text;
    int buttons;
    std::string title;
};

// Paths as Windows writes them ('\'); folders are names in a set, files a map of contents.
class MemoryHost : public BackupHost {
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
    std::string NameProblem(const std::string& fileName) const override {
        return fileName.find(':') == std::string::npos ? "" : "\":\" is not allowed in a name";
    }
    bool Exists(const std::string& path) override {
        return files.count(path) != 0 || folders.count(path) != 0;
    }
    bool FolderExists(const std::string& path) override { return folders.count(path) != 0; }
    void CreateNew(const std::string& path) override {
        Check(path);
        if (Exists(path)) throw HostError(win::rt_error::FileAlreadyExists, "File exists");
        files[path] = "";
    }
    void ReplaceWithCopy(const std::string& source, const std::string& destination) override {
        Check(destination);
        if (refuseReplace) throw HostError(win::rt_error::PermissionDenied, "Access is denied.");
        files[destination] = files.at(source);
    }
    void CopyToNew(const std::string& source, const std::string& destination) override {
        Check(destination);
        if (Exists(destination)) throw HostError(win::rt_error::FileAlreadyExists, "File exists");
        if (copiesLeft-- <= 0)
            throw HostError(win::rt_error::PathFileAccessError, "The disk is full.");
        files[destination] = files.at(source);
    }
    void MoveToNew(const std::string& source, const std::string& destination) override {
        if (refuseMove) throw HostError(win::rt_error::PathFileAccessError, "Cannot move.");
        if (Exists(destination)) throw HostError(win::rt_error::FileAlreadyExists, "File exists");
        files[destination] = files.at(source);
        files.erase(source);
    }
    void Remove(const std::string& path) override { files.erase(path); }
    std::string CreateFreeFolder(const std::string& parent, const std::string& name) override {
        std::string path = Join(parent, name);
        for (int n = 2; Exists(path); ++n)
            path = Join(parent, name + " (" + std::to_string(n) + ")");
        folders.insert(path);
        return path;
    }
    std::optional<std::string> ReadWhole(const std::string& path) override {
        const auto found = files.find(path);
        if (found == files.end()) return std::nullopt;
        return found->second;
    }
    std::vector<std::string> FileNames(const std::string& folder) override {
        std::vector<std::string> names;
        for (const auto& [path, bytes] : files) {
            if (FolderOf(path) == folder) names.push_back(FileNameOf(path));
        }
        return names;
    }
    std::string MakeStaging() override {
        if (refuseStaging) throw HostError(win::rt_error::PermissionDenied, "Access is denied.");
        staging = "T:\\Temp\\Packvault-1";
        folders.insert(staging);
        return staging;
    }
    void NotePlaceholder(const std::string&, const std::string& path) override {
        notedPlaceholder = path;
    }
    void StageTool(const std::string& folder, const std::string& codeFile) override {
        files[Join(folder, "PAKDUMP.EXE")] = "tool";
        files[Join(folder, "PAKDUMP.BIN")] = files.at(codeFile);
    }
    void RemoveStaging(const std::string& folder) override {
        removals.push_back(folder);
        for (auto it = files.begin(); it != files.end();)
            it = FolderOf(it->first) == folder ? files.erase(it) : std::next(it);
        folders.erase(folder);
    }
    void KeepStaging(const std::string& folder) override { kept.push_back(folder); }
    std::string PortProblem(bool) override { return portProblem; }
    std::string CodeFile(bool) override { return files.count(kCode) ? kCode : ""; }
    std::string MissingCodeFileText() override { return "no code file"; }
    std::string DocumentsFolder() override { return documents; }
    RunOutcome Launch(const std::string& atWork, const std::string& commandLine,
                      const Verdict& verdict) override {
        if (startFails) throw HostError(win::rt_error::FileNotFound, "not found");
        launched.push_back(commandLine);
        atWorkText = atWork;
        const std::string base = commandLine.substr(commandLine.find(' ') + 1, 8);
        if (image) files[Join(staging, base.substr(0, base.find(' ')) + ".TPK")] = *image;
        for (const auto& [name, bytes] : split) files[Join(staging, name)] = bytes;
        verdicts.push_back(verdict(run));
        return run;
    }
    int MsgBox(const std::string& text, int buttons, const std::string& title) override {
        shown.push_back({text, buttons, title});
        return answer;
    }
    std::string Grouped(std::int64_t count) override { return "#" + std::to_string(count); }

    void Check(const std::string& path) const {
        if (folders.count(FolderOf(path)) == 0)
            throw HostError(win::rt_error::PathNotFound,
                            "The system cannot find the path specified.");
    }

    static constexpr const char* kCode = "C:\\Users\\me\\AppData\\Local\\packvault\\PAKDUMP.BIN";
    std::map<std::string, std::string> files{{kCode, "code file"}};
    std::set<std::string> folders{"C:\\Packs", "C:\\Users\\me\\Documents", "T:\\Temp"};
    std::string documents = "C:\\Users\\me\\Documents";
    std::string staging;
    std::string portProblem;
    std::optional<std::string> image = Image("pack");
    std::vector<std::pair<std::string, std::string>> split;
    RunOutcome run{35, {"Pack saved as MYFIRS~1.TPK"}};
    bool startFails = false;
    bool refuseReplace = false;
    bool refuseMove = false;
    bool refuseStaging = false;
    int copiesLeft = 100;
    int answer = win::vbOK;
    std::vector<std::string> launched;
    std::vector<std::string> verdicts;
    std::vector<std::string> removals;
    std::vector<std::string> kept;
    std::vector<Shown> shown;
    std::string atWorkText;
    std::string notedPlaceholder;
};

constexpr int kErrorBox = win::vbOKOnly | win::vbCritical;
constexpr int kInfoBox = win::vbOKOnly | win::vbInformation;

frontend::backup::BackupRequest Request(const std::string& name = "My first pack") {
    return {"C:\\Packs", name, false};
}

TEST(SharedBackup, FilesTheImageAndItsSplitFilesWithTheHostsSeparators) {
    MemoryHost host;
    host.split = {{"MAIN.TB2", "object"}, {"MAIN.TPL", "source"}, {"NOTES.TXT", "not split"}};
    const auto filed = frontend::backup::RunBackup(host, Request());
    ASSERT_TRUE(filed);
    EXPECT_EQ(*filed, "C:\\Packs\\My first pack.tpk");
    EXPECT_EQ(host.files.at(*filed), Image("pack"));
    EXPECT_EQ(host.files.at("C:\\Packs\\My first pack\\MAIN.TB2"), "object");
    EXPECT_EQ(host.files.at("C:\\Packs\\My first pack\\MAIN.TPL"), "source");
    EXPECT_EQ(host.files.count("C:\\Packs\\My first pack\\NOTES.TXT"), 0u);
    EXPECT_EQ(host.launched, std::vector<std::string>{"PAKDUMP.EXE MYFIRS~1"});
    EXPECT_EQ(host.atWorkText, "Packvault has launched PAKDUMP.");
    EXPECT_EQ(host.verdicts, std::vector<std::string>{""}) << "a good run's window closes";
    EXPECT_EQ(host.notedPlaceholder, *filed);
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0].text,
              "Received #6 bytes in\nC:\\Packs\\My first pack.tpk\n\nThe split files (2) are in\n"
              "C:\\Packs\\My first pack");
    EXPECT_EQ(host.shown[0].buttons, kInfoBox);
    EXPECT_EQ(host.shown[0].title, "Packvault");
    EXPECT_EQ(host.removals, std::vector<std::string>{"T:\\Temp\\Packvault-1"});
}

TEST(SharedBackup, CommandLineNamesCom2) {
    MemoryHost host;
    auto request = Request("Games");
    request.com2 = true;
    ASSERT_TRUE(frontend::backup::RunBackup(host, request));
    EXPECT_EQ(host.launched, std::vector<std::string>{"PAKDUMP.EXE GAMES 9600 2"});
}

// Every refusal before the start: one box, nothing made, nothing started.
struct Refusal {
    const char* what;
    std::string name;
    std::string folder;
    std::string portProblem;
    bool codeFile;
    std::string message;
};
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.what; }

class SharedBackupRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(SharedBackupRefusal, SaysWhyBeforeAnythingIsMade) {
    const Refusal& c = GetParam();
    MemoryHost host;
    if (!c.codeFile) host.files.erase(MemoryHost::kCode);
    host.portProblem = c.portProblem;
    const auto before = host.files;
    EXPECT_FALSE(frontend::backup::RunBackup(host, {c.folder, c.name, false}));
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0].text, c.message);
    EXPECT_EQ(host.shown[0].buttons, kErrorBox);
    EXPECT_EQ(host.shown[0].title, "Packvault error");
    EXPECT_TRUE(host.launched.empty());
    EXPECT_EQ(host.files, before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedBackupRefusal,
    ::testing::Values(
        Refusal{"name", "  a:b ", "C:\\Packs", "", true,
                "The name\na:b\ncannot be used: \":\" is not allowed in a name"},
        Refusal{"folder", "x", "C:\\Gone", "", true,
                "The folder\nC:\\Gone\ndoes not exist. Choose a folder for the backup with the "
                "browse button."},
        Refusal{"port", "x", "C:\\Packs", "COM1 is gone", true, "COM1 is gone"},
        Refusal{"code_file", "x", "C:\\Packs", "", false, "no code file"}),
    [](const auto& p) { return std::string(p.param.what); });

TEST(SharedBackup, BlankNameStartsNothingAndSaysNothing) {
    MemoryHost host;
    EXPECT_FALSE(frontend::backup::RunBackup(host, Request(" \t ")));
    EXPECT_TRUE(host.shown.empty());
    EXPECT_TRUE(host.launched.empty());
}

TEST(SharedBackup, CancelledOverwriteKeepsTheEarlierImage) {
    MemoryHost host;
    host.files["C:\\Packs\\My first pack.tpk"] = "earlier";
    host.answer = win::vbCancel;
    EXPECT_FALSE(frontend::backup::RunBackup(host, Request()));
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0].text, "C:\\Packs\\My first pack.tpk\nexists, overwite this file?");
    EXPECT_EQ(host.shown[0].buttons, win::vbOKCancel | win::vbQuestion | win::vbDefaultButton2);
    EXPECT_EQ(host.files.at("C:\\Packs\\My first pack.tpk"), "earlier");
    EXPECT_TRUE(host.launched.empty());
}

// A run without a whole image: the placeholder goes, nothing is filed, the window is held
// with the line in words and the box names the cause.
TEST(SharedBackup, RunWithoutAWholeImageFilesNothing) {
    MemoryHost host;
    host.image = std::string(
        "TPK\0\0\x09"
        "half",
        10);
    host.run = {35, {"PAKDUMP V1.0", "No Link"}};
    EXPECT_FALSE(frontend::backup::RunBackup(host, Request()));
    EXPECT_EQ(host.files.count("C:\\Packs\\My first pack.tpk"), 0u);
    ASSERT_EQ(host.verdicts.size(), 1u);
    EXPECT_NE(host.verdicts[0].find("no link"), std::string::npos) << host.verdicts[0];
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0].text,
              "PAKDUMP timeout, no data was received!\n\nPAKDUMP said:\nPAKDUMP V1.0\nNo Link");
    EXPECT_EQ(host.removals.size(), 1u);
}

TEST(SharedBackup, StartFailureNamesTheCommandLine) {
    MemoryHost host;
    host.startFails = true;
    EXPECT_FALSE(frontend::backup::RunBackup(host, Request()));
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0].text, "Packvault couldn't execute\nPAKDUMP.EXE MYFIRS~1");
    EXPECT_EQ(host.removals.size(), 1u);
}

TEST(SharedBackup, StagingThatCannotBeMadeIsSaid) {
    MemoryHost host;
    host.refuseStaging = true;
    EXPECT_FALSE(frontend::backup::RunBackup(host, Request()));
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0].text, "Could not create temporary files!");
    EXPECT_TRUE(host.launched.empty());
}

// Where the image cannot take the user's name it is kept, first in the documents folder,
// else moved beside the staging folder, else the staging folder stays for good.
struct Unfiled {
    const char* what;
    int copiesLeft;
    bool refuseMove;
    std::string kept;
    bool stagingKept;
};
void PrintTo(const Unfiled& c, std::ostream* os) { *os << c.what; }

class SharedBackupUnfiled : public ::testing::TestWithParam<Unfiled> {};

TEST_P(SharedBackupUnfiled, KeepsTheImageAndSaysWhere) {
    const Unfiled& c = GetParam();
    MemoryHost host;
    host.refuseReplace = true;
    host.copiesLeft = c.copiesLeft;
    host.refuseMove = c.refuseMove;
    const auto filed = frontend::backup::RunBackup(host, Request());
    EXPECT_EQ(filed.has_value(), !c.stagingKept);
    ASSERT_EQ(host.files.count(c.kept), 1u);
    EXPECT_EQ(host.files.at(c.kept), Image("pack"));
    EXPECT_EQ(host.files.count("C:\\Packs\\My first pack.tpk"), 0u) << "the placeholder goes";
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0].text,
              "C:\\Packs\\My first pack.tpk\ncould not be written: Access is denied.\n"
              "The received image was kept as\n" +
                  c.kept);
    EXPECT_EQ(host.kept.size(), c.stagingKept ? 1u : 0u);
    EXPECT_EQ(host.removals.size(), c.stagingKept ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedBackupUnfiled,
    ::testing::Values(
        Unfiled{"documents", 100, false, "C:\\Users\\me\\Documents\\My first pack (1).tpk", false},
        Unfiled{"moved", 0, false, "T:\\Temp\\My first pack (1).tpk", false},
        Unfiled{"staging_stays", 0, true, "T:\\Temp\\Packvault-1\\MYFIRS~1.TPK", true}),
    [](const auto& p) { return std::string(p.param.what); });

TEST(SharedBackup, SplitCopyThatFailsKeepsTheFilesBeforeIt) {
    MemoryHost host;
    host.split = {{"A.TB0", "a"}, {"B.TB1", "b"}, {"C.TPL", "c"}};
    host.copiesLeft = 1;
    ASSERT_TRUE(frontend::backup::RunBackup(host, Request()));
    EXPECT_EQ(host.files.at("C:\\Packs\\My first pack\\A.TB0"), "a");
    EXPECT_EQ(host.files.count("C:\\Packs\\My first pack\\B.TB1"), 0u);
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_NE(
        host.shown[0].text.find("Not every split file could be kept: B.TB1: The disk is full."),
        std::string::npos)
        << host.shown[0].text;
}

// The short base counts characters as the file system does (UTF-16 units).
struct Base {
    const char* what;
    std::string typed;
    std::string base;
};
void PrintTo(const Base& c, std::ostream* os) { *os << c.what; }

class SharedBackupBase : public ::testing::TestWithParam<Base> {};

TEST_P(SharedBackupBase, IsTheShortNamePakdumpTakes) {
    EXPECT_EQ(frontend::backup::PakdumpBase(GetParam().typed), GetParam().base);
}

INSTANTIATE_TEST_SUITE_P(Names, SharedBackupBase,
                         ::testing::Values(Base{"dos_name", "games", "GAMES"},
                                           Base{"with_extension", "Games.TPK", "GAMES"},
                                           Base{"long", "My first pack", "MYFIRS~1"},
                                           Base{"greek", "\xCE\xA9mega", "_MEGA~1"},
                                           Base{"umlaut", "b\xC3\xA4r", "B_R~1"},
                                           Base{"beyond_the_plane",
                                                "\xF0\x9F\x98\x80"
                                                "ab",
                                                "__AB~1"},
                                           Base{"broken_utf8",
                                                "\xFF"
                                                "ab",
                                                "_AB~1"},
                                           Base{"device", "CON", "PVBACKUP"},
                                           Base{"device_numbered", "lpt1", "PVBACKUP"},
                                           Base{"device_com0", "COM0", "PVBACKUP"},
                                           Base{"device_conin", "conin$", "PVBACKUP"},
                                           Base{"com10_is_a_name", "COM10", "COM10"},
                                           Base{"dots_only", "...", "_~1"}),
                         [](const auto& p) { return std::string(p.param.what); });

struct Split {
    const char* name;
    bool split;
};

TEST(SharedBackup, SplitFileNames) {
    for (const Split& c : {Split{"A.TB0", true}, Split{"a.tbf", true}, Split{"X.TPL", true},
                           Split{"X.tdb", true}, Split{"X.TBG", false}, Split{"X.TB", false},
                           Split{"TPL", false}, Split{"X.TB10", false}, Split{"X.TPK", false}}) {
        EXPECT_EQ(frontend::backup::IsSplitFileName(c.name), c.split) << c.name;
    }
}

TEST(SharedBackup, CompleteImages) {
    EXPECT_TRUE(frontend::backup::IsCompleteImage(Image("pack")));
    EXPECT_FALSE(frontend::backup::IsCompleteImage(Image("pack").substr(0, 10)));
    EXPECT_FALSE(frontend::backup::IsCompleteImage("XPK" + Image("pack").substr(3)));
    std::string noTrailer = Image("pack");
    noTrailer.back() = 'x';
    EXPECT_FALSE(frontend::backup::IsCompleteImage(noTrailer));
    EXPECT_FALSE(frontend::backup::IsCompleteImage("TPK"));
}

}  // namespace

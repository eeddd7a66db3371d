// The backup's Win32 host: paths and names as Windows takes them, the files under the user's
// names (never a torn or truncated one), the staging folder's lock and sweep, and a run of a
// stand-in tool in a console of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_processes.h"
#include "form_fixture.h"
#include "window_answers.h"
#include "frontend/workflow_host_win32.h"
#include "platform/win/codes.h"
#include "tests/common/win32_files.h"

namespace {

using frontend::Utf8FromWide;
using frontend::WideFromUtf8;
using frontend::Win32HostFolders;
using frontend::Win32WorkflowHost;
using frontend::backup::HostError;
using frontend::backup::RunOutcome;
using frontend_win32_test::BoxWatch;
using frontend_win32_test::ChildrenNamed;
using frontend_win32_test::ScopedVariable;
using frontend_win32_test::TextOf;
using win32_test::Exists;
using win32_test::PutFile;
using win32_test::RemoveTree;

// What the host did to the window, in order.
class FakeWindow : public frontend::WorkflowWindow {
 public:
  HWND Owner() override { return nullptr; }
  void ShowAtWork(const std::string& text) override { calls.push_back("show " + text); }
  void HideAtWork() override { calls.push_back("hide"); }
  void Lock() override { calls.push_back("lock"); }
  void Unlock() override { calls.push_back("unlock"); }
  std::vector<std::string> calls;
};

std::string TempFolder() {
  wchar_t path[MAX_PATH + 2] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, path);
  return Utf8FromWide(std::wstring(path, length));
}

// The file's bytes, "<none>" when it cannot be read.
std::string FileText(const std::string& path) {
  return win32_test::FileBytes(path).value_or("<none>");
}

// Every name in a folder, files and folders, in byte order.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((WideFromUtf8(folder) + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(Utf8FromWide(name));
  } while (FindNextFileW(find, &found));
  FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

int ErrorOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const HostError& e) {
    EXPECT_FALSE(e.Reason().empty());
    return e.Number();
  }
  return 0;
}

// A source that breaks off: a pipe that gives `bytes` and then fails the next read, as a disk
// that fails part way through a copy would.
class BreakingSource {
 public:
  explicit BreakingSource(std::size_t bytes) {
    static int made = 0;
    path_ = "\\\\.\\pipe\\pvhost-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(++made);
    pipe_ = CreateNamedPipeW(WideFromUtf8(path_).c_str(), PIPE_ACCESS_OUTBOUND,
                             PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1 << 16, 1 << 16, 0, nullptr);
    writer_ = std::thread([this, bytes] {
      if (!ConnectNamedPipe(pipe_, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
      const std::string data(bytes, 's');
      DWORD wrote = 0;
      ::WriteFile(pipe_, data.data(), static_cast<DWORD>(data.size()), &wrote, nullptr);
      FlushFileBuffers(pipe_);  // until the reader has it all
      CloseHandle(pipe_);
      pipe_ = INVALID_HANDLE_VALUE;
    });
  }
  ~BreakingSource() {
    // A reader that never came: one that leaves at once lets the writer end.
    HANDLE client = CreateFileW(WideFromUtf8(path_).c_str(), GENERIC_READ, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
    writer_.join();
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  std::thread writer_;
};

class BackupHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int made = 0;
    scratch_ = TempFolder() + "pvhost-" + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(++made);
    ASSERT_TRUE(CreateDirectoryW(WideFromUtf8(scratch_).c_str(), nullptr));
    for (const char* name : {"program", "maker", "temp", "files"})
      ASSERT_TRUE(CreateDirectoryW(WideFromUtf8(In(name)).c_str(), nullptr));
  }
  // With the prefix that lifts the length limit: a test goes deeper than a classic path.
  void TearDown() override { RemoveTree(L"\\\\?\\" + WideFromUtf8(scratch_)); }

  std::string In(const std::string& name) const { return scratch_ + "\\" + name; }
  Win32HostFolders Folders() const { return {In("program"), In("maker"), In("temp")}; }

  FakeWindow window_;
  std::string scratch_;
};

// ---- Paths and names ------------------------------------------------------------------------

TEST_F(BackupHostTest, PathsSplitAtEitherSeparatorAndJoinWithABackslash) {
  Win32WorkflowHost host(window_, Folders());
  EXPECT_EQ(host.Join("C:\\Packs", "a.tpk"), "C:\\Packs\\a.tpk");
  EXPECT_EQ(host.Join("C:\\", "a.tpk"), "C:\\a.tpk");
  EXPECT_EQ(host.Join("C:/Packs/", "a.tpk"), "C:/Packs/a.tpk");
  struct Case {
    const char* path;
    const char* folder;
    const char* name;
  };
  const Case cases[] = {
      {"C:\\Packs\\My pack.tpk", "C:\\Packs", "My pack.tpk"},
      {"C:/Packs/old/a.tpk", "C:/Packs/old", "a.tpk"},
      {"C:\\Packs/mixed\\b.tpk", "C:\\Packs/mixed", "b.tpk"},
      {"C:\\a.tpk", "C:\\", "a.tpk"},
      {"\\\\server\\share\\c.tpk", "\\\\server\\share", "c.tpk"},
      {"plain.tpk", "", "plain.tpk"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host.FolderOf(c.path), c.folder) << c.path;
    EXPECT_EQ(host.FileNameOf(c.path), c.name) << c.path;
  }
}

TEST_F(BackupHostTest, NameProblemSaysWhatWindowsRefuses) {
  Win32WorkflowHost host(window_, Folders());
  struct Case {
    const char* name;
    const char* said;  // a part of the problem; nullptr: no problem
  };
  const Case cases[] = {
      {"ok name.tpk", nullptr},
      {"Games.tpk", nullptr},
      {"CONSOLE.tpk", nullptr},
      {"COM10.tpk", nullptr},
      {"con-tra.tpk", nullptr},
      {"\xC3\x9C"
       "bersicht.tpk",
       nullptr},
      {"CON", "CON is a device"},
      {"con.tpk", "con is a device"},
      {"Nul.tpk", "Nul is a device"},
      {"AUX.tar.tpk", "AUX is a device"},
      {"PRN .tpk", "PRN is a device"},
      {"COM1.tpk", "COM1 is a device"},
      {"com0.tpk", "com0 is a device"},
      {"LPT9", "LPT9 is a device"},
      {"COM\xC2\xB9.tpk", "is a device"},
      {"LPT\xC2\xB3", "is a device"},
      {"a:b.tpk", "\":\""},
      {"a<b.tpk", "\"<\""},
      {"a>b.tpk", "\">\""},
      {"say \"hi\".tpk", "\"\"\""},
      {"a|b.tpk", "\"|\""},
      {"what?.tpk", "\"?\""},
      {"all*.tpk", "\"*\""},
      {"a/b.tpk", "separates the folders"},
      {"a\\b.tpk", "separates the folders"},
      {"tab\there.tpk", "control characters"},
      {"end.", "end in a dot or a blank"},
      {"end ", "end in a dot or a blank"},
      {"", "needed"},
  };
  for (const Case& c : cases) {
    const std::string problem = host.NameProblem(c.name);
    if (c.said == nullptr)
      EXPECT_EQ(problem, "") << c.name;
    else
      EXPECT_NE(problem.find(c.said), std::string::npos) << c.name << ": " << problem;
  }
}

// ---- Files under the user's names -----------------------------------------------------------

TEST_F(BackupHostTest, CreateNewMakesAnEmptyFileAndRefusesATakenName) {
  Win32WorkflowHost host(window_, Folders());
  const std::string path = In("files\\My pack.tpk");
  host.CreateNew(path);
  EXPECT_EQ(FileText(path), "");
  PutFile(path, "earlier");
  EXPECT_EQ(ErrorOf([&] { host.CreateNew(path); }), win::rt_error::FileAlreadyExists);
  EXPECT_EQ(FileText(path), "earlier");  // never opened and truncated
  EXPECT_EQ(ErrorOf([&] { host.CreateNew(In("missing\\a.tpk")); }), win::rt_error::PathNotFound);
  EXPECT_EQ(ErrorOf([&] { host.CreateNew(In("files\\a?.tpk")); }), win::rt_error::BadFileName);
}

TEST_F(BackupHostTest, ReplaceWithCopyPutsTheWholeCopyInPlace) {
  Win32WorkflowHost host(window_, Folders());
  const std::string source = In("files\\new.bin");
  const std::string target = In("files\\target.tpk");
  PutFile(source, std::string(100000, 'n'));
  PutFile(target, "old");
  host.ReplaceWithCopy(source, target);
  EXPECT_TRUE(FileText(target) == std::string(100000, 'n'));
  EXPECT_EQ(Entries(In("files")), (std::vector<std::string>{"new.bin", "target.tpk"}));
}

TEST_F(BackupHostTest, ReplaceWithCopyKeepsTheOldFileWhenTheCopyBreaksOff) {
  Win32WorkflowHost host(window_, Folders());
  const std::string target = In("files\\target.tpk");
  PutFile(target, "old");
  BreakingSource source(70000);
  EXPECT_NE(ErrorOf([&] { host.ReplaceWithCopy(source.path(), target); }), 0);
  EXPECT_EQ(FileText(target), "old");
  // No part of the copy stays beside it.
  EXPECT_EQ(Entries(In("files")), (std::vector<std::string>{"target.tpk"}));
}

TEST_F(BackupHostTest, ReplaceWithCopyLeavesAReadOnlyFileAlone) {
  Win32WorkflowHost host(window_, Folders());
  const std::string source = In("files\\new.bin");
  const std::string target = In("files\\target.tpk");
  PutFile(source, "new");
  PutFile(target, "old");
  SetFileAttributesW(WideFromUtf8(target).c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(ErrorOf([&] { host.ReplaceWithCopy(source, target); }),
            win::rt_error::PermissionDenied);
  EXPECT_EQ(FileText(target), "old");
}

TEST_F(BackupHostTest, CopyToNewRefusesATakenNameAndRemovesATornCopy) {
  Win32WorkflowHost host(window_, Folders());
  const std::string source = In("files\\image.tpk");
  PutFile(source, std::string(200000, 'i'));
  const std::string taken = In("files\\taken.tpk");
  PutFile(taken, "mine");
  EXPECT_EQ(ErrorOf([&] { host.CopyToNew(source, taken); }), win::rt_error::FileAlreadyExists);
  EXPECT_EQ(FileText(taken), "mine");

  host.CopyToNew(source, In("files\\copy.tpk"));
  EXPECT_TRUE(FileText(In("files\\copy.tpk")) == std::string(200000, 'i'));

  BreakingSource breaking(70000);
  EXPECT_NE(ErrorOf([&] { host.CopyToNew(breaking.path(), In("files\\torn.tpk")); }), 0);
  EXPECT_FALSE(Exists(In("files\\torn.tpk")));
}

TEST_F(BackupHostTest, MoveToNewRefusesATakenName) {
  Win32WorkflowHost host(window_, Folders());
  PutFile(In("files\\a.tpk"), "a");
  PutFile(In("files\\b.tpk"), "b");
  EXPECT_EQ(ErrorOf([&] { host.MoveToNew(In("files\\a.tpk"), In("files\\b.tpk")); }),
            win::rt_error::FileAlreadyExists);
  EXPECT_EQ(FileText(In("files\\b.tpk")), "b");
  host.MoveToNew(In("files\\a.tpk"), In("files\\c.tpk"));
  EXPECT_EQ(FileText(In("files\\c.tpk")), "a");
  EXPECT_FALSE(Exists(In("files\\a.tpk")));
}

TEST_F(BackupHostTest, CreateFreeFolderNumbersTakenNames) {
  Win32WorkflowHost host(window_, Folders());
  EXPECT_EQ(host.CreateFreeFolder(In("files"), "x"), In("files\\x"));
  EXPECT_EQ(host.CreateFreeFolder(In("files"), "x"), In("files\\x (2)"));
  PutFile(In("files\\x (3)"), "a file takes the name too");
  EXPECT_EQ(host.CreateFreeFolder(In("files"), "x"), In("files\\x (4)"));
  EXPECT_TRUE(host.FolderExists(In("files\\x (4)")));
  EXPECT_EQ(ErrorOf([&] { host.CreateFreeFolder(In("missing"), "x"); }),
            win::rt_error::PathNotFound);
}

// Windows refuses a classic path past MAX_PATH; Wine takes one, so there this only shows that
// the longer form works too.
TEST_F(BackupHostTest, FilesGoDeeperThanAClassicPath) {
  Win32WorkflowHost host(window_, Folders());
  std::string folder = In("files");
  while (folder.size() < 400)
    folder = host.CreateFreeFolder(folder, "A folder with a rather long name of its own");
  ASSERT_TRUE(host.FolderExists(folder));
  const std::string image = host.Join(folder, "My first pack.tpk");
  host.CreateNew(image);
  EXPECT_EQ(ErrorOf([&] { host.CreateNew(image); }), win::rt_error::FileAlreadyExists);
  PutFile(In("files\\new.bin"), "whole image");
  host.ReplaceWithCopy(In("files\\new.bin"), image);
  EXPECT_EQ(host.ReadWhole(image), "whole image");
  host.CopyToNew(image, host.Join(folder, "copy.tpk"));
  EXPECT_EQ(host.FileNames(folder), (std::vector<std::string>{"My first pack.tpk", "copy.tpk"}));
  host.Remove(image);
  EXPECT_FALSE(host.Exists(image));
}

TEST_F(BackupHostTest, ReadsWholeFilesAndListsFilesOnly) {
  Win32WorkflowHost host(window_, Folders());
  PutFile(In("files\\b.TB0"), std::string("\0\xFF", 2));
  PutFile(In("files\\A.TPL"), "");
  ASSERT_TRUE(CreateDirectoryW(WideFromUtf8(In("files\\c.TDB")).c_str(), nullptr));
  EXPECT_EQ(host.FileNames(In("files")), (std::vector<std::string>{"A.TPL", "b.TB0"}));
  EXPECT_EQ(host.ReadWhole(In("files\\b.TB0")), std::string("\0\xFF", 2));
  EXPECT_EQ(host.ReadWhole(In("files\\none")), std::nullopt);
  EXPECT_TRUE(host.Exists(In("files\\c.TDB")));
  EXPECT_FALSE(host.FolderExists(In("files\\A.TPL")));
}

// ---- The staging folder ---------------------------------------------------------------------

TEST_F(BackupHostTest, StagingIsMadeUnderTheTemporaryFolderLockedAndRemoved) {
  Win32WorkflowHost host(window_);
  const std::string staging = host.MakeStaging();
  EXPECT_EQ(host.Join(host.FolderOf(staging), ""), TempFolder());
  EXPECT_EQ(host.FileNameOf(staging).rfind("Packvault-", 0), 0u) << staging;
  EXPECT_TRUE(host.FolderExists(staging));
  // The lock is this process's alone.
  HANDLE other = CreateFileW(WideFromUtf8(staging + "\\.lock").c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(other, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  PutFile(staging + "\\PVBACKUP.TPK", "image");
  host.RemoveStaging(staging);
  EXPECT_FALSE(Exists(staging));
}

TEST_F(BackupHostTest, MakeStagingSweepsOnlyLeftOversWhoseLockIsFree) {
  const std::string temp = In("temp");
  const auto leftOver = [&](const std::string& name, bool lockFile) {
    const std::string folder = temp + "\\" + name;
    CreateDirectoryW(WideFromUtf8(folder).c_str(), nullptr);
    CreateDirectoryW(WideFromUtf8(folder + "\\inner").c_str(), nullptr);
    PutFile(folder + "\\inner\\PAKDUMP.BIN", "code");
    PutFile(folder + "\\PVBACKUP.TPK", "image");
    if (lockFile) PutFile(folder + "\\.lock", "");
    return folder;
  };
  const std::string abandoned = leftOver("Packvault-dead01", true);
  const std::string held = leftOver("Packvault-live01", true);
  const std::string unlocked = leftOver("Packvault-kept01", false);
  const std::string stranger = leftOver("Other-dead01", true);
  HANDLE holder = CreateFileW(WideFromUtf8(held + "\\.lock").c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);

  Win32WorkflowHost host(window_, Folders());
  const std::string staging = host.MakeStaging();
  CloseHandle(holder);
  EXPECT_FALSE(Exists(abandoned));
  EXPECT_TRUE(Exists(held + "\\PVBACKUP.TPK"));
  EXPECT_TRUE(Exists(unlocked + "\\PVBACKUP.TPK"));
  EXPECT_TRUE(Exists(stranger + "\\PVBACKUP.TPK"));
  EXPECT_EQ(host.FolderOf(staging), temp);
  EXPECT_TRUE(Exists(staging + "\\.lock"));
  // The held one is free now, and goes with the next sweep; ours stays while we hold it.
  EXPECT_EQ(host.SweepAbandoned(), 1);
  EXPECT_FALSE(Exists(held));
  EXPECT_TRUE(Exists(staging));
}

TEST_F(BackupHostTest, ASweepTakesTheNotedPlaceholderOnlyWhileItIsEmpty) {
  const std::string empty = In("files\\Empty pack.tpk");
  const std::string written = In("files\\Written pack.tpk");
  const std::string folder = In("files\\Folder.tpk");
  PutFile(empty, "");
  PutFile(written, "");
  ASSERT_TRUE(CreateDirectoryW(WideFromUtf8(folder).c_str(), nullptr));
  std::string staging;
  {
    Win32WorkflowHost dying(window_, Folders());
    staging = dying.MakeStaging();
    for (const std::string& path : {empty, written, folder}) dying.NotePlaceholder(staging, path);
    // Filled after it was noted: a backup that went on to file its image.
    PutFile(written, "TPK...");
    // The host goes as a front end that dies would: its lock is let go, nothing removed.
  }
  EXPECT_TRUE(Exists(staging));
  Win32WorkflowHost next(window_, Folders());
  EXPECT_EQ(next.SweepAbandoned(), 1);
  EXPECT_FALSE(Exists(staging));
  EXPECT_FALSE(Exists(empty));
  EXPECT_EQ(FileText(written), "TPK...");
  EXPECT_TRUE(next.FolderExists(folder));
}

TEST_F(BackupHostTest, ASweepTakesOnlyWholePathsFromALockFile) {
  // A note is always a whole path: a lock file's other lines name nothing to remove, also
  // where they would resolve to an empty file.
  const std::string leftOver = In("temp\\Packvault-odd001");
  ASSERT_TRUE(CreateDirectoryW(WideFromUtf8(leftOver).c_str(), nullptr));
  PutFile(In("files\\relative.tpk"), "");
  PutFile(leftOver + "\\.lock",
          "relative.tpk\n..\\files\\relative.tpk\n\\\\.\\" + In("files") + "\\relative.tpk\n");
  wchar_t before[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, before);
  ASSERT_TRUE(SetCurrentDirectoryW(WideFromUtf8(In("files")).c_str()));
  Win32WorkflowHost host(window_, Folders());
  const int swept = host.SweepAbandoned();
  SetCurrentDirectoryW(before);
  EXPECT_EQ(swept, 1);
  EXPECT_FALSE(Exists(leftOver));
  EXPECT_TRUE(Exists(In("files\\relative.tpk")));
}

TEST_F(BackupHostTest, AKeptStagingFolderOutlivesEverySweep) {
  Win32WorkflowHost host(window_, Folders());
  const std::string staging = host.MakeStaging();
  PutFile(staging + "\\PVBACKUP.TPK", "the only copy");
  host.KeepStaging(staging);
  EXPECT_FALSE(Exists(staging + "\\.lock"));
  Win32WorkflowHost next(window_, Folders());
  EXPECT_EQ(next.SweepAbandoned(), 0);
  host.RemoveStaging(staging);  // no longer this run's own: left alone
  EXPECT_EQ(FileText(staging + "\\PVBACKUP.TPK"), "the only copy");
}

TEST_F(BackupHostTest, StageToolCopiesTheToolAndTheCodeFile) {
  Win32WorkflowHost host(window_, Folders());
  PutFile(In("program\\pakdump.exe"), "MZ tool");
  PutFile(In("maker\\PAKDUMP.BIN"), "code");
  const std::string codeFile = host.CodeFile(false);
  EXPECT_EQ(codeFile, In("maker\\PAKDUMP.BIN"));
  const std::string staging = host.MakeStaging();
  host.StageTool(staging, codeFile);
  EXPECT_EQ(FileText(staging + "\\PAKDUMP.EXE"), "MZ tool");
  EXPECT_EQ(FileText(staging + "\\PAKDUMP.BIN"), "code");
  EXPECT_NE(ErrorOf([&] { host.StageTool(staging, In("maker\\none.bin")); }), 0);
  host.RemoveStaging(staging);
}

TEST_F(BackupHostTest, TheCodeFileIsTheMakersElseTheProgramFolders) {
  Win32WorkflowHost host(window_, Folders());
  EXPECT_EQ(host.CodeFile(false), "");
  EXPECT_EQ(host.MissingCodeFileText(),
            "PAKDUMP cannot be started: the maker's file PAKDUMP.BIN is missing.\n"
            "Copy it from the Tabulon Developer Pack into\n" +
                In("maker"));
  PutFile(In("program\\pakdump.bin"), "program's");
  EXPECT_EQ(FileText(host.CodeFile(true)), "program's");
  PutFile(In("maker\\PAKDUMP.BIN"), "maker's");
  EXPECT_EQ(FileText(host.CodeFile(true)), "maker's");
  EXPECT_EQ(host.PortProblem(false), "");
}

TEST_F(BackupHostTest, TheSystemsFoldersAreTakenWhereNoneIsGiven) {
  Win32WorkflowHost host(window_);
  wchar_t local[MAX_PATH] = {};
  ASSERT_TRUE(GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH) > 0);
  EXPECT_EQ(host.Folders().maker, Utf8FromWide(local) + "\\packvault");
  EXPECT_EQ(host.FileNameOf(host.Folders().program), "tests");  // this test's own folder
  EXPECT_EQ(host.Folders().temporary, TempFolder());
  EXPECT_TRUE(host.FolderExists(host.DocumentsFolder())) << host.DocumentsFolder();
}

// ---- The run --------------------------------------------------------------------------------

std::string TestProgramFolder() { return frontend::Win32ProgramFolder(); }

// The console window the host runs a tool in: built into bin/, beside the tests' folder.
std::string ConsoleProgram() { return TestProgramFolder() + "\\..\\bin\\pvconsole.exe"; }

// A quit that comes while the tool runs; it must reach the message loop afterwards.
void CALLBACK QuitDuringRun(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  PostQuitMessage(5);
}

std::vector<DWORD> OurConsoles() { return ChildrenNamed(GetCurrentProcessId(), L"pvconsole.exe"); }

// The console window's rows up to its cursor, blanks at their ends cut, and its width; read
// while attached to it.
struct Screen {
  std::vector<std::wstring> rows;
  int width = 0;
};
Screen ReadScreen() {
  Screen screen;
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (out != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(out, &info)) {
    screen.width = info.srWindow.Right - info.srWindow.Left + 1;
    std::wstring row(static_cast<std::size_t>(info.dwSize.X), L' ');
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
      DWORD got = 0;
      ReadConsoleOutputCharacterW(out, row.data(), info.dwSize.X, COORD{0, y}, &got);
      std::wstring text = row.substr(0, got);
      while (!text.empty() && (text.back() == L' ' || text.back() == L'\0')) text.pop_back();
      screen.rows.push_back(text);
    }
  }
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  return screen;
}

// A key pressed and let go in the console this process is attached to.
void PressKey(WORD key, wchar_t character) {
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  INPUT_RECORD records[2] = {};
  for (int i = 0; i < 2; ++i) {
    records[i].EventType = KEY_EVENT;
    records[i].Event.KeyEvent.bKeyDown = i == 0;
    records[i].Event.KeyEvent.wRepeatCount = 1;
    records[i].Event.KeyEvent.wVirtualKeyCode = key;
    records[i].Event.KeyEvent.uChar.UnicodeChar = character;
  }
  DWORD wrote = 0;
  WriteConsoleInputW(in, records, 2, &wrote);
  CloseHandle(in);
}

DWORD PendingKeys() {
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD pending = 0;
  GetNumberOfConsoleInputEvents(in, &pending);
  CloseHandle(in);
  return pending;
}

// A process attaches to one console at a time: this test's own (if any) is let go while the
// test looks into the tool's.
class AwayFromOwnConsole {
 public:
  AwayFromOwnConsole() : had_(GetConsoleWindow() != nullptr) { FreeConsole(); }
  ~AwayFromOwnConsole() {
    if (had_) AttachConsole(ATTACH_PARENT_PROCESS);
  }
  AwayFromOwnConsole(const AwayFromOwnConsole&) = delete;
  AwayFromOwnConsole& operator=(const AwayFromOwnConsole&) = delete;

 private:
  bool had_;
};

class LaunchTest : public BackupHostTest {
 protected:
  void SetUp() override {
    BackupHostTest::SetUp();
    ASSERT_TRUE(CopyFileW(WideFromUtf8(TestProgramFolder() + "\\print_and_exit.exe").c_str(),
                          WideFromUtf8(In("program\\pakdump.exe")).c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(WideFromUtf8(ConsoleProgram()).c_str(),
                          WideFromUtf8(In("program\\pvconsole.exe")).c_str(), FALSE))
        << ConsoleProgram();
    PutFile(In("maker\\PAKDUMP.BIN"), "code");
  }
};

TEST_F(LaunchTest, RunsTheToolInTheStagingFolderWithTheWindowLocked) {
  Win32WorkflowHost host(window_, Folders());
  const std::string staging = host.MakeStaging();
  host.StageTool(staging, host.CodeFile(false));

  ASSERT_NE(SetTimer(nullptr, 0, 10, &QuitDuringRun), 0u);
  int verdicts = 0;
  RunOutcome judged;
  const RunOutcome outcome =
      host.Launch("Packvault has launched PAKDUMP.", "PAKDUMP.EXE 7 8", [&](const RunOutcome& run) {
        ++verdicts;
        judged = run;
        // Asked before the window is given back.
        EXPECT_EQ(window_.calls.back(), "lock");
        return std::string();
      });
  EXPECT_EQ(outcome.exitCode, 7u);
  EXPECT_EQ(verdicts, 1);
  EXPECT_EQ(judged.exitCode, 7u);
  EXPECT_EQ(judged.lastLines, outcome.lastLines);
  // A good run's window closes at once: no key was pressed, and it has gone with the run.
  EXPECT_EQ(OurConsoles(), std::vector<DWORD>{});
  // The stand-in stays 1.5 s before it exits; the run is counted in days, as the run time's
  // clock counts.
  EXPECT_GE(outcome.elapsedDays * 86400, 1.4);
  EXPECT_LT(outcome.elapsedDays * 86400, 600);
  EXPECT_EQ(window_.calls, (std::vector<std::string>{"show Packvault has launched PAKDUMP.", "lock",
                                                     "hide", "unlock"}));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 5u);
  host.RemoveStaging(staging);
  EXPECT_EQ(outcome.lastLines,
            (std::vector<std::string>{"line 3", "line 4", "line 5", "line 6", "line 7", "line 8"}));
}

// The lines a tool prints as it exits are the ones that say why ("Pack not loaded"): they are
// read from its window after its end, not while it runs.
TEST_F(LaunchTest, TheLinesPrintedRightBeforeTheExitAreRead) {
  struct Case {
    const char* arguments;  // exit code, lines, milliseconds to stay
    std::uint32_t exitCode;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"35 2 0", 35, {"line 1", "line 2"}},
      {"131 9 0", 131, {"line 4", "line 5", "line 6", "line 7", "line 8", "line 9"}},
      {"0 0 0", 0, {}},
  };
  Win32WorkflowHost host(window_, Folders());
  const std::string staging = host.MakeStaging();
  host.StageTool(staging, host.CodeFile(false));
  for (const Case& c : cases) {
    std::vector<std::string> judged = {"not judged"};
    const RunOutcome outcome = host.Launch("At work", std::string("PAKDUMP.EXE ") + c.arguments,
                                           [&](const RunOutcome& run) {
                                             judged = run.lastLines;
                                             return std::string();
                                           });
    EXPECT_EQ(outcome.exitCode, c.exitCode) << c.arguments;
    EXPECT_EQ(judged, c.lines) << c.arguments;
    EXPECT_EQ(outcome.lastLines, c.lines) << c.arguments;
  }
  host.RemoveStaging(staging);
}

// What the test saw of a held window, from a timer that runs while the host waits.
struct HeldWindow {
  WORD closeKey = 0;
  wchar_t closeCharacter = 0;
  int step = 0;  // 0 until the hint shows, 1 an ignored key pressed, 2 the close key pressed
  bool heldAfterOtherKey = false;
  Screen screen;
  std::string failure;
};
HeldWindow* held = nullptr;

// Attaches to the run's console for a look: waits for the hint, presses a key that does not
// close it, sees it read and ignored, then presses the close key.
void CALLBACK LookAtHeldWindow(HWND, UINT, UINT_PTR timer, DWORD) {
  const std::vector<DWORD> consoles = OurConsoles();
  if (consoles.size() != 1 || held->step == 2) return;
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, consoles.front());
  if (!AttachConsole(consoles.front())) {
    if (process != nullptr) CloseHandle(process);
    return;  // not yet, or already gone
  }
  if (held->step == 0) {
    Screen screen = ReadScreen();
    if (!screen.rows.empty() &&
        screen.rows.back().find(L"close this window.") != std::wstring::npos) {
      held->screen = std::move(screen);
      PressKey('X', L'x');
      held->step = 1;
    }
  } else if (PendingKeys() == 0) {
    // The key has been read: the window is still there.
    held->heldAfterOtherKey = process != nullptr && WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    PressKey(held->closeKey, held->closeCharacter);
    held->step = 2;
    KillTimer(nullptr, timer);
  }
  FreeConsole();
  if (process != nullptr) CloseHandle(process);
}

// A failed run's window stays with the verdict, broken between words to the window's width,
// until Enter or Esc; the key is pressed by this test into the window's console
// (WriteConsoleInputW, attached to it), as a user's keyboard would.
TEST_F(LaunchTest, AFailedRunsWindowIsHeldWithTheVerdictUntilEnterOrEsc) {
  std::string verdictLine = "PAKDUMP stopped:";
  for (int i = 1; i <= 30; ++i) verdictLine += " word" + std::to_string(i);
  const std::pair<WORD, wchar_t> keys[] = {{VK_RETURN, L'\r'}, {VK_ESCAPE, L'\x1b'}};
  Win32WorkflowHost host(window_, Folders());
  const std::string staging = host.MakeStaging();
  host.StageTool(staging, host.CodeFile(false));
  AwayFromOwnConsole away;
  for (const auto& [key, character] : keys) {
    HeldWindow seen;
    seen.closeKey = key;
    seen.closeCharacter = character;
    held = &seen;
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, &LookAtHeldWindow);
    ASSERT_NE(timer, 0u);
    const RunOutcome outcome = host.Launch("At work", "PAKDUMP.EXE 35 3 0", [&](const RunOutcome&) {
      EXPECT_EQ(seen.step, 0) << "the verdict comes before the window is held";
      return verdictLine;
    });
    KillTimer(nullptr, timer);
    held = nullptr;
    EXPECT_EQ(outcome.exitCode, 35u);
    EXPECT_EQ(seen.step, 2) << "the run ended before the close key";
    EXPECT_TRUE(seen.heldAfterOtherKey) << "another key closed the window";
    EXPECT_EQ(OurConsoles(), std::vector<DWORD>{});

    // The tool's lines, an empty row, then the verdict and the hint in rows short of the edge.
    const std::vector<std::wstring>& rows = seen.screen.rows;
    const auto last = std::find(rows.begin(), rows.end(), L"line 3");
    ASSERT_NE(last, rows.end());
    ASSERT_GE(rows.end() - last, 3);
    EXPECT_EQ(*(last + 1), L"");
    std::wstring joined;
    for (auto row = last + 2; row != rows.end(); ++row) {
      EXPECT_LT(static_cast<int>(row->size()), seen.screen.width) << Utf8FromWide(*row);
      EXPECT_FALSE(row->empty());
      joined += (joined.empty() ? L"" : L" ") + *row;
    }
    EXPECT_GT(rows.end() - last, 3) << "the verdict fits no window of 80 columns on one row";
    EXPECT_EQ(joined, WideFromUtf8(verdictLine) + L" Press Enter or Esc to close this window.");
  }
  host.RemoveStaging(staging);
}

// Ends the run's pvconsole.exe from outside with 77 before the tool ends, then the tool.
void CALLBACK EndTheConsole(HWND, UINT, UINT_PTR timer, DWORD) {
  const std::vector<DWORD> consoles = OurConsoles();
  if (consoles.size() != 1) return;
  const std::vector<DWORD> tools = ChildrenNamed(consoles.front(), L"PAKDUMP.EXE");
  if (tools.size() != 1) return;  // not started yet
  KillTimer(nullptr, timer);
  for (const DWORD id : {consoles.front(), tools.front()}) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
    if (process == nullptr) continue;
    TerminateProcess(process, 77);
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
  }
}

// Without a report the run's exit code is pvconsole.exe's (which gives the tool's), and the
// verdict is still asked for.
TEST_F(LaunchTest, AConsoleEndedBeforeItsReportGivesItsOwnExitCode) {
  Win32WorkflowHost host(window_, Folders());
  const std::string staging = host.MakeStaging();
  host.StageTool(staging, host.CodeFile(false));
  const UINT_PTR timer = SetTimer(nullptr, 0, 20, &EndTheConsole);
  ASSERT_NE(timer, 0u);
  int verdicts = 0;
  const RunOutcome outcome =
      host.Launch("At work", "PAKDUMP.EXE 35 3 600000", [&](const RunOutcome&) {
        ++verdicts;
        return std::string("PAKDUMP stopped with error 77.");
      });
  KillTimer(nullptr, timer);
  EXPECT_EQ(outcome.exitCode, 77u);
  EXPECT_EQ(outcome.lastLines, std::vector<std::string>{});
  EXPECT_EQ(verdicts, 1);
  EXPECT_EQ(window_.calls, (std::vector<std::string>{"show At work", "lock", "hide", "unlock"}));
  host.RemoveStaging(staging);
}

TEST_F(LaunchTest, AToolThatCannotStartIsRaisedWithTheWindowGivenBack) {
  PutFile(In("program\\pakdump.exe"), "not a program");
  Win32WorkflowHost host(window_, Folders());
  const std::string staging = host.MakeStaging();
  host.StageTool(staging, host.CodeFile(false));
  bool asked = false;
  EXPECT_NE(ErrorOf([&] {
              host.Launch("At work", "PAKDUMP.EXE GAMES", [&](const RunOutcome&) {
                asked = true;
                return std::string();
              });
            }),
            0);
  EXPECT_FALSE(asked);
  EXPECT_EQ(window_.calls, (std::vector<std::string>{"show At work", "lock", "hide", "unlock"}));
  EXPECT_EQ(OurConsoles(), std::vector<DWORD>{});
  host.RemoveStaging(staging);
}

TEST_F(LaunchTest, WithoutItsConsoleProgramNoToolIsStarted) {
  ASSERT_TRUE(DeleteFileW(WideFromUtf8(In("program\\pvconsole.exe")).c_str()));
  Win32WorkflowHost host(window_, Folders());
  const std::string staging = host.MakeStaging();
  host.StageTool(staging, host.CodeFile(false));
  std::string reason;
  EXPECT_EQ(ErrorOf([&] {
              try {
                host.Launch("At work", "PAKDUMP.EXE 0 1 0", [](const RunOutcome&) {
                  ADD_FAILURE() << "a verdict on a run that never was";
                  return std::string();
                });
              } catch (const HostError& e) {
                reason = e.Reason();
                throw;
              }
            }),
            win::rt_error::FileNotFound);
  EXPECT_NE(reason.find("pvconsole.exe is missing"), std::string::npos) << reason;
  host.RemoveStaging(staging);
}

TEST_F(BackupHostTest, GroupedCountsHaveTheUsersGroupingAndNoDecimals) {
  Win32WorkflowHost host(window_, Folders());
  wchar_t separator[8] = {};
  GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STHOUSAND, separator, 8);
  EXPECT_EQ(host.Grouped(4098), "4" + Utf8FromWide(separator) + "098");
  EXPECT_EQ(host.Grouped(512), "512");
  EXPECT_EQ(host.Grouped(1234567),
            "1" + Utf8FromWide(separator) + "234" + Utf8FromWide(separator) + "567");
}

// ---- The restore ---------------------------------------------------------------------------

// A program for DOS as far as Windows can tell: MZ and no Windows header behind it.
std::string DosProgram() { return "MZ" + std::string(126, '\0'); }

// A stand-in for DOSBox: a batch file that writes the exit code the ladder would into the
// run's folder (the folder of its second word, the configuration) and copies the batch file
// that names the program, so a test sees what DOSBox was asked to run.
std::string StandInDosBox(const std::string& folder, int exitCode) {
  const std::string path = folder + "\\dosbox.bat";
  PutFile(path, "@echo off\r\ncopy \"%~dp2RUN.BAT\" \"" + folder + "\\seen.bat\" >nul\r\necho " +
                    std::to_string(exitCode) + ">\"%~dp2EXIT.TXT\"\r\n");
  return path;
}

TEST_F(BackupHostTest, RestoreStagesPakburnAndRunsItInDosBoxWithItsExitCode) {
  for (const char* name : {"PAKBURN.BIN", "APAKBURN.BIN"}) PutFile(In("maker\\") + name, name);
  PutFile(In("maker\\PAKBURN.EXE"), DosProgram());
  const std::string image = In("files\\Games.tpk");
  PutFile(image, std::string("TPK\0\0\x02", 6) + "ok\xFF\xFF");
  Win32WorkflowHost host(window_, Folders());
  host.SetChosenDosBox(StandInDosBox(In("files"), 37));
  EXPECT_EQ(host.MissingMakerFiles(), std::vector<std::string>{});
  EXPECT_EQ(host.RunnerProblem(), "");
  const std::string base = host.ShortBase(image);
  EXPECT_EQ(base, "GAMES");
  const auto header = host.ReadHeader(image);
  EXPECT_EQ(header.size, 10);
  EXPECT_EQ(header.bytes, std::string("TPK\0\0\x02", 6));
  const std::string staging = host.MakeStaging();
  host.StagePakburn(staging, image, base);
  EXPECT_EQ(Entries(staging), (std::vector<std::string>{".lock", "APAKBURN.BIN", "GAMES.TPK",
                                                        "PAKBURN.BIN", "PAKBURN.EXE"}));
  EXPECT_EQ(FileText(staging + "\\GAMES.TPK"), FileText(image));
  const RunOutcome outcome = host.Launch("Packrevive has launched PAKBURN.",
                                         "PAKBURN.EXE GAMES 9600 2", [](const RunOutcome& run) {
                                           EXPECT_EQ(run.exitCode, 37u);
                                           return std::string();
                                         });
  EXPECT_EQ(outcome.exitCode, 37u);
  const std::string seen = FileText(In("files\\seen.bat"));
  EXPECT_NE(seen.find("PAKBURN.EXE GAMES 9600 2"), std::string::npos) << seen;
  host.RemoveStaging(staging);
}

TEST_F(BackupHostTest, RestoreWithoutDosBoxOrTheMakersFilesSaysWhatIsMissing) {
  Win32WorkflowHost host(window_, Folders());
  host.SetChosenDosBox(In("files\\nowhere\\DOSBox.exe"));
  // The machine's own PATH and install folders may hold a DOSBox; none is looked for there.
  const ScopedVariable path(L"PATH", WideFromUtf8(In("files")));
  const ScopedVariable programs(L"ProgramFiles", WideFromUtf8(In("files")));
  const ScopedVariable programs86(L"ProgramFiles(x86)", WideFromUtf8(In("files")));
  const ScopedVariable local(L"LOCALAPPDATA", WideFromUtf8(In("files")));
  EXPECT_NE(host.RunnerProblem().find("DOSBox"), std::string::npos) << host.RunnerProblem();
  EXPECT_EQ(host.MissingMakerFiles(),
            (std::vector<std::string>{"PAKBURN.EXE", "PAKBURN.BIN", "APAKBURN.BIN"}));
  PutFile(In("program\\PAKBURN.EXE"), DosProgram());
  EXPECT_EQ(host.MissingMakerFiles(), (std::vector<std::string>{"PAKBURN.BIN", "APAKBURN.BIN"}));
  EXPECT_EQ(host.MissingMakerFilesText({"PAKBURN.BIN"}),
            "PAKBURN cannot be started: the maker's file PAKBURN.BIN is missing.\nCopy it from the "
            "Tabulon Developer Pack into\n" +
                In("maker"));
}

TEST_F(BackupHostTest, TheDescriptionBesideAnImageIsReadInEitherEncoding) {
  Win32WorkflowHost host(window_, Folders());
  const std::string image = In("files\\Spiele.v2.tpk");
  EXPECT_EQ(host.DescriptionFile(image), In("files\\Spiele.v2.txt"));
  PutFile(In("files\\Spiele.v2.txt"), "Sp\xc3\xa4le");  // UTF-8
  EXPECT_EQ(host.ReadText(In("files\\Spiele.v2.txt")), "Sp\xc3\xa4le");
  EXPECT_TRUE(host.FileExists(In("files\\Spiele.v2.txt")));
  EXPECT_FALSE(host.FileExists(In("files")));
  EXPECT_FALSE(host.ReadText(In("files\\none.txt")).has_value());
}

// ---- The Backup tab ---------------------------------------------------------------------------

class BackupTab : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = frontend::OpenMainWindow(96);
    ASSERT_NE(window_->Handle(), nullptr);
    window_->SelectTab(frontend::kBackupTab);
    nameBox_ = window_->Control("tbBackupFile");
    start_ = window_->Control("pbStartBackup");
    timer_ = frontend_win32_test::StartAnswering(boxes_);
  }
  void TearDown() override {
    frontend_win32_test::StopAnswering(timer_);
    window_.reset();
    frontend_win32_test::DropQuits();
  }

  // A key as the program's message loop hands it on.
  void Press(HWND to, WPARAM key) {
    MSG msg = frontend_win32_test::KeyDown(to, key);
    if (!window_->TranslateKeys(msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  std::unique_ptr<frontend::Win32Form> window_;
  HWND nameBox_ = nullptr;
  HWND start_ = nullptr;
  BoxWatch boxes_;
  UINT_PTR timer_ = 0;
};

TEST_F(BackupTab, CtrlAInTheNameBoxSelectsTheWholeName) {
  SetWindowTextW(nameBox_, L"My first pack");
  SetFocus(nameBox_);
  SendMessageW(nameBox_, EM_SETSEL, 3, 3);
  frontend_win32_test::HoldKeys({VK_CONTROL});
  Press(nameBox_, 'A');
  frontend_win32_test::HoldKeys({});
  DWORD start = 0;
  DWORD end = 0;
  SendMessageW(nameBox_, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
               reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 13u);
  EXPECT_EQ(TextOf(nameBox_), L"My first pack") << "the key's character is not typed";
}

TEST_F(BackupTab, TheStartButtonWaitsForAName) {
  EXPECT_FALSE(IsWindowEnabled(start_));
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"Games", true}, {L"  \t ", false}, {L" a ", true}, {L"", false}};
  for (const auto& [text, enabled] : cases) {
    SetWindowTextW(nameBox_, text);
    EXPECT_EQ(IsWindowEnabled(start_) != FALSE, enabled) << Utf8FromWide(text);
  }
}

TEST_F(BackupTab, ReturnInTheNameBoxStartsTheBackupAndTheWindowStaysWhileItRuns) {
  SetFocus(nameBox_);
  SetWindowTextW(nameBox_, L"   ");
  Press(nameBox_, VK_RETURN);
  EXPECT_TRUE(boxes_.texts.empty()) << "the button is disabled: nothing starts";

  // A name Windows refuses ends the backup at its first message, which this test answers;
  // a close of the window meanwhile is refused with a message of its own.
  SetWindowTextW(nameBox_, L"a:b");
  boxes_.closeOnFirst = window_->Handle();
  Press(nameBox_, VK_RETURN);
  ASSERT_EQ(boxes_.texts.size(), 2u);
  EXPECT_NE(boxes_.texts[0].find(L"cannot be used"), std::wstring::npos)
      << Utf8FromWide(boxes_.texts[0]);
  EXPECT_NE(boxes_.texts[1].find(L"You can't close Packvault now"), std::wstring::npos)
      << Utf8FromWide(boxes_.texts[1]);
  EXPECT_TRUE(IsWindow(window_->Handle()));
}

TEST_F(BackupTab, TheBrowseButtonTakesTheFolderAndTheNameFromTheSaveDialog) {
  const std::string folder = TempFolder() + "pvtab-" + std::to_string(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryW(WideFromUtf8(folder).c_str(), nullptr));
  SetWindowTextW(nameBox_, L"Typed");
  // A dot of the name's own stays; the ".tpk" the dialog gives goes.
  boxes_.dialogLabel = L"save dialog with ";
  boxes_.chooseFile = WideFromUtf8(folder) + L"\\v1.2 pack";
  SendMessageW(GetParent(window_->Control("pbBackupFile")), WM_COMMAND,
               MAKEWPARAM(GetDlgCtrlID(window_->Control("pbBackupFile")), BN_CLICKED),
               reinterpret_cast<LPARAM>(window_->Control("pbBackupFile")));
  RemoveDirectoryW(WideFromUtf8(folder).c_str());
  ASSERT_EQ(boxes_.texts.size(), 1u);
  EXPECT_EQ(boxes_.texts[0], L"save dialog with Typed");
  EXPECT_EQ(TextOf(nameBox_), L"v1.2 pack");
  EXPECT_TRUE(IsWindowEnabled(start_));
  EXPECT_EQ(TextOf(window_->Control("lblBackupFolder")), L"Filed in: " + WideFromUtf8(folder));
  // The line may lose the middle of a long folder: its tool tip has it whole.
  EXPECT_EQ(window_->ToolTip("lblBackupFolder"), WideFromUtf8(folder));
  EXPECT_EQ(window_->ToolTip("pbBackupFile"), L"Browse...") << "the button shows only a picture";
}

}  // namespace

// DOSBox for Windows: where it is found and in which order, and what a run writes (the batch
// file's ladder, the configuration's mounts and serial lines), the exit code read back from the
// ladder's file, the refusals and the run's folder going with it. Each test works in a folder
// of its own under the temporary folder, with the environment variables it needs set for it.
#include "platform/win/dosbox_win32.h"

// After our headers, whose constants share the macros' names.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win/dosbox_config.h"
#include "tests/common/win32_files.h"

namespace {

using win::DosBoxError;
using win::DosBoxPlace;
using win::DosBoxRunWin32;
using win32_test::Exists;
using win32_test::FileBytes;
using win32_test::PutFile;
using win32_test::RemoveTree;

std::string TempFolder() {
  wchar_t temp[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  std::wstring folder(temp, n);
  while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  return win::Utf8FromUtf16(folder);
}

void MakeFolder(const std::string& path) {
  // Every part on the way, as mkdir -p.
  for (std::size_t at = path.find('\\', 3); at != std::string::npos; at = path.find('\\', at + 1))
    CreateDirectoryW(win::Utf16FromUtf8(path.substr(0, at)).c_str(), nullptr);
  CreateDirectoryW(win::Utf16FromUtf8(path).c_str(), nullptr);
  ASSERT_TRUE(Exists(path)) << path;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The lines after `header` up to the next [section].
std::vector<std::string> Section(const std::string& configuration, const std::string& header) {
  const std::vector<std::string> lines = Lines(configuration);
  auto at = std::find(lines.begin(), lines.end(), header);
  if (at == lines.end()) {
    ADD_FAILURE() << "no " << header << " in\n" << configuration;
    return {};
  }
  auto end = std::find_if(at + 1, lines.end(),
                          [](const std::string& l) { return !l.empty() && l.front() == '['; });
  return {at + 1, end};
}

std::vector<std::string> RunFolders() {
  std::vector<std::string> names;
  WIN32_FIND_DATAW entry;
  HANDLE find =
      FindFirstFileW(win::Utf16FromUtf8(TempFolder() + "\\packvault-dos-*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return names;
  do names.push_back(win::Utf8FromUtf16(entry.cFileName));
  while (FindNextFileW(find, &entry));
  FindClose(find);
  return names;
}

// A variable of this process set for one test, the old value back at its end.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const std::string& value) : name_(name) {
    const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n > 0) {
      std::wstring old(n, L'\0');
      old.resize(GetEnvironmentVariableW(name, old.data(), n));
      old_ = old;
    }
    SetEnvironmentVariableW(name, value.empty() ? nullptr : win::Utf16FromUtf8(value).c_str());
  }
  ~ScopedVariable() { SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

// A folder of the test's own under the temporary folder.
class TestFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = TempFolder() + "\\pv-dosbox-" + std::to_string(GetCurrentProcessId()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    RemoveTree(win::Utf16FromUtf8(root_));
    MakeFolder(root_);
  }
  void TearDown() override { RemoveTree(win::Utf16FromUtf8(root_)); }
  std::string Path(const std::string& relative) const { return root_ + "\\" + relative; }
  // A file at `relative`, its folders made on the way.
  std::string File(const std::string& relative, const std::string& bytes = "MZ") {
    const std::string path = Path(relative);
    MakeFolder(path.substr(0, path.find_last_of('\\')));
    PutFile(path, bytes);
    return path;
  }

  std::string root_;
};

// ---- Finding DOSBox -------------------------------------------------------------------------

class FindDosBox : public TestFolder {
 protected:
  void SetUp() override {
    TestFolder::SetUp();
    // Nothing of the machine's own: PATH and the install folders are the test's.
    path_.emplace(L"PATH", ";" + Path("path1") + ";\"" + Path("path 2") + "\"");
    x86_.emplace(L"ProgramFiles(x86)", Path("pf86"));
    own_.emplace(L"ProgramFiles", Path("pf"));
    local_.emplace(L"LOCALAPPDATA", Path("local"));
    MakeFolder(Path("path1"));
  }
  void TearDown() override {
    path_.reset();
    x86_.reset();
    own_.reset();
    local_.reset();
    TestFolder::TearDown();
  }

  std::optional<ScopedVariable> path_, x86_, own_, local_;
};

TEST_F(FindDosBox, TheChoiceThenPathThenTheInstallFoldersNewestFirst) {
  struct Case {
    const char* file;  // where it is, under the test's folder
    DosBoxPlace place;
  } cases[] = {
      {"choice\\My DOSBox.exe", DosBoxPlace::Chosen},
      {"path 2\\DOSBox.exe", DosBoxPlace::Path},
      {"pf86\\DOSBox-0.74-3\\DOSBox.exe", DosBoxPlace::InstallFolder},
      {"pf86\\DOSBox-0.74\\DOSBox.exe", DosBoxPlace::InstallFolder},
      {"pf\\DOSBox-0.74-3\\DOSBox.exe", DosBoxPlace::InstallFolder},
      {"pf\\DOSBox-0.74\\DOSBox.exe", DosBoxPlace::InstallFolder},
      {"local\\Programs\\DOSBox\\DOSBox.exe", DosBoxPlace::InstallFolder},
      {"pf86\\DOSBox-0.80\\DOSBox.exe", DosBoxPlace::InstallFolder},
      {"pf86\\DOSBox-0.75\\DOSBox.exe", DosBoxPlace::InstallFolder},
      {"pf\\DOSBox-SVN\\DOSBox.exe", DosBoxPlace::InstallFolder},
  };
  for (const Case& c : cases) File(c.file);
  // Not DOSBox: a folder named like it, a program of another name, a folder that does not match.
  MakeFolder(Path("path1\\DOSBox.exe"));
  File("pf86\\DOSBox-0.99\\dosbox-staging.exe");
  File("pf\\Tools\\DOSBox.exe");

  const std::string chosen = Path("choice\\My DOSBox.exe");
  for (const Case& c : cases) {
    const win::DosBoxProgram found = win::FindDosBoxWin32(chosen);
    EXPECT_EQ(found.path, Path(c.file)) << "expected " << c.file;
    EXPECT_EQ(found.place, c.place) << c.file;
    // Found once, it goes: the next one is looked for.
    ASSERT_TRUE(DeleteFileW(win::Utf16FromUtf8(Path(c.file)).c_str())) << c.file;
  }
  const win::DosBoxProgram none = win::FindDosBoxWin32(chosen);
  EXPECT_EQ(none.path, "");
  EXPECT_EQ(none.place, DosBoxPlace::None);
  EXPECT_EQ(win::DosBoxPlaceText(DosBoxPlace::None), "");
}

TEST_F(FindDosBox, AChoiceThatIsNoFileIsPassedOver) {
  File("pf\\DOSBox-0.74-3\\DOSBox.exe");
  MakeFolder(Path("a folder"));
  for (const std::string& chosen : {std::string(), Path("missing.exe"), Path("a folder"),
                                    std::string("\xFF\xFE bytes"), Path("say \"hi\".exe")}) {
    const win::DosBoxProgram found = win::FindDosBoxWin32(chosen);
    EXPECT_EQ(found.path, Path("pf\\DOSBox-0.74-3\\DOSBox.exe")) << chosen;
    EXPECT_EQ(found.place, DosBoxPlace::InstallFolder) << chosen;
  }
  // Without the variables (a 32-bit Windows has no ProgramFiles(x86)) nothing is looked up
  // in a folder that is not there.
  ScopedVariable noX86(L"ProgramFiles(x86)", "");
  ScopedVariable noOwn(L"ProgramFiles", "");
  ScopedVariable noLocal(L"LOCALAPPDATA", "");
  EXPECT_EQ(win::FindDosBoxWin32("").place, DosBoxPlace::None);
}

TEST(DosBoxMissing, TheTextSaysWhatWhereAndTheSetupTabInShortLines) {
  const std::string text = win::DosBoxMissingText();
  for (const char* needed : {"DOSBox for Windows", "0.74-3", "download", "DOSBox.exe", "Setup tab"})
    EXPECT_NE(text.find(needed), std::string::npos) << needed << " in\n" << text;
  for (const std::string& line : Lines(text)) EXPECT_LT(line.size(), 70u) << line;
}

// ---- A run ----------------------------------------------------------------------------------

class DosBoxRun : public TestFolder {
 protected:
  void SetUp() override {
    TestFolder::SetUp();
    dosbox_ = File("box\\DOSBox.exe");
    stage_ = Path("stage");
    program_ = File("stage\\PAKBURN.EXE");
  }
  std::string Configuration(const DosBoxRunWin32& run) {
    return FileBytes(run.Folder() + "\\DOSBOX.CONF").value_or("");
  }

  std::string dosbox_, stage_, program_;
};

TEST_F(DosBoxRun, TheWordsPortIsTheChosenComPortTheOtherIsDisabled) {
  struct Case {
    std::vector<std::string> words;
    int comPort;
    const char* serial1;
    const char* serial2;
  } cases[] = {
      {{"MYFIRS~1"}, 1, "serial1=directserial realport:COM1", "serial2=disabled"},
      {{"MYFIRS~1", "9600", "2"}, 2, "serial1=disabled", "serial2=directserial realport:COM2"},
      // DOS's COM2 on Windows' COM1: the port word picks DOSBox's port, the user Windows'.
      {{"MYFIRS~1", "9600", "2"}, 1, "serial1=disabled", "serial2=directserial realport:COM1"},
      {{"MYFIRS~1", "9600"}, 12, "serial1=directserial realport:COM12", "serial2=disabled"},
  };
  for (const Case& c : cases) {
    DosBoxRunWin32 run(dosbox_, program_, c.words, stage_, c.comPort);
    EXPECT_EQ(Section(Configuration(run), "[serial]"),
              (std::vector<std::string>{c.serial1, c.serial2}))
        << c.comPort;
  }
}

TEST_F(DosBoxRun, ItWritesTheLadderAndTheConfigurationAndGivesTheStart) {
  const std::vector<std::string> words{"MYFIRS~1", "9600", "2"};
  DosBoxRunWin32 run(dosbox_, program_, words, stage_, 2);
  const std::string temp = TempFolder() + "\\packvault-dos-";
  EXPECT_EQ(run.Folder().compare(0, temp.size(), temp), 0) << run.Folder();

  EXPECT_EQ(FileBytes(run.Folder() + "\\RUN.BAT"),
            win::dos::ExitLadderBatch("PAKBURN.EXE", words, "Y:\\EXIT.TXT"));
  const std::string configuration = Configuration(run);
  EXPECT_EQ(configuration.find('\r'), std::string::npos);
  EXPECT_EQ(Section(configuration, "[dosbox]"), std::vector<std::string>{"memsize=16"});
  EXPECT_EQ(Section(configuration, "[autoexec]"),
            (std::vector<std::string>{"@echo off", "mount c \"" + stage_ + "\"",
                                      "mount y \"" + run.Folder() + "\"", "c:", "cls",
                                      "call Y:\\RUN.BAT", "exit"}));

  EXPECT_EQ(run.Application(), dosbox_);
  EXPECT_EQ(run.CommandLine(),
            "\"" + dosbox_ + "\" -conf \"" + run.Folder() + "\\DOSBOX.CONF\" -noconsole");
  EXPECT_EQ(run.Environment(),
            (std::vector<std::string>{"SDL_AUDIODRIVER=dummy", "SDL_VIDEO_CENTERED=1"}));
}

TEST_F(DosBoxRun, TheProgramsFolderIsDOnlyWhenItIsAnotherFolder) {
  const std::string tools = File("tools\\pakburn.exe");
  struct Case {
    std::string program;
    std::string current;
    bool elsewhere;
  } cases[] = {
      {program_, stage_, false},
      {program_, stage_ + "\\", false},
      {program_, Path("STAGE"), false},
      {program_, Path("stage\\..\\stage"), false},
      {root_ + "/stage/PAKBURN.EXE", stage_, false},
      {tools, stage_, true},
  };
  for (const Case& c : cases) {
    DosBoxRunWin32 run(dosbox_, c.program, {"MYFIRS~1"}, c.current, 1);
    const std::vector<std::string> autoexec = Section(Configuration(run), "[autoexec]");
    ASSERT_GE(autoexec.size(), 3u) << c.program;
    EXPECT_EQ(autoexec[1].compare(0, 9, "mount c \""), 0) << autoexec[1];
    const std::vector<std::string> batch = Lines(FileBytes(run.Folder() + "\\RUN.BAT").value());
    ASSERT_GE(batch.size(), 2u);
    if (c.elsewhere) {
      EXPECT_EQ(autoexec[2], "mount d \"" + Path("tools") + "\"");
      EXPECT_EQ(batch[1], "D:\\PAKBURN.EXE MYFIRS~1") << "the name as DOS writes it";
    } else {
      EXPECT_EQ(autoexec[2].compare(0, 9, "mount y \""), 0) << c.program << " in " << c.current;
      EXPECT_EQ(batch[1], "PAKBURN.EXE MYFIRS~1");
    }
  }
}

TEST_F(DosBoxRun, TheProgramInformationFileBesideTheProgramIsRead) {
  File("stage\\pakburn.pif",
       "[Packvault program information]\r\nclose_on_exit=no\r\n"
       "memory=4096\r\n");
  DosBoxRunWin32 run(dosbox_, program_, {}, stage_, 1);
  const std::string configuration = Configuration(run);
  EXPECT_EQ(Section(configuration, "[dosbox]"), std::vector<std::string>{"memsize=4"});
  const std::vector<std::string> autoexec = Section(configuration, "[autoexec]");
  EXPECT_EQ(std::find(autoexec.begin(), autoexec.end(), "exit"), autoexec.end())
      << "its window stays, as the file says";
}

TEST_F(DosBoxRun, TheExitCodeIsTheLaddersElse254AndTheFolderGoesWithTheRun) {
  std::string folder;
  {
    DosBoxRunWin32 run(dosbox_, program_, {"MYFIRS~1"}, stage_, 1);
    folder = run.Folder();
    struct Case {
      const char* exitFile;  // null: none written
      DWORD code;
      bool ended;
    } cases[] = {{nullptr, 254, false},
                 {"40\r\n", 40, true},
                 {"0\r\n", 0, true},
                 {"255\r\n", 255, true},
                 {"ECHO is off.\r\n", 254, false},
                 {"256\r\n", 254, false}};
    for (const Case& c : cases) {
      DeleteFileW(win::Utf16FromUtf8(folder + "\\EXIT.TXT").c_str());
      if (c.exitFile != nullptr) PutFile(folder + "\\EXIT.TXT", c.exitFile);
      EXPECT_EQ(run.ExitCode(), c.code) << (c.exitFile ? c.exitFile : "none");
      EXPECT_EQ(run.ProgramEnded(), c.ended) << (c.exitFile ? c.exitFile : "none");
    }
    // What DOSBox leaves there goes too.
    PutFile(folder + "\\stdout.txt", "DOSBox version 0.74-3\r\n");
  }
  EXPECT_FALSE(Exists(folder)) << folder;
}

TEST_F(DosBoxRun, WhatCannotStandInTheFilesIsRefusedBeforeAnythingIsWritten) {
  File("50% off\\PAKBURN.EXE");
  struct Case {
    const char* what;
    std::string dosbox;
    std::string program;
    std::vector<std::string> words;
    std::string current;
    int comPort;
    int number;
  } cases[] = {
      {"a redirection", dosbox_, program_, {"A>B"}, stage_, 1, 52},
      {"a variable", dosbox_, program_, {"OK", "%X%"}, stage_, 1, 52},
      {"a long word", dosbox_, program_, {"LONGNAME12"}, stage_, 1, 52},
      {"a long program name", dosbox_, Path("stage\\PAKBURNER.EXE"), {}, stage_, 1, 52},
      {"a % in the folder", dosbox_, Path("50% off\\PAKBURN.EXE"), {}, Path("50% off"), 1, 52},
      {"a quote in the folder", dosbox_, program_, {}, Path("say \"hi\""), 1, 52},
      {"a line end in the folder", dosbox_, program_, {}, stage_ + "\r\nmount e C:\\", 1, 52},
      {"no port", dosbox_, program_, {}, stage_, 0, 52},
      {"no such port", dosbox_, program_, {}, stage_, 256, 52},
      {"no DOSBox", Path("box\\none.exe"), program_, {}, stage_, 1, 53},
      {"no program", dosbox_, Path("stage\\NONE.EXE"), {}, stage_, 1, 53},
      {"no current folder", dosbox_, program_, {}, Path("gone"), 1, 76},
  };
  const std::vector<std::string> before = RunFolders();
  for (const Case& c : cases) {
    try {
      DosBoxRunWin32 run(c.dosbox, c.program, c.words, c.current, c.comPort);
      ADD_FAILURE() << c.what;
    } catch (const DosBoxError& e) {
      EXPECT_EQ(e.Number(), c.number) << c.what;
      EXPECT_NE(std::string(e.what()), "") << c.what;
    }
  }
  EXPECT_EQ(RunFolders(), before) << "no folder is left behind";
}

// A batch file chosen as DOSBox runs through the command interpreter: this one stands in for
// DOSBox and notes what it was given (its arguments, its environment, its current folder)
// beside the configuration, then writes the exit file as the ladder would.
TEST_F(DosBoxRun, AChosenBatchFileStartsThroughTheCommandInterpreter) {
  const std::string batch = File("R&D box\\dosbox.bat",
                                 "@echo off\r\n"
                                 "echo %*>\"%~dp2ARGS.TXT\"\r\n"
                                 "echo %SDL_VIDEO_CENTERED% %SDL_AUDIODRIVER%>\"%~dp2ENV.TXT\"\r\n"
                                 "cd>\"%~dp2CWD.TXT\"\r\n"
                                 "echo 40>\"%~dp2EXIT.TXT\"\r\n");
  ScopedVariable inherited(L"SDL_AUDIODRIVER", "alsa");
  DosBoxRunWin32 run(batch, program_, {"MYFIRS~1"}, stage_, 1);
  wchar_t system[MAX_PATH];
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  EXPECT_EQ(run.Application(), win::Utf8FromUtf16(std::wstring(system, n)) + "\\cmd.exe");
  const std::string conf = run.Folder() + "\\DOSBOX.CONF";
  EXPECT_EQ(run.CommandLine(), "\"" + run.Application() + "\" /d /v:off /s /c \"\"" + batch +
                                   "\" -conf \"" + conf + "\" -noconsole\"");
  EXPECT_FALSE(run.ProgramEnded());
  HANDLE process = run.Start();
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
  CloseHandle(process);
  EXPECT_TRUE(run.ProgramEnded());
  EXPECT_EQ(run.ExitCode(), 40u);
  EXPECT_EQ(Lines(FileBytes(run.Folder() + "\\ARGS.TXT").value_or("")),
            std::vector<std::string>{"-conf \"" + conf + "\" -noconsole"});
  EXPECT_EQ(Lines(FileBytes(run.Folder() + "\\ENV.TXT").value_or("")),
            std::vector<std::string>{"1 dummy"})
      << "the run's variables over the inherited ones";
  const std::string cwd = Lines(FileBytes(run.Folder() + "\\CWD.TXT").value_or("")).at(0);
  EXPECT_EQ(CompareStringOrdinal(win::Utf16FromUtf8(cwd).c_str(), -1,
                                 win::Utf16FromUtf8(run.Folder()).c_str(), -1, TRUE),
            CSTR_EQUAL)
      << cwd << " is where DOSBox's stdout.txt goes";
}

// Whether the ANSI code page writes the text exactly.
bool FitsCodePage(const std::wstring& text) {
  BOOL usedDefault = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), int(text.size()),
                                    nullptr, 0, nullptr, &usedDefault);
  return n > 0 && !usedDefault;
}

TEST_F(DosBoxRun, AFolderNameOutsideTheCodePageIsGivenInAFormDosBoxCanOpen) {
  ASSERT_NE(GetACP(), UINT(CP_UTF8)) << "a code page that writes every name proves nothing";
  // "Jürgen" fits the Western code pages, Omega the Greek one only: outside the code page the
  // folder's short name stands for it where there is one that fits, else the run is refused.
  for (const char* name : {"J\xC3\xBCrgen", "\xCE\xA9mega"}) {
    const std::string stage = Path(name);
    const std::string program = File(std::string(name) + "\\PAKBURN.EXE");
    wchar_t shortForm[MAX_PATH];
    const DWORD shortSize =
        GetShortPathNameW(win::Utf16FromUtf8(stage).c_str(), shortForm, MAX_PATH);
    const bool longFits = FitsCodePage(win::Utf16FromUtf8(stage));
    const bool opens =
        longFits || (shortSize > 0 && FitsCodePage(std::wstring(shortForm, shortSize)));
    try {
      DosBoxRunWin32 run(dosbox_, program, {}, stage, 1);
      EXPECT_TRUE(opens) << name;
      const std::string configuration = Configuration(run);
      // Written in the ANSI code page: read back through it.
      const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, configuration.data(),
                                        int(configuration.size()), nullptr, 0);
      ASSERT_GT(n, 0) << name;
      std::wstring text(std::size_t(n), L'\0');
      MultiByteToWideChar(CP_ACP, 0, configuration.data(), int(configuration.size()), text.data(),
                          n);
      const std::vector<std::string> autoexec = Section(win::Utf8FromUtf16(text), "[autoexec]");
      ASSERT_GE(autoexec.size(), 2u);
      const std::string mounted = autoexec[1].substr(9, autoexec[1].size() - 10);
      if (longFits) {
        EXPECT_EQ(mounted, stage) << "the long name where it fits";
      }
      wchar_t longForm[MAX_PATH];
      const DWORD got = GetLongPathNameW(win::Utf16FromUtf8(mounted).c_str(), longForm, MAX_PATH);
      EXPECT_EQ(win::Utf8FromUtf16(std::wstring(longForm, got)), stage) << mounted;
    } catch (const DosBoxError& e) {
      EXPECT_FALSE(opens) << name << ": " << e.what();
      EXPECT_EQ(e.Number(), 52) << name;
    }
  }
}

}  // namespace

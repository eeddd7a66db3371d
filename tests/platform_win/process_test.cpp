// Shell start and process handles: command line words, where the program is found, exit codes
// through the handles; the terminal screen and keys of the console window; a real program on a
// pseudo-terminal.
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "platform/win/console.h"
#include "platform/win/process.h"
#include "platform/win/runtime.h"
#include "platform/win/scripted.h"
#include "tests/platform_win/private_world.h"
#include "tests/platform_win/program_folders.h"

namespace platform_win_test {
namespace {

using namespace win;

TEST(CommandLine, SplitsAtBlanksAndGroupsQuotedWords) {
  struct Case {
    const char* line;
    QStringList words;
  } cases[] = {
      {"PAKDUMP.EXE MYFIRS~1", {"PAKDUMP.EXE", "MYFIRS~1"}},
      {"PAKDUMP.EXE MYFIRS~1 9600 2", {"PAKDUMP.EXE", "MYFIRS~1", "9600", "2"}},
      {"  a   b  ", {"a", "b"}},
      {"tool \"two words\" x\"y z\"", {"tool", "two words", "xy z"}},
      {"tool \"\"", {"tool", ""}},
      {"tool a;rm -rf", {"tool", "a;rm", "-rf"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.words) << c.line;
}

// A current folder and a folder on PATH, each with programs; a scripted launcher.
class ShellStart : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folders_.valid()); }
  QString Cwd(const QString& name) { return folders_.path() + "/cwd/" + name; }
  QString Bin(const QString& name) { return folders_.path() + "/bin/" + name; }

  ProgramFolders folders_;
  ScriptedLauncher launcher_;
  ScopedProcessLauncher scoped_{launcher_};
};

TEST_F(ShellStart, FindsTheProgramInTheCurrentFolderFirst) {
  WriteBytes(Cwd("PAKDUMP.EXE"), "here");
  WriteBytes(Bin("PAKDUMP.EXE"), "path");
  WriteBytes(Bin("other"), "path");
  Shell("PAKDUMP.EXE MYFIRS~1 9600 2", vbNormalFocus);
  Shell("pakdump.exe X", vbHide);
  Shell("other", vbNormalFocus);
  ASSERT_EQ(launcher_.Started().size(), 3u);
  const StartRequest& first = launcher_.Started()[0];
  EXPECT_EQ(first.program, Cwd("PAKDUMP.EXE"));
  EXPECT_EQ(first.arguments, QStringList({"MYFIRS~1", "9600", "2"}));
  EXPECT_EQ(first.folder, folders_.path() + "/cwd");
  EXPECT_EQ(first.windowStyle, vbNormalFocus);
  EXPECT_EQ(first.commandLine, "PAKDUMP.EXE MYFIRS~1 9600 2");
  EXPECT_EQ(launcher_.Started()[1].program, Cwd("PAKDUMP.EXE"))
      << "name matched without regard to case";
  EXPECT_EQ(launcher_.Started()[2].program, Bin("other"));
}

TEST_F(ShellStart, AMissingProgramOrAnEmptyLineIsRaisedAndNothingStarts) {
  struct Case {
    const char* line;
    int number;
  } cases[] = {{"NOTHERE.EXE a", rt_error::FileNotFound}, {"   ", rt_error::InvalidProcedureCall}};
  for (const Case& c : cases) {
    try {
      Shell(c.line, vbNormalFocus);
      ADD_FAILURE() << c.line;
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.Number(), c.number) << c.line;
    }
  }
  EXPECT_TRUE(launcher_.Started().empty());
}

TEST_F(ShellStart, TheExitCodeIsStillActiveWhileTheProgramRunsThenItsCode) {
  WriteBytes(Cwd("TOOL.EXE"), "");
  launcher_.Enqueue({.exitCode = 131, .runningPolls = 2});
  DWORD pid = Shell("TOOL.EXE", vbNormalFocus);
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
  ASSERT_NE(process, nullptr);
  std::vector<DWORD> codes;
  for (int i = 0; i < 4; ++i) {
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(process, &code));
    codes.push_back(code);
  }
  EXPECT_EQ(codes, std::vector<DWORD>({STILL_ACTIVE, STILL_ACTIVE, 131, 131}));
  EXPECT_TRUE(CloseHandle(process));
  EXPECT_FALSE(CloseHandle(process));
  EXPECT_EQ(launcher_.OpenProcesses(), 0) << "an ended process is forgotten with its last handle";
}

TEST_F(ShellStart, OpenProcessFailsForUnknownIdsAndWithoutQueryRights) {
  WriteBytes(Cwd("TOOL.EXE"), "");
  DWORD pid = Shell("TOOL.EXE", vbNormalFocus);
  EXPECT_EQ(OpenProcess(0x0001 /* terminate only */, FALSE, pid), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid + 1), nullptr);
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 0), nullptr);
  DWORD code = 77;
  EXPECT_FALSE(GetExitCodeProcess(nullptr, &code));
  EXPECT_EQ(code, 77u) << "a failed read leaves the code alone";
}

TEST(TerminalScreenDrawing, ControlBytesMoveTheCursorAsATerminalDoes) {
  struct Case {
    const char* name;
    QByteArray bytes;
    QStringList lines;
  } cases[] = {
      {"bare CR overwrites", "Block 1 of 9\rBlock 2", {"Block 2 of 9"}},
      {"CR LF", "one\r\ntwo\r\n", {"one", "two", ""}},
      {"LF keeps the column", "ab\ncd", {"ab", "  cd"}},
      {"backspace", "abc\b\bX", {"aXc"}},
      {"tab", "a\tb", {"a       b"}},
      {"escape sequences swallowed",
       "\x1b[2J\x1b[1;1Hok\x1b"
       "7!",
       {"ok!"}},
      {"bell draws nothing", "a\ab", {"ab"}},
      {"UTF-8 text", "Z\xc3\xbcrich", {QString::fromUtf8("Z\xc3\xbcrich")}},
      {"other high bytes as Latin-1", "Z\xfc", {QString::fromUtf8("Z\xc3\xbc")}},
      {"a full line and CR LF leave no blank line",
       QByteArray(80, 'x') + "\r\ny",
       {QString(80, 'x'), "y"}},
      {"a full line wraps at the next character",
       QByteArray(80, 'x') + "z",
       {QString(80, 'x'), "z"}},
      {"backspace from the end of a full line",
       QByteArray(80, 'x') + "\bY",
       {QString(79, 'x') + "Y"}},
  };
  for (const Case& c : cases) {
    TerminalScreen screen;
    screen.Feed(c.bytes);
    EXPECT_EQ(screen.Lines(), c.lines) << c.name;
  }
}

TEST(TerminalScreenDrawing, LongLinesWrapAtEightyColumnsAndSequencesMaySpanFeeds) {
  TerminalScreen screen;
  screen.Feed(QByteArray(85, 'x'));
  ASSERT_EQ(screen.Lines().size(), 2);
  EXPECT_EQ(screen.Lines()[0].size(), 80);
  EXPECT_EQ(screen.Lines()[1], "xxxxx");
  TerminalScreen split;
  split.Feed("a\x1b[");
  split.Feed("31mb");
  EXPECT_EQ(split.Text(), "ab");
}

TEST(TerminalKeys, KeysBecomeTheBytesATerminalSends) {
  struct Case {
    int key;
    Qt::KeyboardModifiers modifiers;
    const char* text;
    QByteArray bytes;
  } cases[] = {
      {Qt::Key_Y, Qt::NoModifier, "y", "y"},
      {Qt::Key_Return, Qt::NoModifier, "\r", "\r"},
      {Qt::Key_Escape, Qt::NoModifier, "\x1b", "\x1b"},
      {Qt::Key_Backspace, Qt::NoModifier, "\b", "\x7f"},
      {Qt::Key_F1, Qt::NoModifier, "", "\x1bOP"},
      {Qt::Key_F5, Qt::NoModifier, "", "\x1b[15~"},
      {Qt::Key_F10, Qt::NoModifier, "", "\x1b[21~"},
      {Qt::Key_F12, Qt::NoModifier, "", "\x1b[24~"},
      {Qt::Key_Up, Qt::NoModifier, "", "\x1b[A"},
      {Qt::Key_C, Qt::ControlModifier, "\x03", "\x03"},
      {Qt::Key_Shift, Qt::ShiftModifier, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TerminalBytesForKey(c.key, c.modifiers, QString::fromLatin1(c.text)), c.bytes)
        << c.key;
  }
}

// A real program on a pseudo-terminal (no window without an application object).
TEST(ConsoleLaunch, AProgramRunsOnATerminalAndItsExitCodeComesBack) {
  QTemporaryDir dir;
  ConsoleLauncher launcher;
  StartRequest request;
  request.program = "/bin/sh";
  request.arguments = {"-c", "test -t 0 && test -t 1 && pwd > where; exit 7"};
  request.folder = dir.path();
  DWORD pid = launcher.Start(request);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
  DWORD code = 0;
  ASSERT_TRUE(launcher.QueryExitCode(pid, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(ReadBytes(dir.path() + "/where").trimmed(),
            QFile::encodeName(QFileInfo(dir.path()).canonicalFilePath()));
  launcher.Release(pid);
  EXPECT_FALSE(launcher.QueryExitCode(pid, &code));
}

TEST(ConsoleLaunch, AProgramThatCannotBeExecutedIsAStartFailure) {
  QTemporaryDir dir;
  WriteBytes(dir.path() + "/NOTEXEC.EXE", "data");
  ConsoleLauncher launcher;
  StartRequest request;
  request.program = dir.path() + "/NOTEXEC.EXE";
  request.folder = dir.path();
  EXPECT_THROW(launcher.Start(request), RuntimeError);
}

}  // namespace
}  // namespace platform_win_test

// The captured run: a real program's output bytes and exit code, where it is found and what
// it is given; the deadline; and the scripted twin that the front end's tests use.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "platform/win/captured.h"
#include "tests/platform_win/private_world.h"
#include "tests/platform_win/program_folders.h"

namespace platform_win_test {
namespace {

using namespace win;

// A current folder and a folder on PATH, each with a small shell program.
class CapturedHost : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folders_.valid()); }
  void Program(const QString& path, const QByteArray& body) {
    QFile f(folders_.path() + "/" + path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n" + body);
    f.close();
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
  }
  QString Cwd() const { return folders_.path() + "/cwd"; }

  ProgramFolders folders_{"/usr/bin:/bin"};
};

TEST_F(CapturedHost, GivesTheExitCodeAndTheOutputBytesAsTheyStand) {
  // NUL, CR LF and bytes past ASCII come back unchanged; standard error is not mixed in and
  // standard input is empty.
  Program("cwd/SHOW", "printf 'a\\000b\\r\\n\\351\\377'; echo noise >&2; cat; exit 7\n");
  const CapturedRun run = RunCaptured("SHOW");
  EXPECT_EQ(run.exitCode, 7u);
  EXPECT_EQ(run.output, QByteArray("a\0b\r\n\xE9\xFF", 7));
  EXPECT_FALSE(run.timedOut);
  EXPECT_FALSE(run.cut);
}

TEST_F(CapturedHost, PassesTheWordsAndRunsInTheCurrentFolder) {
  Program("bin/args", "for a in \"$@\"; do printf '[%s]' \"$a\"; done; pwd\n");
  const struct {
    const char* line;
    QByteArray words;
  } cases[] = {
      {"args", ""},
      {"args one two", "[one][two]"},
      {"args \"two words\" ;x", "[two words][;x]"},
      {"ARGS $HOME", "[$HOME]"},  // found without regard to case; nothing is expanded
  };
  for (const auto& c : cases) {
    const CapturedRun run = RunCaptured(c.line);
    EXPECT_EQ(run.exitCode, 0u) << c.line;
    EXPECT_EQ(run.output, c.words + QFile::encodeName(QDir(Cwd()).canonicalPath()) + "\n")
        << c.line;
  }
}

TEST_F(CapturedHost, WordsGivenApartReachTheProgramAsTheyStand) {
  Program("bin/args", "for a in \"$@\"; do printf '[%s]' \"$a\"; done\n");
  const CapturedRun run = RunCaptured("args", {"--json", "--", "a \"quoted\" name.tpk", ""});
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.output, "[--json][--][a \"quoted\" name.tpk][]");
  EXPECT_THROW(RunCaptured(QString(), QStringList{"x"}), RuntimeError);
}

TEST_F(CapturedHost, RefusesWhatCannotStart) {
  const struct {
    const char* line;
    int number;
  } cases[] = {{"", rt_error::InvalidProcedureCall},
               {"   ", rt_error::InvalidProcedureCall},
               {"NOSUCH.EXE", rt_error::FileNotFound},
               {"./nosuch", rt_error::FileNotFound}};
  for (const auto& c : cases) {
    try {
      RunCaptured(c.line);
      ADD_FAILURE() << "ran: " << c.line;
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.Number(), c.number) << c.line;
    }
  }
}

TEST_F(CapturedHost, ProgramPastItsDeadlineIsKilledAndTheOutputSoFarKept) {
  Program("cwd/hang", "echo started; exec sleep 60\n");
  const CapturedRun run = RunCaptured("hang", 200);
  EXPECT_TRUE(run.timedOut);
  EXPECT_EQ(run.exitCode, 128u + 9u);
  EXPECT_EQ(run.output, "started\n");
}

TEST(CapturedScripted, AnswersInOrderAndNotesEveryRequest) {
  ScriptedCapturedRunner runner;
  ScopedCapturedRunner scoped(runner);
  QString seenFolder;
  runner.Enqueue(
      {1, "first", false, false, [&](const CapturedRequest& r) { seenFolder = r.folder; }});
  runner.Enqueue({0, {}, true, false, {}});
  runner.Enqueue({0, "partial", false, true, {}});

  // The program is looked for as for a real run: /bin/sh is a path that exists.
  CapturedRun run = RunCaptured("/bin/sh -c x");
  EXPECT_EQ(run.exitCode, 1u);
  EXPECT_EQ(run.output, "first");
  EXPECT_EQ(seenFolder, QDir::currentPath());
  EXPECT_THROW(RunCaptured("/bin/sh"), RuntimeError);
  run = RunCaptured("/bin/sh");
  EXPECT_TRUE(run.timedOut);
  EXPECT_EQ(run.exitCode, 128u + 9u);
  run = RunCaptured("/bin/sh");  // no script left: ends at once with 0
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_TRUE(run.output.isEmpty());

  ASSERT_EQ(runner.Requests().size(), 4u);
  EXPECT_EQ(runner.Requests()[0].program, "/bin/sh");
  EXPECT_EQ(runner.Requests()[0].arguments, QStringList({"-c", "x"}));
  EXPECT_EQ(runner.Requests()[0].commandLine, "/bin/sh -c x");
  EXPECT_EQ(runner.Requests()[0].deadlineMs, kCapturedDeadlineMs);
  // A program that is not found never reaches the runner.
  EXPECT_THROW(RunCaptured("NOSUCH.EXE"), RuntimeError);
  EXPECT_EQ(runner.Requests().size(), 4u);
}

}  // namespace
}  // namespace platform_win_test

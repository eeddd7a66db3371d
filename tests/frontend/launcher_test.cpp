// The DOS program launcher: RunAndWait with launchBusy, ChangeToFolder, the staging folder and
// the launch sequence, with a scripted process and a manual clock; BringWindowToFront.
#include <sys/stat.h>
#include <csignal>
#include <unistd.h>
#include <sys/wait.h>
#include <sys/file.h>
#include <fcntl.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include "frontend/DosShell.h"
#include "frontend/WinTools.h"
#include "platform/win/run_folder.h"
#include "platform/win/runtime.h"
#include "platform/win/scripted.h"
#include "platform/win/window.h"
#include "tests/frontend/gui_world.h"

namespace frontend_gui {
namespace {

using frontend::DosShell;

int ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const win::RuntimeError& e) {
    return e.Number();
  }
  return 0;
}

// A current folder holding TOOL.EXE, a scripted launcher and a manual clock.
class Launcher : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    oldCwd_ = QDir::currentPath();
    WriteBytes(dir_.path() + "/TOOL.EXE", "");
    QDir::setCurrent(dir_.path());
  }
  void TearDown() override { QDir::setCurrent(oldCwd_); }

  QTemporaryDir dir_;
  QString oldCwd_;
  win::ScriptedLauncher launcher_;
  win::ScopedProcessLauncher scopedLauncher_{launcher_};
  win::ManualClock clock_;
  win::ScopedClock scopedClock_{clock_};
  DosShell shell_;
};

TEST_F(Launcher, TheToolsExitCodeComesBackAfterItEnds) {
  bool busyWhileRunning = false;
  launcher_.Enqueue({.exitCode = 131, .runningPolls = 3, .onExit = [&](const win::StartRequest&) {
                       busyWhileRunning = shell_.launchBusy;
                     }});
  EXPECT_EQ(shell_.RunAndWait("TOOL.EXE MYFIRS~1 9600 2", win::vbNormalFocus, true), 131u);
  EXPECT_TRUE(busyWhileRunning);
  EXPECT_FALSE(shell_.launchBusy);
  ASSERT_EQ(launcher_.Started().size(), 1u);
  EXPECT_EQ(launcher_.Started()[0].arguments, QStringList({"MYFIRS~1", "9600", "2"}));
  EXPECT_EQ(launcher_.Started()[0].windowStyle, win::vbNormalFocus);
  EXPECT_EQ(launcher_.Polls(), 4);
  EXPECT_EQ(clock_.Waits(), 3) << "one short pause between two polls, none after the last";
  EXPECT_EQ(launcher_.OpenProcesses(), 1) << "the tool's window waits for the verdict";
  shell_.EndConsole(QString());
  EXPECT_EQ(launcher_.OpenProcesses(), 0) << "the process handle was closed";
  EXPECT_EQ(launcher_.WindowEnds(), QStringList({QString()}));
}

TEST_F(Launcher, TheWindowProcessesItsMessagesWhileTheToolRuns) {
  bool handled = false;
  bool handledBeforeEnd = false;
  QTimer::singleShot(0, [&] { handled = true; });
  launcher_.Enqueue({.exitCode = 0, .runningPolls = 1, .onExit = [&](const win::StartRequest&) {
                       handledBeforeEnd = handled;
                     }});
  shell_.RunAndWait("TOOL.EXE", win::vbNormalFocus, true);
  EXPECT_TRUE(handledBeforeEnd);
}

TEST_F(Launcher, ASecondRunAndWaitWhileOneWaitsReturnsZeroAndStartsNothing) {
  win::DWORD nested = 99;
  launcher_.Enqueue({.exitCode = 40, .runningPolls = 2, .onExit = [&](const win::StartRequest&) {
                       nested = shell_.RunAndWait("TOOL.EXE again", win::vbNormalFocus, true);
                     }});
  EXPECT_EQ(shell_.RunAndWait("TOOL.EXE first", win::vbNormalFocus, true), 40u);
  EXPECT_EQ(nested, 0u);
  EXPECT_EQ(launcher_.Started().size(), 1u);
}

TEST_F(Launcher, AStartFailureIsRaisedWithLaunchBusyFalseAndTheNextStartWorks) {
  launcher_.Enqueue({.startFails = true});
  EXPECT_EQ(ErrorOf([&] { shell_.RunAndWait("TOOL.EXE", win::vbNormalFocus, true); }),
            win::rt_error::FileNotFound);
  EXPECT_FALSE(shell_.launchBusy);
  EXPECT_EQ(ErrorOf([&] { shell_.RunAndWait("MISSING.EXE", win::vbNormalFocus, true); }),
            win::rt_error::FileNotFound);
  EXPECT_FALSE(shell_.launchBusy);
  launcher_.Enqueue({.exitCode = 5});
  EXPECT_EQ(shell_.RunAndWait("TOOL.EXE", win::vbNormalFocus, true), 5u);
}

TEST_F(Launcher, AProcessThatCannotBeOpenedEndsTheWaitAtOnceWithZero) {
  launcher_.Enqueue({.exitCode = 77, .runningPolls = 5, .openFails = true});
  EXPECT_EQ(shell_.RunAndWait("TOOL.EXE", win::vbNormalFocus, true), 0u);
  EXPECT_EQ(clock_.Waits(), 0);
  EXPECT_FALSE(shell_.launchBusy);
}

TEST_F(Launcher, WithoutPumpingTheWaitStillPausesBetweenPolls) {
  launcher_.Enqueue({.exitCode = 3, .runningPolls = 2});
  EXPECT_EQ(shell_.RunAndWait("TOOL.EXE", win::vbNormalFocus, false), 3u);
  EXPECT_EQ(clock_.Waits(), 2);
}

TEST_F(Launcher, ChangeToFolderSetsTheDriveOnlyForADrivePrefix) {
  QDir().mkpath(dir_.path() + "/sub");
  const QString start = QDir::currentPath();
  struct Case {
    QString path;
    QChar drive;  // after the call, starting from C
    QString cwd;  // after the call
  } cases[] = {
      {"", 'C', start},
      {"D:", 'D', start},
      {"E:" + dir_.path() + "/sub", 'E', dir_.path() + "/sub"},
      {dir_.path() + "/sub", 'C', dir_.path() + "/sub"},
      {"f:\\" + dir_.path().mid(1).replace('/', '\\'), 'F', dir_.path()},
  };
  for (const Case& c : cases) {
    win::ChDrive("C");
    QDir::setCurrent(start);
    frontend::ChangeToFolder(c.path);
    EXPECT_EQ(win::CurDrive(), c.drive) << c.path.toStdString();
    EXPECT_EQ(QFileInfo(QDir::currentPath()).canonicalFilePath(),
              QFileInfo(c.cwd).canonicalFilePath())
        << c.path.toStdString();
  }
  win::ChDrive("C");
}

TEST_F(Launcher, ChangeToFolderRaisesForAMissingFolderOrDrive) {
  EXPECT_EQ(ErrorOf([&] { frontend::ChangeToFolder(dir_.path() + "/gone"); }),
            win::rt_error::PathNotFound);
  EXPECT_EQ(ErrorOf([&] { frontend::ChangeToFolder("1:/tmp"); }), win::rt_error::DeviceUnavailable);
  win::ChDrive("C");
}

// A program folder with the tool's files; staging folders in the private temporary folder.
class Staging : public Launcher {
 protected:
  void SetUp() override {
    Launcher::SetUp();
    program_ = dir_.path() + "/program";
    QDir().mkpath(program_);
    for (const char* name : {"PAKDUMP.EXE", "PAKDUMP.PIF", "PAKDUMP.BIN"}) {
      WriteBytes(program_ + "/" + name, QByteArray("new ") + name);
    }
    temporary_ = fs_.GetSpecialFolder(win::TemporaryFolder);
  }
  void TearDown() override {
    for (const QString& folder : Folders()) fs_.DeleteFolder(folder, true);
    Launcher::TearDown();
  }
  QStringList Folders() const {
    QStringList found;
    for (const QString& name :
         QDir(temporary_)
             .entryList({"Packvault-*"},
                        QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System))
      found << temporary_ + "/" + name;
    return found;
  }

  win::FileSystemObject fs_;
  QString program_;
  QString temporary_;
  const QStringList files_{"PAKDUMP.EXE", "PAKDUMP.PIF", "PAKDUMP.BIN"};
};

// Two windows staging at once must not share a folder: each run's is new, private and its own.
TEST_F(Staging, EachRunHasANewPrivateFolderOfItsOwnThatCleanUpAloneRemoves) {
  const QString first = frontend::StagingFolder(fs_);
  const QString second = frontend::StagingFolder(fs_);
  EXPECT_NE(first, second);
  for (const QString& folder : {first, second}) {
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith("Packvault-")) << folder.toStdString();
    EXPECT_EQ(QFileInfo(folder).path(), QDir::cleanPath(temporary_));
    EXPECT_TRUE(win::IsPrivateFolder(folder));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  frontend::CopyToStaging(fs_, program_, first, files_);
  frontend::CopyToStaging(fs_, program_, second, files_);
  EXPECT_EQ(ReadBytes(first + "/PAKDUMP.BIN"), "new PAKDUMP.BIN");
  frontend::ChangeToFolder(first);
  frontend::CleanUpStaging(fs_, program_, first);
  EXPECT_FALSE(QFileInfo::exists(first));
  EXPECT_EQ(ReadBytes(second + "/PAKDUMP.EXE"), "new PAKDUMP.EXE") << "the other run's is kept";
  EXPECT_EQ(QFileInfo(QDir::currentPath()).canonicalFilePath(),
            QFileInfo(program_).canonicalFilePath());
  frontend::CleanUpStaging(fs_, program_, second);
  EXPECT_EQ(Folders(), QStringList());
}

// A left-over is removed only when its front end is provably gone: its lock is free. One whose
// lock is held (another front end's run), one without a lock file and a link stay.
TEST_F(Staging, OnlyLeftOversWhoseFrontEndIsGoneAreRemoved) {
  const QString dead = temporary_ + "/Packvault-dead01";
  QDir().mkpath(dead);
  WriteBytes(dead + "/.lock", "");
  WriteBytes(dead + "/OLDIMG.TPK", "left over");
  const QString unlocked = temporary_ + "/Packvault-nolock";
  QDir().mkpath(unlocked);
  QDir().mkpath(dir_.path() + "/elsewhere");
  WriteBytes(dir_.path() + "/elsewhere/.lock", "");
  ASSERT_TRUE(QFile::link(dir_.path() + "/elsewhere", temporary_ + "/Packvault-link01"));
  // Another front end's run: a child process holds its lock.
  const QString alive = temporary_ + "/Packvault-alive1";
  QDir().mkpath(alive);
  WriteBytes(alive + "/.lock", "");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t other = ::fork();
  if (other == 0) {
    const int fd = ::open(QFile::encodeName(alive + "/.lock").constData(), O_RDONLY);
    ::flock(fd, LOCK_EX);
    char c = 'x';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);

  const QString mine = frontend::StagingFolder(fs_);  // sweeps first
  EXPECT_FALSE(QFileInfo::exists(dead));
  EXPECT_TRUE(QFileInfo::exists(alive + "/.lock"));
  EXPECT_TRUE(QFileInfo::exists(unlocked));
  EXPECT_TRUE(QFileInfo::exists(dir_.path() + "/elsewhere/.lock")) << "a link is never followed";
  EXPECT_TRUE(QFileInfo::exists(mine));
  EXPECT_EQ(win::RemoveAbandonedRunFolders(temporary_, "Packvault"), 0) << "ours is in use";

  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  EXPECT_EQ(win::RemoveAbandonedRunFolders(temporary_, "Packvault"), 1) << "its owner died";
  EXPECT_FALSE(QFileInfo::exists(alive));
  QFile::remove(temporary_ + "/Packvault-link01");
  ::close(ready[0]);
  ::close(ready[1]);
}

// A front end that died during a backup left its empty placeholder under the user's name; the
// sweep that removes its staging folder removes that too, but never a file that has content.
TEST_F(Staging, ASweepRemovesTheEmptyPlaceholdersOfADeadRunOnly) {
  const QString empty = dir_.path() + "/Killed.tpk";
  const QString filled = dir_.path() + "/Filled since.tpk";
  WriteBytes(empty, "");
  WriteBytes(filled, "");
  const pid_t run = ::fork();
  if (run == 0) {
    // A front end of its own: notes both, then dies without cleaning up.
    win::FileSystemObject fs;
    const QString staging = frontend::StagingFolder(fs);
    win::NoteRunPlaceholder(staging, empty);
    win::NoteRunPlaceholder(staging, filled);
    ::_exit(0);
  }
  ASSERT_GT(run, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(run, &status, 0), run);
  ASSERT_EQ(Folders().size(), 1);
  WriteBytes(filled, "TPK a real image by now");
  EXPECT_EQ(win::RemoveAbandonedRunFolders(temporary_, "Packvault"), 1);
  EXPECT_EQ(Folders(), QStringList());
  EXPECT_FALSE(QFileInfo::exists(empty));
  EXPECT_EQ(ReadBytes(filled), "TPK a real image by now");
}

TEST_F(Staging, AMissingToolFileIsRaisedByTheCopy) {
  QFile::remove(program_ + "/PAKDUMP.BIN");
  const QString staging = frontend::StagingFolder(fs_);
  EXPECT_EQ(ErrorOf([&] { frontend::CopyToStaging(fs_, program_, staging, files_); }),
            win::rt_error::FileNotFound);
  frontend::CleanUpStaging(fs_, program_, staging);
  EXPECT_FALSE(QFileInfo::exists(staging));
}

TEST_F(Staging, CleanUpWithoutAStagingFolderOnlyChangesTheFolder) {
  frontend::CleanUpStaging(fs_, program_, QString());
  EXPECT_EQ(Folders(), QStringList());
  EXPECT_EQ(QFileInfo(QDir::currentPath()).canonicalFilePath(),
            QFileInfo(program_).canonicalFilePath());
}

TEST_F(Staging, AStagingFolderThatIsALinkOrOpenToOthersIsNotUsed) {
  const QString staging = temporary_ + "/Packvault-byhand";
  QDir().mkpath(dir_.path() + "/elsewhere");
  ASSERT_TRUE(QFile::link(dir_.path() + "/elsewhere", staging));
  EXPECT_EQ(ErrorOf([&] { frontend::CopyToStaging(fs_, program_, staging, files_); }),
            win::rt_error::PermissionDenied);
  EXPECT_FALSE(QFileInfo::exists(dir_.path() + "/elsewhere/PAKDUMP.EXE"));
  QFile::remove(staging);
  QDir().mkpath(staging);
  ::chmod(QFile::encodeName(staging).constData(), 0777);
  EXPECT_EQ(ErrorOf([&] { frontend::CopyToStaging(fs_, program_, staging, files_); }),
            win::rt_error::PermissionDenied);
}

// The main window as the launch sequence sees it, with a record of what happened to it.
class RecordingWindow : public frontend::LaunchWindow {
 public:
  void ShowAtWork(const QString& text) override { log << "at work: " + text; }
  void HideAtWork() override { log << "at work hidden"; }
  void SetTabsEnabled(bool enabled) override { log << (enabled ? "tabs on" : "tabs off"); }
  void Minimize() override { log << "minimized"; }
  void RestoreNormal() override { log << "normal"; }
  win::HWND Handle() override { return nullptr; }
  QStringList log;
};

TEST_F(Launcher, TheLaunchSequenceLocksTheWindowWhileTheToolRunsAndMeasuresTheRunTime) {
  RecordingWindow window;
  QStringList duringRun;
  launcher_.Enqueue({.exitCode = 35, .runningPolls = 1, .onExit = [&](const win::StartRequest&) {
                       duringRun = window.log;
                       clock_.AdvanceSeconds(61);
                     }});
  frontend::LaunchResult result =
      frontend::Launch(shell_, window, "Packvault has launched PAKDUMP.", "TOOL.EXE X");
  EXPECT_EQ(duringRun,
            QStringList({"at work: Packvault has launched PAKDUMP.", "minimized", "tabs off"}));
  EXPECT_EQ(window.log.mid(3), QStringList({"at work hidden", "tabs on", "normal"}));
  EXPECT_EQ(result.exitCode, 35u);
  EXPECT_NEAR(result.elapsedDays * 86400.0, 61.025, 1e-6) << "61 s of run and one 25 ms pause";
  EXPECT_GT(result.elapsedDays, frontend::kRunTimeout);
}

// A window held open after the tool ended (the user reads its last words) does not count as
// run time: a tool that gave up after 10 s is no time-out, however long the user reads. The
// verdict sees the tool's last lines; the launch sequence is undone only after the window went.
TEST_F(Launcher, AFailedRunHoldsTheWindowWithTheVerdictAndTheRunTimeEndsWithTheTool) {
  RecordingWindow window;
  launcher_.Enqueue({.exitCode = 131,
                     .onExit = [&](const win::StartRequest&) { clock_.AdvanceSeconds(10); },
                     .heldPolls = 4000,  // 100 s of 25 ms pauses
                     .output = {"one", "two", "3", "4", "5", "6", "No Link"}});
  const double before = clock_.Now();
  QStringList seen;
  frontend::LaunchResult result =
      frontend::Launch(shell_, window, "x", "TOOL.EXE", [&](const frontend::LaunchResult& r) {
        seen = r.lastLines;
        return QStringLiteral("TOOL found no link.");
      });
  EXPECT_EQ(result.exitCode, 131u);
  EXPECT_EQ(seen, QStringList({"two", "3", "4", "5", "6", "No Link"}));
  EXPECT_EQ(launcher_.WindowEnds(), QStringList({"TOOL found no link."}));
  EXPECT_GT((clock_.Now() - before) * 86400.0, 100.0)
      << "the wait went on while the window was held";
  EXPECT_NEAR(result.elapsedDays * 86400.0, 10.0, 1e-6);
  EXPECT_LT(result.elapsedDays, frontend::kRunTimeout);
  EXPECT_EQ(window.log.mid(3), QStringList({"at work hidden", "tabs on", "normal"}));
  EXPECT_FALSE(shell_.launchBusy);
  EXPECT_EQ(launcher_.OpenProcesses(), 0);
}

TEST_F(Launcher, AGoodRunClosesTheWindowAtOnce) {
  RecordingWindow window;
  launcher_.Enqueue({.exitCode = 35, .heldPolls = 4000});
  const double before = clock_.Now();
  frontend::Launch(shell_, window, "x", "TOOL.EXE",
                   [](const frontend::LaunchResult&) { return QString(); });
  EXPECT_EQ(launcher_.WindowEnds(), QStringList({QString()}));
  EXPECT_LT((clock_.Now() - before) * 86400.0, 1.0) << "nothing waited for the user";
}

TEST_F(Launcher, AToolThatEndsAtOnceGivesZeroAndNoRunTime) {
  RecordingWindow window;
  frontend::LaunchResult result = frontend::Launch(shell_, window, "x", "TOOL.EXE");
  EXPECT_EQ(result.exitCode, 0u);
  EXPECT_EQ(result.elapsedDays, 0.0);
}

TEST_F(Launcher, AFailedStartUndoesTheLaunchSequenceBeforeItIsRaised) {
  RecordingWindow window;
  launcher_.Enqueue({.startFails = true});
  EXPECT_THROW(frontend::Launch(shell_, window, "x", "TOOL.EXE"), win::RuntimeError);
  EXPECT_EQ(window.log.mid(3), QStringList({"at work hidden", "tabs on", "normal"}));
  EXPECT_FALSE(shell_.launchBusy);
}

TEST(WindowToFront, AMinimizedWindowIsRestoredAndActivated) {
  QWidget main;
  main.resize(200, 100);
  main.show();
  QWidget other;
  other.show();
  other.activateWindow();
  QApplication::processEvents();
  main.showMinimized();
  QApplication::processEvents();
  win::HWND handle = win::HwndOf(&main);
  EXPECT_TRUE(win::IsIconic(handle));
  EXPECT_TRUE(frontend::BringWindowToFront(handle));
  EXPECT_FALSE(main.isMinimized());
  EXPECT_TRUE(main.isVisible());
  EXPECT_EQ(win::GetForegroundWindow(), handle);
  EXPECT_TRUE(frontend::BringWindowToFront(handle)) << "already in front";
}

TEST(WindowToFront, StaleHandlesAreRefused) {
  win::HWND stale = nullptr;
  {
    QWidget gone;
    gone.show();
    stale = win::HwndOf(&gone);
  }
  EXPECT_EQ(win::WidgetOf(stale), nullptr);
  EXPECT_FALSE(win::IsIconic(stale));
  EXPECT_FALSE(win::SetForegroundWindow(stale));
  EXPECT_EQ(win::GetWindowThreadProcessId(stale, nullptr), 0u);
}

}  // namespace
}  // namespace frontend_gui

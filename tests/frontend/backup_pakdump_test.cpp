// A whole backup through the workflow with the real process start: PAKDUMP from the program
// folder runs in its console window against the handheld simulator on a pseudo-terminal; the
// test answers its prompts by typing into that window, and the image is filed under the long
// name.
#include <cstdio>

#include <QFileInfo>
#include <QKeyEvent>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTimer>

#include "frontend/BackupWorkflow.h"
#include "platform/win/console.h"
#include "tests/frontend/console_user.h"
#include "tests/frontend/workflow_fixture.h"

namespace frontend_test {
namespace {

const QString kProgramFolder = QStringLiteral(PV_BUILD_DIR "/packvault");
const QString kSimulator = QStringLiteral(PV_BUILD_DIR "/bin/tabulon-sim");

// Types into the tool's console window what a user would: a key when the pack is to be placed,
// and N to each of the questions after the transfer; then reads its last line and closes it.
class ConsoleUser : public ConsoleReader {
 public:
  int questionsAnswered() const { return answered_; }

 private:
  void Answer(win::ConsoleWindow& console) override {
    const QString text = console.Screen().Text();
    if (!keySent_ && text.contains(QStringLiteral("press a key on the PC"))) {
      Type(&console, Qt::Key_Space, QStringLiteral(" "));
      keySent_ = true;
    }
    if (text.count(QStringLiteral("(Y/N)")) > answered_) {
      Type(&console, Qt::Key_N, QStringLiteral("N"));
      ++answered_;
    }
  }
  static void Type(QWidget* console, int key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(console, &press);
  }
  bool keySent_ = false;
  int answered_ = 0;
};

// Closes the tool's console window once the tool waits for the pack to be placed, as a user
// who gives up does; then allows the front end a generous deadline to come back.
class ClosingUser : public ConsoleReader {
 public:
  bool closed() const { return closed_; }
  bool deadlinePassed() const { return deadlinePassed_; }

 private:
  void Answer(win::ConsoleWindow& console) override {
    if (closed_ || !console.Screen().Text().contains(QStringLiteral("press a key on the PC")))
      return;
    closed_ = true;
    console.close();
    deadline_.setSingleShot(true);
    QObject::connect(&deadline_, &QTimer::timeout, [this] {
      deadlinePassed_ = true;
      for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* open = qobject_cast<win::ConsoleWindow*>(widget)) open->close();
    });
    deadline_.start(10000);
  }
  bool closed_ = false;
  bool deadlinePassed_ = false;
  QTimer deadline_;
};

class BackupWithPakdump : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QFileInfo::exists(kProgramFolder + QStringLiteral("/PAKDUMP.EXE")));
    ASSERT_TRUE(QFileInfo::exists(kProgramFolder + QStringLiteral("/PAKDUMP.BIN")));
    ASSERT_TRUE(QFileInfo::exists(kSimulator));
    link_ = dir_.path() + QStringLiteral("/com1");
    served_ = dir_.path() + QStringLiteral("/served.tpk");
    StartSimulator({});
  }
  void StartSimulator(const QStringList& extra) {
    simulator_.kill();
    simulator_.waitForFinished();
    QFile::remove(link_);
    simulator_.setProgram(kSimulator);
    simulator_.setArguments(QStringList{QStringLiteral("--generate"), QStringLiteral("3000"),
                                        QStringLiteral("--save"), served_, QStringLiteral("--link"),
                                        link_, QStringLiteral("--code"),
                                        kProgramFolder + QStringLiteral("/PAKDUMP.BIN"),
                                        QStringLiteral("--timeout"), QStringLiteral("60")} +
                            extra);
    simulator_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    simulator_.start();
    ASSERT_TRUE(simulator_.waitForStarted());
    // The simulator names its device on stdout once it is ready.
    while (!simulator_.readAllStandardOutput().contains("COM1") && !QFileInfo::exists(link_))
      ASSERT_TRUE(simulator_.waitForReadyRead(10000)) << "the simulator did not come up";
    qputenv("PAKDUMP_COM1", link_.toLocal8Bit());
  }
  void TearDown() override {
    qunsetenv("PAKDUMP_COM1");
    simulator_.kill();
    simulator_.waitForFinished();
  }

  // This test's staging folders left in the temporary folder.
  QStringList StagingLeftOvers() {
    return QDir(fs_.GetSpecialFolder(win::TemporaryFolder))
        .entryList({QStringLiteral("Packvault-*")}, QDir::Dirs | QDir::Hidden);
  }

  QTemporaryDir dir_;
  QString link_;
  QString served_;
  QProcess simulator_;
  win::FileSystemObject fs_;
  win::ScriptedDialogs dialogs_;
  frontend::DosShell shell_;
  FakeWindow window_;
};

TEST_F(BackupWithPakdump, ImageIsFiledUnderTheLongName) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  ConsoleUser user;
  frontend::BackupRequest request;
  request.currentPath = dir_.path();
  request.typedName = QStringLiteral("My first pack");
  frontend::WorkflowServices services{fs_, dialogs_, shell_, window_, kProgramFolder, dir_.path()};
  const frontend::BackupResult filed = frontend::RunBackup(services, request);

  const QString target = dir_.path() + QStringLiteral("/My first pack.tpk");
  ASSERT_TRUE(filed);
  EXPECT_EQ(*filed, target);
  ASSERT_EQ(dialogs_.MessageBoxes().size(), 1u);
  EXPECT_EQ(dialogs_.MessageBoxes()[0].prompt,
            QStringLiteral("Received 3,002 bytes in\n") + target);
  EXPECT_EQ(ReadFile(target), ReadFile(served_));
  EXPECT_EQ(user.questionsAnswered(), 1);
  // The tool's normal end (35) is a good run: its window closed by itself.
  EXPECT_EQ(user.LastLines(), QStringList());
  EXPECT_EQ(StagingLeftOvers(), QStringList());
}

// A run that fails holds its window with a line in words, which the user reads and closes; the
// box then quotes the tool.
TEST_F(BackupWithPakdump, AFailedRunHoldsItsWindowWithALineInWords) {
  StartSimulator({QStringLiteral("--status"), QStringLiteral("246")});  // no pack in slot C:
  ConsoleUser user;
  frontend::BackupRequest request;
  request.currentPath = dir_.path();
  request.typedName = QStringLiteral("Nobody there");
  frontend::WorkflowServices services{fs_, dialogs_, shell_, window_, kProgramFolder, dir_.path()};
  EXPECT_FALSE(frontend::RunBackup(services, request));
  EXPECT_EQ(
      user.LastLines(),
      QStringList({QStringLiteral("There is no pack in slot C: of the handheld. Press Enter or "
                                  "Esc to close this window.")}));
  ASSERT_EQ(dialogs_.MessageBoxes().size(), 1u);
  EXPECT_TRUE(dialogs_.MessageBoxes()[0].prompt.startsWith(QStringLiteral(
      "There is no pack in slot C: of the handheld, no data was received.\n\nPAKDUMP said:\n")))
      << dialogs_.MessageBoxes()[0].prompt.toStdString();
  EXPECT_EQ(StagingLeftOvers(), QStringList());
}

// Closing the console window ends the tool (a hang-up, exit code 129), and the front end comes
// back at once: the tool's code reported, nothing filed, no placeholder, no staging folder.
TEST_F(BackupWithPakdump, ClosingTheConsoleWindowEndsTheToolAndTheBackupComesBack) {
  ClosingUser user;
  frontend::BackupRequest request;
  request.currentPath = dir_.path();
  request.typedName = QStringLiteral("Given up");
  frontend::WorkflowServices services{fs_, dialogs_, shell_, window_, kProgramFolder, dir_.path()};
  EXPECT_FALSE(frontend::RunBackup(services, request));
  EXPECT_TRUE(user.closed());
  EXPECT_FALSE(user.deadlinePassed()) << "the tool did not end on the hang-up";
  EXPECT_TRUE(user.LastLines().isEmpty()) << "a window the user closed stays closed";
  ASSERT_EQ(dialogs_.MessageBoxes().size(), 1u);
  EXPECT_TRUE(
      dialogs_.MessageBoxes()[0].prompt.startsWith(QStringLiteral("PAKDUMP returned error 129")))
      << dialogs_.MessageBoxes()[0].prompt.toStdString();
  EXPECT_FALSE(shell_.launchBusy);
  EXPECT_FALSE(window_.minimized);
  EXPECT_TRUE(window_.tabsEnabled);
  EXPECT_FALSE(QFileInfo::exists(dir_.path() + QStringLiteral("/Given up.tpk")));
  EXPECT_EQ(StagingLeftOvers(), QStringList());
}

// A process of the test's desktop, ended with the test however it ends.
struct DesktopProcess : QProcess {
  ~DesktopProcess() override {
    if (state() == QProcess::NotRunning) return;
    terminate();
    if (!waitForFinished(10000)) kill();
    waitForFinished();
  }
};

// Reads lines until one is `wanted`; false when the deadline passes first.
bool WaitForLine(QProcess& process, const QString& wanted, QDeadlineTimer deadline);

// One line of a helper's output, waiting for it until the deadline.
QString ReadLine(QProcess& process, QDeadlineTimer deadline) {
  while (!process.canReadLine()) {
    if (deadline.hasExpired() || process.state() == QProcess::NotRunning) return QString();
    process.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
  }
  return QString::fromLocal8Bit(process.readLine()).trimmed();
}

bool WaitForLine(QProcess& process, const QString& wanted, QDeadlineTimer deadline) {
  while (!deadline.hasExpired()) {
    const QString line = ReadLine(process, deadline);
    if (line == wanted) return true;
    if (line.isEmpty() && (deadline.hasExpired() || process.state() == QProcess::NotRunning))
      return false;
  }
  return false;
}

// The same under a real X server with a window manager: the window manager closes PAKDUMP's
// console window (Alt+F4, as the user would), and Packvault's window is usable again within
// two seconds.
TEST_F(BackupWithPakdump, OnARealDesktopClosingTheConsoleWindowUnlocksPackvault) {
  const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
  const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
  const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
  if (xvfb.isEmpty() || openbox.isEmpty() || xdotool.isEmpty())
    GTEST_SKIP() << "needs Xvfb, openbox and xdotool (scripts/install-deps.sh)";

  DesktopProcess server;
  server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                      QStringLiteral("0"), QStringLiteral("1024x768x24"),
                      QStringLiteral("-nolisten"), QStringLiteral("tcp")});
  const QString number = ReadLine(server, QDeadlineTimer(20000));
  ASSERT_FALSE(number.isEmpty()) << "the X server did not come up";
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + number);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

  DesktopProcess manager;
  manager.setProcessEnvironment(env);
  manager.setProcessChannelMode(QProcess::MergedChannels);
  manager.start(openbox, {QStringLiteral("--startup"), QStringLiteral("/bin/echo ready")});
  ASSERT_TRUE(WaitForLine(manager, QStringLiteral("ready"), QDeadlineTimer(20000)))
      << "no window manager";

  // Under load the window manager has been seen to let Alt+F4 through to the console window,
  // which takes it as the key that starts the transfer: that run says nothing about
  // Packvault, so it is ended and the scenario begins again with a new simulator and folder.
  for (int attempt = 1;; ++attempt) {
    const QString folder = dir_.path() + QStringLiteral("/attempt %1").arg(attempt);
    ASSERT_TRUE(QDir().mkpath(folder));
    DesktopProcess packvault;
    packvault.setProcessEnvironment(env);
    packvault.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    packvault.start(QStringLiteral(PV_BUILD_DIR "/tests/frontend_desktop_helper"),
                    {kProgramFolder, folder});
    ASSERT_EQ(ReadLine(packvault, QDeadlineTimer(30000)), QStringLiteral("console"));

    // The console window to the front, then Alt+F4 typed on the keyboard: the window manager
    // closes the window it has in front. On a loaded machine the window manager may take its
    // time to put the window in front, and a keystroke before then closes nothing: the key is
    // typed only once the window manager reports the console window as the active one.
    const auto xdo = [&](const QStringList& arguments) {
      QProcess run;
      run.setProcessEnvironment(env);
      run.setProcessChannelMode(QProcess::SeparateChannels);
      run.start(xdotool, arguments);
      EXPECT_TRUE(run.waitForFinished(20000));
      return run.exitCode() == 0 ? QString::fromLocal8Bit(run.readAllStandardOutput()).trimmed()
                                 : QString();
    };
    const QString console = xdo({QStringLiteral("search"), QStringLiteral("--sync"),
                                 QStringLiteral("--name"), QStringLiteral("^PAKDUMP$")})
                                .section(QLatin1Char('\n'), 0, 0);
    ASSERT_FALSE(console.isEmpty()) << "no console window on the desktop";
    QDeadlineTimer inFront(20000);
    while (xdo({QStringLiteral("getactivewindow")}) != console) {
      ASSERT_FALSE(inFront.hasExpired()) << "the console window never came to the front";
      xdo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), console});
    }
    xdo({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("alt+F4")});
    const QString unlocked = ReadLine(packvault, QDeadlineTimer(2000));
    if (unlocked == QStringLiteral("transfer") && attempt < 3) {
      std::fprintf(stderr, "attempt %d: the console window took Alt+F4 as a key\n", attempt);
      packvault.terminate();  // as a session's end does: the console and its tool go too
      if (!packvault.waitForFinished(10000)) packvault.kill();
      StartSimulator({});
      continue;
    }
    EXPECT_EQ(
        unlocked,
        QStringLiteral("unlocked busy=0 tabs=1 minimized=0 message=PAKDUMP returned error 129"));
    EXPECT_TRUE(packvault.waitForFinished(20000));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/Desktop pack.tpk")));
    break;
  }
}

}  // namespace
}  // namespace frontend_test

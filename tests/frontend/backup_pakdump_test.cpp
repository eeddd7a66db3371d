// A whole backup through the workflow with the real process start: PAKDUMP from the program
// folder runs in its console window against the handheld simulator on a pseudo-terminal; the
// test answers its prompts by typing into that window, and the image is filed under the long
// name.
#include <QFileInfo>
#include <QKeyEvent>
#include <QProcess>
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
    if (closed_ || !console.Screen().Text().contains(QStringLiteral("press a key on the PC"))) return;
    closed_ = true;
    console.close();
    deadline_.setSingleShot(true);
    QObject::connect(&deadline_, &QTimer::timeout, [this] {
      deadlinePassed_ = true;
      for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* console = qobject_cast<win::ConsoleWindow*>(widget)) console->close();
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
    simulator_.setProgram(kSimulator);
    simulator_.setArguments({QStringLiteral("--generate"), QStringLiteral("3000"),
                             QStringLiteral("--save"), served_, QStringLiteral("--link"), link_,
                             QStringLiteral("--code"), kProgramFolder + QStringLiteral("/PAKDUMP.BIN"),
                             QStringLiteral("--timeout"), QStringLiteral("60")});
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
  EXPECT_EQ(dialogs_.MessageBoxes()[0].prompt, QStringLiteral("Received 3,002 bytes in\n") + target);
  EXPECT_EQ(ReadFile(target), ReadFile(served_));
  EXPECT_EQ(user.questionsAnswered(), 1);
  // The tool's normal end (35) is not 0: its window stayed open with how it ended.
  EXPECT_EQ(user.LastLines(),
            QStringList{QStringLiteral("PAKDUMP ended with exit code 35. Close this window to continue.")});
  EXPECT_FALSE(QFileInfo::exists(frontend::StagingFolder(fs_)));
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
  EXPECT_EQ(dialogs_.MessageBoxes()[0].prompt, QStringLiteral("PAKDUMP returned error 129"));
  EXPECT_FALSE(shell_.launchBusy);
  EXPECT_FALSE(window_.minimized);
  EXPECT_TRUE(window_.tabsEnabled);
  EXPECT_FALSE(QFileInfo::exists(dir_.path() + QStringLiteral("/Given up.tpk")));
  EXPECT_FALSE(QFileInfo::exists(frontend::StagingFolder(fs_)));
}

}  // namespace
}  // namespace frontend_test

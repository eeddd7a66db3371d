// The restore workflow with a DOS pack writer in DOSBox. First with our own DOS program:
// PAKBURN.EXE is an MZ program that sends the staged image on COM1 (the 8250 at 3F8h, 9600
// baud) to a peer on a pseudo-terminal and ends with the byte the peer answers. The front end's
// messages follow its exit code and run time; the run time comes from a clock the test moves on
// while DOSBox runs. Skipped without DOSBox or nasm. Then with stand-ins for DOSBox itself, for
// what the user sees when DOSBox ends before the program did.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <functional>

#include "frontend/RestoreWorkflow.h"
#include "platform/win/dosbox.h"
#include "tests/frontend/console_user.h"
#include "tests/frontend/workflow_fixture.h"
#include "tests/platform_win/fake_dosbox.h"
#include "tests/platform_win/serial_peer.h"

namespace frontend_test {
namespace {

using platform_win_test::FakeDosBox;

const QString kDosPrograms = QStringLiteral(PV_BUILD_DIR "/peers/dosprog");

// The host clock, with the run time's Now moved on by what the test adds.
class ShiftedClock : public win::Clock {
 public:
  explicit ShiftedClock(win::Clock& host) : host_(host) {}
  double Timer() override { return host_.Timer(); }
  double Now() override { return host_.Now() + shiftDays_; }
  void Wait(int ms) override { host_.Wait(ms); }
  void Sleep(int ms) override { host_.Sleep(ms); }
  void AdvanceSeconds(double seconds) { shiftDays_ += seconds / 86400.0; }

 private:
  win::Clock& host_;
  double shiftDays_ = 0;
};

// The user in front of the screen while the workflow waits: notes every console window of ours
// that is shown and what a held one said before closing it, and calls `whileDosBoxRuns` once
// when DOSBox's run is on (its run's folder is there).
class WatchingUser : public ConsoleReader {
 public:
  explicit WatchingUser(std::function<void()> whileDosBoxRuns = {})
      : whileDosBoxRuns_(std::move(whileDosBoxRuns)) {
    QObject::connect(&look_, &QTimer::timeout, [this] {
      if (called_ || !whileDosBoxRuns_) return;
      if (QDir(QDir::tempPath())
              .entryList({"packvault-dos-*"}, QDir::Dirs | QDir::Hidden)
              .isEmpty())
        return;
      called_ = true;
      whileDosBoxRuns_();
    });
    look_.start(20);
  }
  int ConsolesSeen() const { return consoles_; }
  const QStringList& HeldScreens() const { return screens_; }

 protected:
  void Answer(win::ConsoleWindow& console) override {
    if (!seen_.contains(&console)) {
      seen_ << &console;
      ++consoles_;
    }
    if (console.Held()) screens_ << console.Screen().Text();
  }

 private:
  std::function<void()> whileDosBoxRuns_;
  bool called_ = false;
  QTimer look_;
  QList<const void*> seen_;
  int consoles_ = 0;
  QStringList screens_;
};

QString Restored(const QString& image) {
  return QStringLiteral("The pack image\n") + image +
         QStringLiteral("\nwas handed to PAKBURN and it ended without an error.");
}

class RestoreInDosBox : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    program_ = dir_.path() + "/program";
    QDir().mkpath(program_);
    WriteFile(program_ + "/PAKBURN.PIF", "[Packvault program information]\nclose_on_exit=yes\n");
    WriteFile(program_ + "/PAKBURN.BIN", "code");
    WriteFile(program_ + "/APAKBURN.BIN", "code");
    win::SetClock(nullptr);
    clock_ = std::make_unique<ShiftedClock>(win::CurrentClock());
    win::SetClock(clock_.get());
  }
  void TearDown() override {
    win::SetClock(nullptr);
    qunsetenv("PAKDUMP_COM1");
  }
  QStringList StagingFolders() {
    return QDir(fs_.GetSpecialFolder(win::TemporaryFolder))
        .entryList({frontend::kStagingFolderName + QStringLiteral("-*")},
                   QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
  }

  QTemporaryDir dir_;
  QString program_;
  std::unique_ptr<ShiftedClock> clock_;
  win::FileSystemObject fs_;
  frontend::DosShell shell_;
  FakeWindow window_;
};

class RestoreInRealDosBox : public RestoreInDosBox {
 protected:
  void SetUp() override {
    if (win::FindDosBox().isEmpty()) GTEST_SKIP() << "dosbox is not installed";
    if (!QFile::exists(kDosPrograms + "/BURNPLAY.EXE")) GTEST_SKIP() << "nasm is not installed";
    RestoreInDosBox::SetUp();
    ASSERT_TRUE(QFile::copy(kDosPrograms + "/BURNPLAY.EXE", program_ + "/PAKBURN.EXE"));
  }
};

TEST_F(RestoreInRealDosBox, TheImageGoesOutOnComOneAndTheExitCodeGivesTheMessage) {
  struct Case {
    unsigned char answer;
    double runSeconds;
    const char* message;  // empty: the restore went well
  } cases[] = {
      {0, 0, ""},
      {40, 0, "PAKBURN returned error 40"},
      {122, 90, "PAKBURN timeout, no link was established!"},
  };
  QByteArray data;
  for (int i = 0; i < 300; ++i) data.append(static_cast<char>(i * 7));
  const QByteArray image = Image(static_cast<int>(data.size()), data);
  const QString path = dir_.path() + "/Trip games.tpk";
  WriteFile(path, image);
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.answer));
    platform_win_test::SerialPeer peer;
    ASSERT_TRUE(peer.Ready());
    qputenv("PAKDUMP_COM1", QFile::encodeName(peer.Device()));
    peer.Serve(static_cast<int>(image.size()), c.answer);
    WatchingUser user([&] { clock_->AdvanceSeconds(c.runSeconds); });
    win::ScriptedDialogs dialogs;
    frontend::WorkflowServices services{fs_, dialogs, shell_, window_, program_, dir_.path()};
    frontend::RestoreImage(services, path, false);
    EXPECT_EQ(peer.Received(), image);
    QStringList shown;
    for (const auto& box : dialogs.MessageBoxes()) shown << box.prompt;
    EXPECT_EQ(shown, QStringList{*c.message ? QString::fromLatin1(c.message) : Restored(path)});
    // PAKBURN's screen is DOSBox's (headless here); DOSBox's own lines stay in its log.
    EXPECT_EQ(user.ConsolesSeen(), 0);
    EXPECT_FALSE(shell_.launchBusy);
    EXPECT_EQ(StagingFolders(), QStringList());
  }
}

// DOSBox that cannot start shows its last lines in PAKBURN's window, held with a line in words;
// one that ran the program to its end shows nothing of its own.
TEST_F(RestoreInDosBox, ADosBoxThatEndsBeforeThePackWriterShowsItsLastLines) {
  WriteFile(program_ + "/PAKBURN.EXE", QByteArray("MZ\x10\x00", 4) + QByteArray(60, '\0'));
  const QString path = dir_.path() + "/Trip games.tpk";
  WriteFile(path, Image(4, "pack"));
  const QByteArray noise =
      "echo 'DOSBox version 0.74-3'\n"
      "echo 'CONFIG:Loading primary settings from config file DOSBOX.CONF'\n";
  struct Case {
    const char* what;
    QByteArray script;
    QString message;
    QStringList held;  // the held window's screen, its lines; empty: no window at all
  } cases[] = {
      {"cannot start",
       noise + "echo \"Exit to error: Can't init SDL\" >&2\nexit 1\n",
       QStringLiteral("PAKBURN returned error 254"),
       {"DOSBox ended before PAKBURN did; the last lines of its log:", "DOSBox version 0.74-3",
        "CONFIG:Loading primary settings from config file DOSBOX.CONF",
        "Exit to error: Can't init SDL",
        "PAKBURN ended with error 254: the pack was not written. Press Enter or Esc to",
        "close this window."}},
      {"the program ran to its end",
       noise + "printf '0\\r\\n' > \"$run/EXIT.TXT\"\n",
       Restored(path),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDosBox dosbox(c.script);
    WatchingUser user;
    win::ScriptedDialogs dialogs;
    frontend::WorkflowServices services{fs_, dialogs, shell_, window_, program_, dir_.path()};
    frontend::RestoreImage(services, path, false);
    ASSERT_EQ(dialogs.MessageBoxes().size(), 1u);
    EXPECT_EQ(dialogs.MessageBoxes()[0].prompt, c.message);
    if (c.held.isEmpty()) {
      EXPECT_EQ(user.ConsolesSeen(), 0);
    } else {
      EXPECT_EQ(user.ConsolesSeen(), 1);
      ASSERT_EQ(user.HeldScreens().size(), 1);
      EXPECT_EQ(user.HeldScreens()[0].split('\n'), c.held);
    }
    EXPECT_FALSE(shell_.launchBusy);
    EXPECT_EQ(StagingFolders(), QStringList());
  }
}

}  // namespace
}  // namespace frontend_test

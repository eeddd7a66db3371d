// The restore workflow with a DOS pack writer of our own in DOSBox: PAKBURN.EXE is an MZ
// program that sends the staged image on COM1 (the 8250 at 3F8h, 9600 baud) to a peer on a
// pseudo-terminal and ends with the byte the peer answers. The front end's messages follow its
// exit code and run time; the run time comes from a clock the test moves on while the tool
// runs. Skipped without DOSBox or nasm.
#include <QFile>
#include <QFileInfo>

#include "frontend/RestoreWorkflow.h"
#include "platform/win/dosbox.h"
#include "tests/frontend/console_user.h"
#include "tests/frontend/workflow_fixture.h"
#include "tests/platform_win/serial_peer.h"

namespace frontend_test {
namespace {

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

// The user watching PAKBURN's window: while it is there the clock moves on by `seconds` once.
class WatchingUser : public ConsoleReader {
 public:
  WatchingUser(ShiftedClock& clock, double seconds) : clock_(clock), seconds_(seconds) {}

 protected:
  void Answer(win::ConsoleWindow& /*console*/) override {
    if (moved_) return;
    moved_ = true;
    clock_.AdvanceSeconds(seconds_);
  }

 private:
  ShiftedClock& clock_;
  double seconds_;
  bool moved_ = false;
};

class RestoreInDosBox : public ::testing::Test {
 protected:
  void SetUp() override {
    if (win::FindDosBox().isEmpty()) GTEST_SKIP() << "dosbox is not installed";
    if (!QFile::exists(kDosPrograms + "/BURNPLAY.EXE")) GTEST_SKIP() << "nasm is not installed";
    ASSERT_TRUE(dir_.isValid());
    program_ = dir_.path() + "/program";
    QDir().mkpath(program_);
    ASSERT_TRUE(QFile::copy(kDosPrograms + "/BURNPLAY.EXE", program_ + "/PAKBURN.EXE"));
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

  QTemporaryDir dir_;
  QString program_;
  std::unique_ptr<ShiftedClock> clock_;
  win::FileSystemObject fs_;
  frontend::DosShell shell_;
  FakeWindow window_;
};

TEST_F(RestoreInDosBox, TheImageGoesOutOnComOneAndTheExitCodeGivesTheMessage) {
  struct Case {
    unsigned char answer;
    double runSeconds;
    const char* message;  // empty: none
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
    platform_win_test::SerialPeer peer;
    ASSERT_TRUE(peer.Ready());
    qputenv("PAKDUMP_COM1", QFile::encodeName(peer.Device()));
    peer.Serve(static_cast<int>(image.size()), c.answer);
    WatchingUser user(*clock_, c.runSeconds);
    win::ScriptedDialogs dialogs;
    frontend::WorkflowServices services{fs_, dialogs, shell_, window_, program_, dir_.path()};
    frontend::RestoreImage(services, path, false);
    EXPECT_EQ(peer.Received(), image) << "answer " << int(c.answer);
    QStringList shown;
    for (const auto& box : dialogs.MessageBoxes()) shown << box.prompt;
    EXPECT_EQ(shown, *c.message ? QStringList{c.message} : QStringList{})
        << "answer " << int(c.answer);
    EXPECT_FALSE(shell_.launchBusy);
    EXPECT_FALSE(QFileInfo::exists(frontend::StagingFolder(fs_)));
  }
}

}  // namespace
}  // namespace frontend_test

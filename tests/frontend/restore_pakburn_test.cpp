// The restore workflow with the real process start: the stand-in pack writer from the program
// folder runs in its console window on a pseudo-terminal, checks the staged copy and ends with
// the exit code that PAKBURN_EXIT asks for.
#include <QFileInfo>

#include "frontend/RestoreWorkflow.h"
#include "tests/frontend/console_user.h"
#include "tests/frontend/workflow_fixture.h"

namespace frontend_test {
namespace {

class RestoreWithPakburn : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QFileInfo::exists(program_ + QStringLiteral("/PAKBURN.EXE")))
        << "build the pakburn target first";
    packs_ = dir_.path();
  }
  void TearDown() override { qunsetenv("PAKBURN_EXIT"); }

  const std::vector<win::ScriptedDialogs::Shown>& Restore(const QByteArray& image,
                                                          const char* exitCode) {
    qputenv("PAKBURN_EXIT", exitCode);
    const QString path = packs_ + QStringLiteral("/Trip games.tpk");
    WriteFile(path, image);
    frontend::WorkflowServices services{fs_, dialogs_, shell_, window_, program_, dir_.path()};
    frontend::RestoreImage(services, path, true);
    return dialogs_.MessageBoxes();
  }

  ConsoleReader reader_;  // closes a window held open after a failed run
  QTemporaryDir dir_;
  QString program_ = QStringLiteral(PV_BUILD_DIR "/packvault");
  QString packs_;
  win::FileSystemObject fs_;
  win::ScriptedDialogs dialogs_;
  frontend::DosShell shell_;
  FakeWindow window_;
};

TEST_F(RestoreWithPakburn, ExitCodeOfTheToolReachesTheMessage) {
  const auto& shown = Restore(Image(4, "pack"), "37");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].prompt, QStringLiteral("PAKBURN returned error 37"));
  // Its window stayed open with the tool's last words until the user closed it.
  EXPECT_EQ(reader_.LastLines(),
            QStringList{
                QStringLiteral("PAKBURN ended with exit code 37. Close this window to continue.")});
  EXPECT_FALSE(shell_.launchBusy);
  EXPECT_FALSE(QFileInfo::exists(frontend::StagingFolder(fs_)));
}

TEST_F(RestoreWithPakburn, GoodImageAndExitZeroEndWithoutAMessage) {
  EXPECT_TRUE(Restore(Image(4, "pack"), "0").empty());
  EXPECT_TRUE(reader_.LastLines().isEmpty()) << "a run that ends well closes its window";
}

TEST_F(RestoreWithPakburn, ToolRefusesAnImageWithoutItsTrailer) {
  // Long enough for the front end's header test, but not a whole pack image file.
  const auto& shown = Restore(Image(4, "pack", false), "0");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].prompt, QStringLiteral("PAKBURN returned error 40"));
}

}  // namespace
}  // namespace frontend_test

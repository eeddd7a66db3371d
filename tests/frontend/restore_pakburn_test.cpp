// The restore workflow with the real process start: the stand-in pack writer from the program
// folder runs in its console window on a pseudo-terminal, checks the staged copy and ends with
// the exit code that PAKBURN_EXIT asks for. A failed run's window is held with a line in words
// under the tool's last words; a good run closes it and says so in a message naming the image.
#include <QDir>
#include <QFileInfo>

#include "frontend/RestoreWorkflow.h"
#include "tests/frontend/console_user.h"
#include "tests/frontend/workflow_fixture.h"

namespace frontend_test {
namespace {

// The user reading a held window: what was on its screen, then it is closed.
class HeldWindowReader : public ConsoleReader {
 public:
  const QStringList& HeldScreens() const { return screens_; }

 protected:
  void Answer(win::ConsoleWindow& console) override {
    if (console.Held()) screens_ << console.Screen().Text();
  }

 private:
  QStringList screens_;
};

class RestoreWithPakburn : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QFileInfo::exists(program_ + QStringLiteral("/PAKBURN.EXE")))
        << "build the pakburn target first";
  }
  void TearDown() override { qunsetenv("PAKBURN_EXIT"); }

  // The staging folders left in the temporary folder: none once a restore is over.
  QStringList StagingFolders() {
    return QDir(fs_.GetSpecialFolder(win::TemporaryFolder))
        .entryList({frontend::kStagingFolderName + QStringLiteral("-*")},
                   QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
  }

  QTemporaryDir dir_;
  QString program_ = QStringLiteral(PV_BUILD_DIR "/packvault");
  win::FileSystemObject fs_;
  frontend::DosShell shell_;
  FakeWindow window_;
};

TEST_F(RestoreWithPakburn, AFailedRunHoldsItsWindowAGoodOneSaysSoNamingTheImage) {
  const QString image = dir_.path() + QStringLiteral("/Trip games.tpk");
  struct Case {
    const char* what;
    QByteArray image;
    const char* exitCode;  // PAKBURN_EXIT
    QString message;
    QString heldLine;    // the held window's last line; empty: no window was held
    QString toolsWords;  // the tool's own line above it
  } cases[] = {
      {"error 37", Image(4, "pack"), "37", QStringLiteral("PAKBURN returned error 37"),
       QStringLiteral("PAKBURN ended with error 37: the pack was not written. ") + win::kCloseHint,
       QStringLiteral("Ending with exit code 37")},
      {"an image without its trailer", Image(4, "pack", false), "0",
       QStringLiteral("PAKBURN returned error 40"),
       QStringLiteral("PAKBURN ended with error 40: the pack was not written. ") + win::kCloseHint,
       QStringLiteral("TRIPGA~1.TPK is incomplete")},
      {"a good run", Image(4, "pack"), "0",
       QStringLiteral("The pack image\n") + image +
           QStringLiteral("\nwas handed to PAKBURN and it ended without an error."),
       QString(), QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qputenv("PAKBURN_EXIT", c.exitCode);
    WriteFile(image, c.image);
    HeldWindowReader reader;
    win::ScriptedDialogs dialogs;
    frontend::WorkflowServices services{fs_, dialogs, shell_, window_, program_, dir_.path()};
    frontend::RestoreImage(services, image, true);
    ASSERT_EQ(dialogs.MessageBoxes().size(), 1u);
    EXPECT_EQ(dialogs.MessageBoxes()[0].prompt, c.message);
    if (c.heldLine.isEmpty()) {
      EXPECT_EQ(dialogs.MessageBoxes()[0].title, QStringLiteral("Packrevive"));
      EXPECT_EQ(dialogs.MessageBoxes()[0].buttons, win::vbOKOnly | win::vbInformation);
      EXPECT_EQ(reader.LastLines(), QStringList()) << "a run that ends well closes its window";
    } else {
      // The window stayed with the tool's last words and the line in words until it was closed.
      EXPECT_EQ(reader.LastLines(), QStringList{c.heldLine});
      ASSERT_EQ(reader.HeldScreens().size(), 1);
      const QString screen = reader.HeldScreens()[0];
      const qsizetype verdict = screen.lastIndexOf(QStringLiteral("\nPAKBURN ended with error"));
      ASSERT_GT(verdict, 0) << screen.toStdString();
      EXPECT_TRUE(screen.left(verdict).section(QLatin1Char('\n'), -1).startsWith(c.toolsWords))
          << screen.toStdString();
    }
    EXPECT_FALSE(shell_.launchBusy);
    EXPECT_EQ(StagingFolders(), QStringList());
  }
}

}  // namespace
}  // namespace frontend_test

// The backup workflow against a scripted PAKDUMP: what counts as a received image, the
// messages for each outcome, the placeholder, the command line and the clean-up.
#include <QFileInfo>

#include "frontend/BackupWorkflow.h"
#include "tests/frontend/workflow_fixture.h"

namespace frontend_test {
namespace {

using frontend::BackupRequest;
using frontend::RunBackup;

const QString kNoData = QStringLiteral("Something went wrong with PAKDUMP, no data was received!");
const QString kTimeout = QStringLiteral("PAKDUMP timeout, no data was received!");
constexpr int kErrorBox = win::vbOKOnly | win::vbCritical;

class BackupWorkflow : public WorkflowTest {
 protected:
  BackupRequest Request(const QString& name = QStringLiteral("My first pack"), bool com2 = false) {
    BackupRequest request;
    request.currentPath = packs_;
    request.typedName = name;
    request.com2 = com2;
    return request;
  }
  QString Target(const QString& name = QStringLiteral("My first pack")) {
    return packs_ + '/' + name + QStringLiteral(".tpk");
  }
};

// A staging image that is not a whole pack image file is handled as no image at all: the
// placeholder goes and the exit code chooses the message.
struct TornImage {
  const char* what;
  QByteArray bytes;
};

class BackupTornImage : public BackupWorkflow, public ::testing::WithParamInterface<TornImage> {};

TEST_P(BackupTornImage, IsNoBackupAndRemovesThePlaceholder) {
  ScriptRun(10, 35, GetParam().bytes);
  EXPECT_FALSE(RunBackup(Services(), Request()));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].prompt, kNoData);
  EXPECT_EQ(Messages()[0].title, QStringLiteral("Packvault"));
  EXPECT_EQ(Messages()[0].buttons, kErrorBox);
  EXPECT_FALSE(QFileInfo::exists(Target()));
  EXPECT_FALSE(QFileInfo::exists(Staging()));
}

INSTANTIATE_TEST_SUITE_P(
    Images, BackupTornImage,
    ::testing::Values(TornImage{"six_bytes", Image(0, {}, false)},
                      TornImage{"seven_bytes", Image(0, {}, false) + QByteArray("\xFF", 1)},
                      TornImage{"length_beyond_data", Image(100, QByteArray(50, 'x'))},
                      TornImage{"no_trailer", Image(4, QByteArray("abcd"), false) + "zz"},
                      TornImage{"wrong_magic", Image(2, QByteArray("ab"), true, "TPX")}),
    [](const auto& p) { return std::string(p.param.what); });

TEST_F(BackupWorkflow, TornImageAfterTheTimeOutReportsTheTimeOut) {
  ScriptRun(61, 35, Image(100, QByteArray(50, 'x')));
  EXPECT_FALSE(RunBackup(Services(), Request()));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].prompt, kTimeout);
}

TEST_F(BackupWorkflow, CompleteImageIsFiledWithTheCountInTheLocalesGrouping) {
  const QByteArray image = Image(70000, QByteArray(70000, '\x42'));
  ASSERT_EQ(image.size(), 70008);
  ScriptRun(20, 131, image);  // the exit code does not matter once an image is there

  const auto filed = RunBackup(Services(), Request());
  ASSERT_TRUE(filed);
  EXPECT_EQ(*filed, Target());
  EXPECT_EQ(ReadFile(Target()), image);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].prompt, QStringLiteral("Received 70,002 bytes in\n") + Target());
  EXPECT_EQ(Messages()[0].title, QStringLiteral("Packvault"));
  EXPECT_EQ(Messages()[0].buttons, win::vbOKOnly | win::vbInformation);
  EXPECT_FALSE(QFileInfo::exists(Staging()));
}

TEST_F(BackupWorkflow, ReceivedCountFollowsTheUsersSeparator) {
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  ScriptRun(20, 35, Image(70000, QByteArray(70000, 'x')));
  ASSERT_TRUE(RunBackup(Services(), Request()));
  EXPECT_TRUE(Messages()[0].prompt.startsWith(QStringLiteral("Received 70.002 bytes in\n")));
}

TEST_F(BackupWorkflow, CountIsTheFileSizeLessMagicAndLength) {
  ScriptRun(5, 35, Image(1, QByteArray("A")));
  ASSERT_TRUE(RunBackup(Services(), Request()));
  EXPECT_EQ(Messages()[0].prompt, QStringLiteral("Received 3 bytes in\n") + Target());
}

// Without an image the run time comes first, then the exit code.
struct NoImage {
  const char* what;
  double seconds;
  win::DWORD exitCode;
  QString prompt;
  QString title;
};

class BackupNoImage : public BackupWorkflow, public ::testing::WithParamInterface<NoImage> {};

TEST_P(BackupNoImage, ReportsAndRemovesThePlaceholder) {
  ScriptRun(GetParam().seconds, GetParam().exitCode);
  EXPECT_FALSE(RunBackup(Services(), Request()));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].prompt, GetParam().prompt);
  EXPECT_EQ(Messages()[0].title, GetParam().title);
  EXPECT_EQ(Messages()[0].buttons, kErrorBox);
  EXPECT_FALSE(QFileInfo::exists(Target()));
  EXPECT_FALSE(QFileInfo::exists(Staging()));
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, BackupNoImage,
    ::testing::Values(
        NoImage{"exit0_after59s", 59, 0, kNoData, QStringLiteral("Packvault")},
        NoImage{"exit0_after61s", 61, 0, kTimeout, QStringLiteral("Packvault error")},
        NoImage{"exit37_after61s", 61, 37, kTimeout, QStringLiteral("Packvault error")},
        NoImage{"exit35", 10, 35, kNoData, QStringLiteral("Packvault")},
        NoImage{"exit37", 10, 37, QStringLiteral("PAKDUMP returned error 37"),
                QStringLiteral("Packvault error")},
        NoImage{"exit240", 1, 240, QStringLiteral("PAKDUMP returned error 240"),
                QStringLiteral("Packvault error")}),
    [](const auto& p) { return std::string(p.param.what); });

TEST_F(BackupWorkflow, CancelOnTheOverwriteQuestionChangesNothing) {
  WriteFile(Target(), "old image");
  dialogs_.AnswerMsgBox(win::vbCancel);
  EXPECT_FALSE(RunBackup(Services(), Request()));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].prompt, Target() + QStringLiteral("\nexists, overwite this file?"));
  EXPECT_EQ(Messages()[0].buttons, win::vbOKCancel | win::vbQuestion | win::vbDefaultButton2);
  EXPECT_EQ(Messages()[0].title, QStringLiteral("Packvault"));
  EXPECT_TRUE(launcher_.Started().empty());
  EXPECT_EQ(ReadFile(Target()), QByteArray("old image"));
  EXPECT_FALSE(QFileInfo::exists(Staging()));
}

TEST_F(BackupWorkflow, ExistingTargetSurvivesARunWithoutData) {
  WriteFile(Target(), "old image");
  dialogs_.AnswerMsgBox(win::vbOK);
  ScriptRun(10, 35);
  EXPECT_FALSE(RunBackup(Services(), Request()));
  EXPECT_EQ(ReadFile(Target()), QByteArray("old image"));
}

TEST_F(BackupWorkflow, ExistingTargetIsOverwrittenByANewImage) {
  WriteFile(Target(), "old image");
  dialogs_.AnswerMsgBox(win::vbOK);
  const QByteArray image = Image(3, QByteArray("new"));
  ScriptRun(10, 35, image);
  ASSERT_TRUE(RunBackup(Services(), Request()));
  EXPECT_EQ(ReadFile(Target()), image);
}

TEST_F(BackupWorkflow, PlaceholderStaysWhenTheToolCannotBeStarted) {
  win::ScriptedLauncher::Script script;
  script.startFails = true;
  launcher_.Enqueue(script);
  EXPECT_FALSE(RunBackup(Services(), Request()));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].prompt, QStringLiteral("Packvault couldn't execute\nPAKDUMP.EXE MYFIRS~1"));
  EXPECT_EQ(Messages()[0].title, QStringLiteral("Packvault error"));
  EXPECT_TRUE(QFileInfo::exists(Target()));
  EXPECT_EQ(QFileInfo(Target()).size(), 0);
  EXPECT_FALSE(shell_.launchBusy);
  EXPECT_FALSE(window_.minimized);
  EXPECT_FALSE(window_.atWorkShown);
  EXPECT_TRUE(window_.tabsEnabled);
  EXPECT_FALSE(QFileInfo::exists(Staging()));
}

TEST_F(BackupWorkflow, PlaceholderStaysWhenAToolFileIsMissing) {
  QFile::remove(program_ + QStringLiteral("/PAKDUMP.BIN"));
  EXPECT_FALSE(RunBackup(Services(), Request()));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].prompt, QStringLiteral("Could not create temporary files!"));
  EXPECT_EQ(Messages()[0].title, QStringLiteral("Packvault error"));
  EXPECT_TRUE(launcher_.Started().empty());
  EXPECT_TRUE(QFileInfo::exists(Target()));
  EXPECT_FALSE(QFileInfo::exists(Staging()));
}

TEST_F(BackupWorkflow, MissingFolderIsAnIllegalFileName) {
  BackupRequest request = Request();
  request.currentPath = packs_ + QStringLiteral("/no such folder");
  EXPECT_FALSE(RunBackup(Services(), request));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].prompt, QStringLiteral("Illegal file name:\n") + request.currentPath +
                                      QStringLiteral("/My first pack.tpk"));
  EXPECT_EQ(Messages()[0].title, QStringLiteral("Packvault error"));
  EXPECT_TRUE(launcher_.Started().empty());
}

TEST_F(BackupWorkflow, CommandLineNamesTheShortBaseAndCom2) {
  for (const bool com2 : {false, true}) {
    ScriptRun(1, 35);
    RunBackup(Services(), Request(QStringLiteral("My first pack"), com2));
  }
  ASSERT_EQ(launcher_.Started().size(), 2u);
  EXPECT_EQ(launcher_.Started()[0].commandLine, QStringLiteral("PAKDUMP.EXE MYFIRS~1"));
  EXPECT_EQ(launcher_.Started()[1].commandLine, QStringLiteral("PAKDUMP.EXE MYFIRS~1 9600 2"));
  EXPECT_EQ(launcher_.Started()[0].windowStyle, win::vbNormalFocus);
}

TEST_F(BackupWorkflow, ToolRunsInTheStagingFolderWithItsCompanions) {
  ScriptRun(1, 35);
  RunBackup(Services(), Request());
  ASSERT_EQ(launcher_.Started().size(), 1u);
  EXPECT_EQ(QDir::cleanPath(launcher_.Started()[0].folder), QDir::cleanPath(Staging()));
  EXPECT_EQ(stagedAtRun_, (QStringList{"PAKDUMP.BIN", "PAKDUMP.EXE", "PAKDUMP.PIF"}));
  EXPECT_EQ(window_.atWorkText, QStringLiteral("Packvault has launched PAKDUMP."));
  EXPECT_EQ(QDir::cleanPath(win::CurDir()), QDir::cleanPath(program_));
}

TEST_F(BackupWorkflow, LeftOverStagingFolderIsReusedAndRemoved) {
  QDir().mkpath(Staging());
  WriteFile(Staging() + QStringLiteral("/PAKDUMP.EXE"), "stale copy");
  WriteFile(Staging() + QStringLiteral("/OLD.TB3"), "split file of an earlier run");
  ScriptRun(1, 35, Image(2, "ok"));
  ASSERT_TRUE(RunBackup(Services(), Request()));
  EXPECT_TRUE(stagedAtRun_.contains(QStringLiteral("OLD.TB3")));
  EXPECT_FALSE(QFileInfo::exists(Staging()));
}

TEST_F(BackupWorkflow, TypedExtensionGetsASecondOne) {
  ScriptRun(1, 35, Image(2, "ok"));
  const auto filed = RunBackup(Services(), Request(QStringLiteral("name.tpk")));
  ASSERT_TRUE(filed);
  EXPECT_EQ(*filed, packs_ + QStringLiteral("/name.tpk.tpk"));
  EXPECT_TRUE(QFileInfo::exists(packs_ + QStringLiteral("/name.tpk.tpk")));
  EXPECT_FALSE(QFileInfo::exists(packs_ + QStringLiteral("/name.tpk")));
}

TEST_F(BackupWorkflow, BlanksAroundTheNameAreTrimmedForTheFile) {
  ScriptRun(1, 35, Image(2, "ok"));
  const auto filed = RunBackup(Services(), Request(QStringLiteral("  Games  ")));
  ASSERT_TRUE(filed);
  EXPECT_EQ(*filed, packs_ + QStringLiteral("/Games.tpk"));
}

TEST(BackupImageCheck, CompleteMeansMagicLengthAndTrailer) {
  EXPECT_TRUE(frontend::IsCompleteImage(Image(2, "ab")));
  EXPECT_TRUE(frontend::IsCompleteImage(Image(2, "abcd")));  // longer than announced
  EXPECT_FALSE(frontend::IsCompleteImage(Image(2, "a")));
  EXPECT_FALSE(frontend::IsCompleteImage(Image(2, "ab", false)));
  EXPECT_FALSE(frontend::IsCompleteImage(Image(2, "ab", true, "tpk")));
  EXPECT_FALSE(frontend::IsCompleteImage(QByteArray()));
}

}  // namespace
}  // namespace frontend_test

// The restore workflow against a scripted PAKBURN: the header test, the start checks with the
// description file, the staged copy, the command line and the exit codes.
#include <QFileInfo>

#include "frontend/RestoreWorkflow.h"
#include "tests/frontend/workflow_fixture.h"

namespace frontend_test {
namespace {

using frontend::RestoreImage;
using frontend::RestoreStart;
using frontend::StartRestore;

const QString kTitle = QStringLiteral("Packrevive error");

class RestoreWorkflow : public WorkflowTest {
 protected:
  QString PutImage(const QByteArray& bytes, const QString& name = QStringLiteral("Games.tpk")) {
    const QString path = packs_ + '/' + name;
    WriteFile(path, bytes);
    return path;
  }
};

// The header test: the length bytes are one unsigned big-endian number, and the file must
// hold at least the length + 6 bytes.
struct Header {
  const char* what;
  QByteArray bytes;
  bool valid;
};

class RestoreHeader : public RestoreWorkflow, public ::testing::WithParamInterface<Header> {};

TEST_P(RestoreHeader, PassesOrIsRefusedAndLeavesTheList) {
  const QString image = PutImage(GetParam().bytes);
  ScriptRun(10, 0);
  const frontend::RestoreResult result = RestoreImage(Services(), image, false);
  if (GetParam().valid) {
    EXPECT_FALSE(result.removeFirstEntry);
    EXPECT_EQ(launcher_.Started().size(), 1u);
    EXPECT_TRUE(Messages().empty());
  } else {
    EXPECT_TRUE(result.removeFirstEntry);
    EXPECT_TRUE(launcher_.Started().empty());
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].prompt, image + QStringLiteral("\nis not a valid TPK file!"));
    EXPECT_EQ(Messages()[0].title, kTitle);
    EXPECT_EQ(Messages()[0].buttons, win::vbOKOnly | win::vbCritical);
  }
  EXPECT_FALSE(QFileInfo::exists(Staging()));
}

INSTANTIATE_TEST_SUITE_P(
    Images, RestoreHeader,
    ::testing::Values(
        Header{"length_1_0_0", Image(65536, QByteArray(65536, 'x'), false), true},
        Header{"length_0_255_255", Image(65535, QByteArray(65535, 'x'), false), true},
        Header{"exactly_length_plus_6", Image(300, QByteArray(300, 'x'), false), true},
        Header{"whole_file_with_trailer", Image(300, QByteArray(300, 'x')), true},
        Header{"one_byte_short", Image(300, QByteArray(299, 'x'), false), false},
        Header{"length_1_0_0_one_short", Image(65536, QByteArray(65535, 'x'), false), false},
        Header{"lower_case_magic", Image(2, "ab", true, "tpk"), false},
        Header{"five_bytes", QByteArray("TPK\0\0", 5), false},
        Header{"empty_file", QByteArray(), false}),
    [](const auto& p) { return std::string(p.param.what); });

TEST_F(RestoreWorkflow, MissingImageIsReportedAndMustLeaveTheList) {
  const QString image = packs_ + QStringLiteral("/Gone.tpk");
  const RestoreStart start = StartRestore(Services(), image);
  EXPECT_EQ(start.next, RestoreStart::Next::Removed);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].prompt, image + QStringLiteral("\ncould not be found!"));
  EXPECT_EQ(Messages()[0].title, kTitle);
  EXPECT_TRUE(launcher_.Started().empty());
}

TEST_F(RestoreWorkflow, DescriptionFileIsShownFirst) {
  const QString image = PutImage(Image(2, "ab"));
  WriteFile(packs_ + QStringLiteral("/Games.txt"), "Three games and a diary.\r\nHave fun!");
  const RestoreStart start = StartRestore(Services(), image);
  EXPECT_EQ(start.next, RestoreStart::Next::ShowDescription);
  EXPECT_TRUE(start.description.startsWith(QStringLiteral("Three games and a diary.")));
  EXPECT_TRUE(start.description.contains(QStringLiteral("Have fun!")));
  EXPECT_TRUE(Messages().empty());
  EXPECT_TRUE(launcher_.Started().empty());
}

TEST_F(RestoreWorkflow, WithoutDescriptionTheRestoreFollowsAtOnce) {
  const QString image = PutImage(Image(2, "ab"));
  EXPECT_EQ(StartRestore(Services(), image).next, RestoreStart::Next::Restore);
}

TEST_F(RestoreWorkflow, StagesTheToolAndACopyUnderTheShortBase) {
  const QByteArray bytes = Image(2, "ab");
  const QString image = PutImage(bytes, QStringLiteral("My first pack.tpk"));
  QByteArray staged;
  win::ScriptedLauncher::Script script;
  script.onExit = [&](const win::StartRequest& request) {
    stagedAtRun_ = QDir(request.folder).entryList(QDir::Files, QDir::Name);
    staged = ReadFile(request.folder + QStringLiteral("/MYFIRS~1.TPK"));
  };
  launcher_.Enqueue(script);
  RestoreImage(Services(), image, true);
  ASSERT_EQ(launcher_.Started().size(), 1u);
  EXPECT_EQ(launcher_.Started()[0].commandLine, QStringLiteral("PAKBURN.EXE MYFIRS~1 9600 2"));
  EXPECT_EQ(stagedAtRun_, (QStringList{"APAKBURN.BIN", "MYFIRS~1.TPK", "PAKBURN.BIN",
                                       "PAKBURN.EXE", "PAKBURN.PIF"}));
  EXPECT_EQ(staged, bytes);
  EXPECT_EQ(window_.atWorkText, QStringLiteral("Packrevive has launched PAKBURN."));
  EXPECT_FALSE(QFileInfo::exists(Staging()));
  EXPECT_TRUE(QFileInfo::exists(image));
}

TEST_F(RestoreWorkflow, Com1AppendsNothing) {
  const QString image = PutImage(Image(2, "ab"), QStringLiteral("GAMES.TPK"));
  RestoreImage(Services(), image, false);
  ASSERT_EQ(launcher_.Started().size(), 1u);
  EXPECT_EQ(launcher_.Started()[0].commandLine, QStringLiteral("PAKBURN.EXE GAMES"));
}

// The exit code after the run; 122 means no link only after the time-out.
struct ExitCase {
  const char* what;
  double seconds;
  win::DWORD exitCode;
  QString prompt;  // empty: no message
};

class RestoreExit : public RestoreWorkflow, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(RestoreExit, ReportsOnlyErrors) {
  const QString image = PutImage(Image(2, "ab"));
  ScriptRun(GetParam().seconds, GetParam().exitCode);
  const frontend::RestoreResult result = RestoreImage(Services(), image, false);
  EXPECT_FALSE(result.removeFirstEntry);
  if (GetParam().prompt.isEmpty()) {
    EXPECT_TRUE(Messages().empty());
  } else {
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].prompt, GetParam().prompt);
    EXPECT_EQ(Messages()[0].title, kTitle);
  }
  EXPECT_FALSE(QFileInfo::exists(Staging()));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, RestoreExit,
    ::testing::Values(
        ExitCase{"code122_after30s", 30, 122, QStringLiteral("PAKBURN returned error 122")},
        ExitCase{"code122_after90s", 90, 122,
                 QStringLiteral("PAKBURN timeout, no link was established!")},
        ExitCase{"code37_after90s", 90, 37, QStringLiteral("PAKBURN returned error 37")},
        ExitCase{"code36", 5, 36, QStringLiteral("PAKBURN returned error 36")},
        ExitCase{"code254", 5, 254, QStringLiteral("PAKBURN returned error 254")},
        ExitCase{"code0", 5, 0, QString()}, ExitCase{"code35", 5, 35, QString()},
        ExitCase{"code255", 5, 255, QString()}),
    [](const auto& p) { return std::string(p.param.what); });

TEST_F(RestoreWorkflow, StartFailureIsReportedWithTheCommandLine) {
  const QString image = PutImage(Image(2, "ab"), QStringLiteral("GAMES.TPK"));
  win::ScriptedLauncher::Script script;
  script.startFails = true;
  launcher_.Enqueue(script);
  const frontend::RestoreResult result = RestoreImage(Services(), image, false);
  EXPECT_FALSE(result.removeFirstEntry);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].prompt, QStringLiteral("Packrevive couldn't execute\nPAKBURN.EXE GAMES"));
  EXPECT_FALSE(shell_.launchBusy);
  EXPECT_FALSE(QFileInfo::exists(Staging()));
}

TEST_F(RestoreWorkflow, MissingToolFileKeepsTheEntry) {
  QFile::remove(program_ + QStringLiteral("/APAKBURN.BIN"));
  const QString image = PutImage(Image(2, "ab"));
  const frontend::RestoreResult result = RestoreImage(Services(), image, false);
  EXPECT_FALSE(result.removeFirstEntry);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].prompt, QStringLiteral("Could not create temporary files!"));
  EXPECT_TRUE(launcher_.Started().empty());
  EXPECT_FALSE(QFileInfo::exists(Staging()));
}

}  // namespace
}  // namespace frontend_test

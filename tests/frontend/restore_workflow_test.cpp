// The restore workflow against a scripted PAKBURN: the header test, the start checks with the
// description file, the staged copy, the command line, and the exit codes with what they give:
// the message, and the line PAKBURN's window is held with.
#include <QFileInfo>

#include "frontend/RestoreWorkflow.h"
#include "tests/frontend/workflow_fixture.h"

namespace frontend_test {
namespace {

using frontend::RestoreImage;
using frontend::RestoreStart;
using frontend::StartRestore;

const QString kTitle = QStringLiteral("Packrevive error");

// What a restore that ended well says, naming the image.
QString Restored(const QString& image) {
  return QStringLiteral("The pack image\n") + image +
         QStringLiteral("\nwas handed to PAKBURN and it ended without an error.");
}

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
// The test list shows the case by its name, not its bytes.
void PrintTo(const Header& c, std::ostream* os) { *os << c.what; }

class RestoreHeader : public RestoreWorkflow, public ::testing::WithParamInterface<Header> {};

TEST_P(RestoreHeader, PassesOrIsRefusedAndLeavesTheList) {
  const QString image = PutImage(GetParam().bytes);
  ScriptRun(10, 0);
  const frontend::RestoreResult result = RestoreImage(Services(), image, false);
  if (GetParam().valid) {
    EXPECT_FALSE(result.removeFirstEntry);
    EXPECT_EQ(launcher_.Started().size(), 1u);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].prompt, Restored(image));
  } else {
    EXPECT_TRUE(result.removeFirstEntry);
    EXPECT_TRUE(launcher_.Started().empty());
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].prompt, image + QStringLiteral("\nis not a valid TPK file!"));
    EXPECT_EQ(Messages()[0].title, kTitle);
    EXPECT_EQ(Messages()[0].buttons, win::vbOKOnly | win::vbCritical);
  }
  EXPECT_EQ(StagingFolders(), QStringList());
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
  EXPECT_EQ(stagedAtRun_, (QStringList{"APAKBURN.BIN", "MYFIRS~1.TPK", "PAKBURN.BIN", "PAKBURN.EXE",
                                       "PAKBURN.PIF"}));
  EXPECT_EQ(staged, bytes);
  EXPECT_EQ(window_.atWorkText, QStringLiteral("Packrevive has launched PAKBURN."));
  EXPECT_EQ(StagingFolders(), QStringList());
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
  QString prompt;       // empty: the run went well
  QString consoleLine;  // what PAKBURN's window is held with; empty: it closes
};
// The test list shows the case by its name, not its bytes.
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.what; }

class RestoreExit : public RestoreWorkflow, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(RestoreExit, ReportsTheOutcomeAndHoldsAFailedRunsWindow) {
  const QString image = PutImage(Image(2, "ab"));
  ScriptRun(GetParam().seconds, GetParam().exitCode);
  const frontend::RestoreResult result = RestoreImage(Services(), image, false);
  EXPECT_FALSE(result.removeFirstEntry);
  ASSERT_EQ(Messages().size(), 1u);
  if (GetParam().prompt.isEmpty()) {
    EXPECT_EQ(Messages()[0].prompt, Restored(image));
    EXPECT_EQ(Messages()[0].title, QStringLiteral("Packrevive"));
    EXPECT_EQ(Messages()[0].buttons, win::vbOKOnly | win::vbInformation);
  } else {
    EXPECT_EQ(Messages()[0].prompt, GetParam().prompt);
    EXPECT_EQ(Messages()[0].title, kTitle);
    EXPECT_EQ(Messages()[0].buttons, win::vbOKOnly | win::vbCritical);
  }
  // PAKBURN's window: held with a line in words after a failure, closed after a good run.
  EXPECT_EQ(launcher_.WindowEnds(), QStringList{GetParam().consoleLine});
  EXPECT_EQ(StagingFolders(), QStringList());
}

INSTANTIATE_TEST_SUITE_P(
    Codes, RestoreExit,
    ::testing::Values(
        ExitCase{"code122_after30s", 30, 122, QStringLiteral("PAKBURN returned error 122"),
                 QStringLiteral("PAKBURN ended with error 122: the pack was not written.")},
        ExitCase{"code122_after90s", 90, 122,
                 QStringLiteral("PAKBURN timeout, no link was established!"),
                 QStringLiteral("PAKBURN found no link to the handheld in time (error 122): the "
                                "pack was not written.")},
        ExitCase{"code37_after90s", 90, 37, QStringLiteral("PAKBURN returned error 37"),
                 QStringLiteral("PAKBURN ended with error 37: the pack was not written.")},
        ExitCase{"code36", 5, 36, QStringLiteral("PAKBURN returned error 36"),
                 QStringLiteral("PAKBURN ended with error 36: the pack was not written.")},
        ExitCase{"code254", 5, 254, QStringLiteral("PAKBURN returned error 254"),
                 QStringLiteral("PAKBURN ended with error 254: the pack was not written.")},
        ExitCase{"code0", 5, 0, QString(), QString()},
        ExitCase{"code35", 5, 35, QString(), QString()},
        ExitCase{"code255", 5, 255, QString(), QString()},
        ExitCase{"code256", 5, 256, QString(), QString()}),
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
  EXPECT_EQ(StagingFolders(), QStringList());
}

TEST_F(RestoreWorkflow, MissingToolFileKeepsTheEntry) {
  // A maker's file missing is named with where it goes; our own program information file
  // missing is a failure to stage.
  struct Case {
    const char* removed;
    QString message;
  } cases[] = {
      {"APAKBURN.BIN",
       QStringLiteral("PAKBURN cannot be started: the maker's file APAKBURN.BIN is missing.\n"
                      "Copy it from the Tabulon Developer Pack into\n") +
           dir_.path() + "/maker"},
      {"PAKBURN.PIF", QStringLiteral("Could not create temporary files!")},
  };
  const QString image = PutImage(Image(2, "ab"));
  for (const Case& c : cases) {
    const QString removed = program_ + '/' + QString::fromLatin1(c.removed);
    const QByteArray kept = ReadFile(removed);
    QFile::remove(removed);
    win::ScriptedDialogs dialogs;
    frontend::WorkflowServices services{
        fs_, dialogs, shell_, window_, program_, documents_, dir_.path() + "/maker"};
    const frontend::RestoreResult result = RestoreImage(services, image, false);
    EXPECT_FALSE(result.removeFirstEntry) << c.removed;
    ASSERT_EQ(dialogs.MessageBoxes().size(), 1u) << c.removed;
    EXPECT_EQ(dialogs.MessageBoxes()[0].prompt, c.message);
    EXPECT_TRUE(launcher_.Started().empty()) << c.removed;
    EXPECT_EQ(StagingFolders(), QStringList()) << c.removed;
    WriteFile(removed, kept);
  }
}

TEST_F(RestoreWorkflow, TheMakersFilesAreTakenFromTheUsersFolderFirst) {
  const QString maker = dir_.path() + "/maker";
  QDir().mkpath(maker);
  WriteFile(maker + "/pakburn.exe", "the maker's PAKBURN");  // name matched without regard to case
  QFile::remove(program_ + "/PAKBURN.BIN");
  WriteFile(maker + "/PAKBURN.BIN", "the maker's code file");
  QByteArray staged;
  win::ScriptedLauncher::Script script;
  script.onExit = [&staged](const win::StartRequest& request) {
    staged = ReadFile(request.folder + "/PAKBURN.EXE") + "|" +
             ReadFile(request.folder + "/PAKBURN.BIN") + "|" +
             ReadFile(request.folder + "/APAKBURN.BIN");
  };
  launcher_.Enqueue(script);
  const QString image = PutImage(Image(2, "ab"));
  frontend::WorkflowServices services{fs_, dialogs_, shell_, window_, program_, documents_, maker};
  RestoreImage(services, image, false);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].prompt, Restored(image));
  EXPECT_EQ(staged, QByteArray("the maker's PAKBURN|the maker's code file|tool file APAKBURN.BIN"));
}

TEST(MakerFiles, TheUsersFolderFollowsTheDesktopsDataFolder) {
  const QByteArray data = qgetenv("XDG_DATA_HOME");
  const QByteArray home = qgetenv("HOME");
  struct Case {
    const char* xdg;
    const char* home;
    const char* folder;
  } cases[] = {{"/data", "/home/ann", "/data/packvault"},
               {"", "/home/ann", "/home/ann/.local/share/packvault"},
               {"relative/data", "/home/ann", "/home/ann/.local/share/packvault"},
               {"/data/", "/home/ann", "/data/packvault"}};
  for (const Case& c : cases) {
    qputenv("XDG_DATA_HOME", c.xdg);
    qputenv("HOME", c.home);
    EXPECT_EQ(frontend::MakerFolder(), QString::fromLatin1(c.folder)) << c.xdg;
  }
  qputenv("XDG_DATA_HOME", data);
  if (data.isNull()) qunsetenv("XDG_DATA_HOME");
  qputenv("HOME", home);
}

// The user's folder for the maker's files and a program folder, both empty.
class MakerFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    QDir().mkpath(maker);
    QDir().mkpath(program);
  }
  QTemporaryDir dir;
  const QString maker = dir.path() + "/maker";
  const QString program = dir.path() + "/program";
};

TEST_F(MakerFolders, TheSetupTabSaysWhereEachFileWasFoundAndWhereTheyGo) {
  WriteFile(maker + "/PAKBURN.EXE", "x");
  WriteFile(program + "/PAKBURN.EXE", "x");
  WriteFile(program + "/PAKBURN.BIN", "x");
  EXPECT_EQ(
      frontend::MakerFilesDetail(frontend::kPakburnMakerFiles, maker, program),
      "PAKBURN.EXE: in " + maker + "\nPAKBURN.BIN: in " + program + "\nAPAKBURN.BIN: missing");
  EXPECT_EQ(frontend::MakerFilesStatus(frontend::kPakburnMakerFiles, maker, program),
            "Missing for restores: APAKBURN.BIN\nCopy it into " + maker);
  // Below the home folder the folder is shown with ~.
  const QByteArray home = qgetenv("HOME");
  qputenv("HOME", QFile::encodeName(dir.path()));
  EXPECT_EQ(frontend::MakerFilesStatus({"PAKBURN.EXE"}, maker, program),
            "The maker's files for restores were found.\nThey are looked for in ~/maker first.");
  EXPECT_EQ(frontend::MakerFilesStatus({"X.BIN", "Y.BIN"}, maker, program),
            "Missing for restores: X.BIN, Y.BIN\nCopy them into ~/maker");
  qputenv("HOME", home);
  EXPECT_EQ(frontend::MissingMakerFiles(frontend::kPakburnMakerFiles, maker, program),
            QStringList{"APAKBURN.BIN"});
  EXPECT_EQ(frontend::MissingMakerFilesText({"PAKBURN.EXE", "PAKBURN.BIN"}, maker),
            "PAKBURN cannot be started: the maker's files PAKBURN.EXE, PAKBURN.BIN are missing.\n"
            "Copy them from the Tabulon Developer Pack into\n" +
                maker);
}

// The Setup tab over the files of both kinds: which kind lacks what, and the simulator's
// stand-in code file counted as missing.
TEST_F(MakerFolders, TheSetupTabNamesWhatEachKindOfRunLacks) {
  struct Case {
    const char* what;
    QByteArray code;  // PAKDUMP.BIN's content in the program folder; empty for none
    bool burn;        // the three PAKBURN files there
    QString status;
  };
  const Case cases[] = {
      {"all", "the maker's", true,
       "The maker's files for backups and restores were found.\nThey are looked for in " + maker +
           " first."},
      {"no code file", "", true, "Missing for backups: PAKDUMP.BIN\nCopy it into " + maker},
      {"the stand-in", "..tabulon-sim stand-in..", true,
       "Missing for backups: PAKDUMP.BIN\nCopy it into " + maker},
      {"no PAKBURN", "the maker's", false,
       "Missing for restores: PAKBURN.EXE, PAKBURN.BIN, APAKBURN.BIN\nCopy them into " + maker},
      {"nothing", "", false,
       "Missing: PAKDUMP.BIN, PAKBURN.EXE, PAKBURN.BIN, APAKBURN.BIN\nCopy them into " + maker},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const QString& name : frontend::kAllMakerFiles) QFile::remove(program + '/' + name);
    if (!c.code.isEmpty()) WriteFile(program + "/PAKDUMP.BIN", c.code);
    if (c.burn)
      for (const QString& name : frontend::kPakburnMakerFiles) WriteFile(program + '/' + name, "x");
    EXPECT_EQ(frontend::AllMakerFilesStatus(maker, program), c.status);
  }
}

}  // namespace
}  // namespace frontend_test

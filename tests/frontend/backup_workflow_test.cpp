// The backup workflow against a scripted PAKDUMP: what counts as a received image, the
// messages for each outcome, the placeholder, the command line and the clean-up.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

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
// The test list shows the case by its name, not its bytes.
void PrintTo(const TornImage& c, std::ostream* os) { *os << c.what; }

class BackupTornImage : public BackupWorkflow, public ::testing::WithParamInterface<TornImage> {};

TEST_P(BackupTornImage, IsNoBackupAndRemovesThePlaceholder) {
  ScriptRun(10, 35, GetParam().bytes);
  EXPECT_FALSE(RunBackup(Services(), Request()));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].prompt, kNoData);
  EXPECT_EQ(Messages()[0].title, QStringLiteral("Packvault"));
  EXPECT_EQ(Messages()[0].buttons, kErrorBox);
  EXPECT_FALSE(QFileInfo::exists(Target()));
  EXPECT_EQ(StagingFolders(), QStringList());
}

INSTANTIATE_TEST_SUITE_P(
    Images, BackupTornImage,
    ::testing::Values(TornImage{"six_bytes", Image(0, {}, false)},
                      TornImage{"seven_bytes", Image(0, {}, false) + QByteArray("\xFF", 1)},
                      TornImage{"length_beyond_data", Image(100, QByteArray(50, 'x'))},
                      TornImage{"no_trailer", Image(4, QByteArray("abcd"), false) + "zz"},
                      TornImage{"wrong_magic", Image(2, QByteArray("ab"), true, "TPX")}),
    [](const auto& p) { return std::string(p.param.what); });

// A long run is no time-out by itself: only the tool's "No Link" says that nothing answered.
TEST_F(BackupWorkflow, ALongRunWithoutAnImageIsATimeOutOnlyWhenTheToolSaidNoLink) {
  ScriptRun(61, 35, Image(100, QByteArray(50, 'x')));
  EXPECT_FALSE(RunBackup(Services(), Request()));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].prompt, kNoData);
  ScriptRun(61, 131, std::nullopt, {"No Link", "", "Fatal error - Aborting"});
  EXPECT_FALSE(RunBackup(Services(), Request()));
  ASSERT_EQ(Messages().size(), 2u);
  EXPECT_EQ(Messages()[1].prompt, kTimeout + "\n\nPAKDUMP said:\nNo Link\nFatal error - Aborting");
}

TEST_F(BackupWorkflow, CompleteImageIsFiledWithTheCountInTheLocalesGrouping) {
  const QByteArray image = Image(70000, QByteArray(70000, '\x42'));
  ASSERT_EQ(image.size(), 70008);
  ScriptRun(20, 35, image);

  const auto filed = RunBackup(Services(), Request());
  ASSERT_TRUE(filed);
  EXPECT_EQ(*filed, Target());
  EXPECT_EQ(ReadFile(Target()), image);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].prompt, QStringLiteral("Received 70,002 bytes in\n") + Target());
  EXPECT_EQ(Messages()[0].title, QStringLiteral("Packvault"));
  EXPECT_EQ(Messages()[0].buttons, win::vbOKOnly | win::vbInformation);
  EXPECT_EQ(StagingFolders(), QStringList());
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
// The test list shows the case by its name, not its bytes.
void PrintTo(const NoImage& c, std::ostream* os) { *os << c.what; }

class BackupNoImage : public BackupWorkflow, public ::testing::WithParamInterface<NoImage> {};

TEST_P(BackupNoImage, ReportsAndRemovesThePlaceholder) {
  ScriptRun(GetParam().seconds, GetParam().exitCode);
  EXPECT_FALSE(RunBackup(Services(), Request()));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].prompt, GetParam().prompt);
  EXPECT_EQ(Messages()[0].title, GetParam().title);
  EXPECT_EQ(Messages()[0].buttons, kErrorBox);
  EXPECT_FALSE(QFileInfo::exists(Target()));
  EXPECT_EQ(StagingFolders(), QStringList());
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, BackupNoImage,
    ::testing::Values(NoImage{"exit0_after59s", 59, 0, kNoData, QStringLiteral("Packvault")},
                      NoImage{"exit0_after61s", 61, 0, kNoData, QStringLiteral("Packvault")},
                      NoImage{"exit37_after61s", 61, 37,
                              QStringLiteral("PAKDUMP returned error 37"),
                              QStringLiteral("Packvault error")},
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
  EXPECT_EQ(StagingFolders(), QStringList());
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
  EXPECT_EQ(Messages()[0].prompt,
            QStringLiteral("Packvault couldn't execute\nPAKDUMP.EXE MYFIRS~1"));
  EXPECT_EQ(Messages()[0].title, QStringLiteral("Packvault error"));
  EXPECT_TRUE(QFileInfo::exists(Target()));
  EXPECT_EQ(QFileInfo(Target()).size(), 0);
  EXPECT_FALSE(shell_.launchBusy);
  EXPECT_FALSE(window_.minimized);
  EXPECT_FALSE(window_.atWorkShown);
  EXPECT_TRUE(window_.tabsEnabled);
  EXPECT_EQ(StagingFolders(), QStringList());
}

TEST_F(BackupWorkflow, PlaceholderStaysWhenAToolFileIsMissing) {
  QFile::remove(program_ + QStringLiteral("/PAKDUMP.PIF"));
  EXPECT_FALSE(RunBackup(Services(), Request()));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].prompt, QStringLiteral("Could not create temporary files!"));
  EXPECT_EQ(Messages()[0].title, QStringLiteral("Packvault error"));
  EXPECT_TRUE(launcher_.Started().empty());
  EXPECT_TRUE(QFileInfo::exists(Target()));
  EXPECT_EQ(StagingFolders(), QStringList());
}

// When the tool says why it gave up, the box names that cause and quotes its last lines, and
// its window is held with a line in words; without words of its own the exit code chooses.
struct ToolSaid {
  const char* what;
  win::DWORD exitCode;
  QStringList lines;
  QString message;  // the box's first part, before the quoted lines
  QString title;
  QString consoleLine;
};
void PrintTo(const ToolSaid& c, std::ostream* os) { *os << c.what; }

class BackupToolSaid : public BackupWorkflow, public ::testing::WithParamInterface<ToolSaid> {};

TEST_P(BackupToolSaid, TheBoxNamesTheCauseAndQuotesTheTool) {
  const ToolSaid& c = GetParam();
  ScriptRun(5, c.exitCode, std::nullopt, c.lines);
  EXPECT_FALSE(RunBackup(Services(), Request()));
  ASSERT_EQ(Messages().size(), 1u);
  QStringList said;
  for (const QString& line : c.lines)
    if (!line.trimmed().isEmpty()) said << line;
  said = said.mid(std::max<qsizetype>(0, said.size() - 3));
  const QString quoted = said.isEmpty() ? QString() : "\n\nPAKDUMP said:\n" + said.join('\n');
  EXPECT_EQ(Messages()[0].prompt, c.message + quoted);
  EXPECT_EQ(Messages()[0].title, c.title);
  EXPECT_EQ(launcher_.WindowEnds(), QStringList({c.consoleLine}));
  EXPECT_FALSE(QFileInfo::exists(Target()));
}

INSTANTIATE_TEST_SUITE_P(
    Causes, BackupToolSaid,
    ::testing::Values(
        ToolSaid{"port_missing",
                 131,
                 {"THE PAKDUMP UTILITY",
                  "cannot open /dev/ttyUSB0: No such file or directory "
                  "(set PAKDUMP_COM1)",
                  "No Link", "", "Fatal error - Aborting"},
                 "PAKDUMP could not open the serial port.",
                 "Packvault error",
                 "PAKDUMP could not open the serial port: see the line above."},
        ToolSaid{"no_link",
                 131,
                 {"Connecting...", "No Link", "Fatal error - Aborting"},
                 "PAKDUMP timeout, no data was received!",
                 "Packvault error",
                 "PAKDUMP found no link to the handheld: check the cable, the port and that the "
                 "handheld waits at NAME: of its BOOT option."},
        ToolSaid{"no_pack",
                 35,
                 {"ERROR - No Pack In Slot C:", "", "Pack not loaded"},
                 "There is no pack in slot C: of the handheld, no data was received.",
                 "Packvault error",
                 "There is no pack in slot C: of the handheld."},
        ToolSaid{"disk_full",
                 131,
                 {"Block 12 of 40", "Unable to write MYFIRS~1.TPK: no space left on device",
                  "Fatal error - Aborting"},
                 "The disk is full: PAKDUMP could not write the image.",
                 "Packvault error",
                 "The disk is full: the image could not be written."},
        ToolSaid{"name_refused",
                 131,
                 {"Cannot create MYFIRS~1.TPK: the folder MYFIRS~1.TPK is in the way",
                  "Fatal error - Aborting"},
                 "PAKDUMP could not write the image file.",
                 "Packvault error",
                 "PAKDUMP could not write the image file: see the line above."},
        ToolSaid{"silent_error",
                 2,
                 {},
                 kNoData,
                 "Packvault",
                 "PAKDUMP ended without receiving any data."},
        ToolSaid{"silent_high_code",
                 240,
                 {"Syntax is: pakdump <file name>"},
                 "PAKDUMP returned error 240",
                 "Packvault error",
                 "PAKDUMP stopped with error 240 before an image was received."}),
    [](const auto& p) { return std::string(p.param.what); });

// The code file that goes into the staging folder: the maker's on a real port (the user's
// folder first), the simulator's stand-in only against the simulator, none at all refused
// before anything is made or started.
class BackupCodeFile : public BackupWorkflow {
 protected:
  void TearDown() override { qunsetenv("PAKDUMP_COM1"); }
  QString Maker() { return dir_.path() + QStringLiteral("/maker"); }
  static QByteArray StandIn() { return "\x7F code image ... tabulon-sim stand-in ..."; }
  // PAKDUMP_COM1 names a link to a pseudo-terminal, as when the simulator is attached.
  void AttachSimulatedPort() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    const QString link = dir_.path() + QStringLiteral("/com1");
    ASSERT_TRUE(QFile::link(QString::fromLocal8Bit(::ptsname(master_)), link));
    qputenv("PAKDUMP_COM1", QFile::encodeName(link));
  }
  QByteArray StagedCode() {
    QByteArray staged;
    win::ScriptedLauncher::Script script;
    script.exitCode = 35;
    script.onExit = [&staged](const win::StartRequest& request) {
      QFile file(request.folder + QStringLiteral("/PAKDUMP.BIN"));
      if (file.open(QIODevice::ReadOnly)) staged = file.readAll();
    };
    launcher_.Enqueue(script);
    RunBackup(Services(), Request());
    return staged;
  }
  ~BackupCodeFile() override {
    if (master_ >= 0) ::close(master_);
  }
  int master_ = -1;
};

TEST_F(BackupCodeFile, RealPortTakesTheMakersFileFromTheUsersFolderFirst) {
  QDir().mkpath(Maker());
  WriteFile(Maker() + QStringLiteral("/pakdump.bin"), "the maker's, the user's copy");
  EXPECT_EQ(StagedCode(), "the maker's, the user's copy");
  QFile::remove(Maker() + QStringLiteral("/pakdump.bin"));
  EXPECT_EQ(StagedCode(), "tool file PAKDUMP.BIN");  // then the program folder's
}

TEST_F(BackupCodeFile, RealPortWithoutTheMakersFileStartsNothing) {
  // Nowhere at all, and only the simulator's stand-in: the same refusal, before the
  // placeholder, the staging folder or the tool.
  for (const bool standIn : {false, true}) {
    SCOPED_TRACE(standIn ? "stand-in only" : "none");
    QFile::remove(program_ + QStringLiteral("/PAKDUMP.BIN"));
    if (standIn) WriteFile(program_ + QStringLiteral("/PAKDUMP.BIN"), StandIn());
    const size_t before = Messages().size();
    EXPECT_FALSE(RunBackup(Services(), Request()));
    ASSERT_EQ(Messages().size(), before + 1);
    EXPECT_EQ(Messages().back().prompt,
              "PAKDUMP cannot be started: the maker's file PAKDUMP.BIN is missing.\n"
              "Copy it from the Tabulon Developer Pack into\n" +
                  Maker());
    EXPECT_EQ(Messages().back().title, QStringLiteral("Packvault error"));
    EXPECT_TRUE(launcher_.Started().empty());
    EXPECT_FALSE(QFileInfo::exists(Target()));
    EXPECT_EQ(StagingFolders(), QStringList());
  }
}

TEST_F(BackupCodeFile, SimulatedPortTakesTheStandIn) {
  AttachSimulatedPort();
  WriteFile(program_ + QStringLiteral("/PAKDUMP.BIN"), StandIn());
  QDir().mkpath(Maker());
  WriteFile(Maker() + QStringLiteral("/PAKDUMP.BIN"), "the maker's");
  EXPECT_EQ(StagedCode(), StandIn());
  // Without a stand-in the maker's file serves the simulator too.
  QFile::remove(program_ + QStringLiteral("/PAKDUMP.BIN"));
  EXPECT_EQ(StagedCode(), "the maker's");
}

TEST_F(BackupCodeFile, TheStandInIsFoundWhereTheBuildTreeAndThePackageKeepIt) {
  const QString root = dir_.path() + QStringLiteral("/root");
  struct Place {
    const char* programFolder;
    const char* standIn;
  };
  for (const Place& place : {Place{"/build/packvault", "/build/packvault/PAKDUMP.BIN"},
                             Place{"/build/packvault", "/build/bin/PAKDUMP.BIN"},
                             Place{"/usr/lib/packvault", "/usr/share/tabulon-sim/PAKDUMP.BIN"}}) {
    SCOPED_TRACE(place.standIn);
    QDir(root).removeRecursively();
    const QString program = root + QString::fromLatin1(place.programFolder);
    const QString standIn = root + QString::fromLatin1(place.standIn);
    QDir().mkpath(program);
    QDir().mkpath(QFileInfo(standIn).path());
    EXPECT_TRUE(frontend::SimulatorCodeFile(program).isEmpty());
    WriteFile(standIn, StandIn());
    EXPECT_EQ(frontend::SimulatorCodeFile(program), standIn);
  }
}

TEST_F(BackupCodeFile, OnlyAPseudoTerminalIsTheSimulator) {
  EXPECT_FALSE(frontend::PortIsSimulated(false));  // nothing named: the adapters found
  qputenv("PAKDUMP_COM1", "/dev/null");
  EXPECT_FALSE(frontend::PortIsSimulated(false));
  qputenv("PAKDUMP_COM1", QFile::encodeName(dir_.path() + QStringLiteral("/no such device")));
  EXPECT_FALSE(frontend::PortIsSimulated(false));
  AttachSimulatedPort();
  EXPECT_TRUE(frontend::PortIsSimulated(false));
  EXPECT_FALSE(frontend::PortIsSimulated(true));  // COM2 is still a real port
}

TEST_F(BackupWorkflow, AMissingFolderIsSaidToBeMissing) {
  BackupRequest request = Request();
  request.currentPath = packs_ + QStringLiteral("/no such folder");
  EXPECT_FALSE(RunBackup(Services(), request));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].prompt, QStringLiteral("The folder\n") + request.currentPath +
                                      QStringLiteral("\ndoes not exist. Choose a folder for the "
                                                     "backup with the browse button."));
  EXPECT_EQ(Messages()[0].title, QStringLiteral("Packvault error"));
  EXPECT_TRUE(launcher_.Started().empty());
  EXPECT_EQ(StagingFolders(), QStringList());
}

// A port that is not there (an adapter unplugged, the simulator not started) is named before
// anything is made; the maker's code file is not blamed.
TEST_F(BackupWorkflow, AMissingPortIsNamedBeforeAnythingStarts) {
  QFile::remove(program_ + QStringLiteral("/PAKDUMP.BIN"));
  portDevices_[1] = dir_.path() + QStringLiteral("/gone/pts");
  EXPECT_FALSE(RunBackup(Services(), Request(QStringLiteral("My first pack"), true)));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].prompt,
            QStringLiteral("PAKDUMP cannot be started: COM2 is ") + portDevices_[1] +
                QStringLiteral(", which is not there.\nPlug in the serial adapter (or start the "
                               "handheld simulator) and name its device in PAKDUMP_COM2."));
  EXPECT_TRUE(launcher_.Started().empty());
  EXPECT_FALSE(QFileInfo::exists(Target()));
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
  EXPECT_TRUE(QDir::cleanPath(launcher_.Started()[0].folder)
                  .startsWith(fs_.GetSpecialFolder(win::TemporaryFolder) + "/Packvault-"))
      << launcher_.Started()[0].folder.toStdString();
  EXPECT_EQ(stagedAtRun_, (QStringList{"PAKDUMP.BIN", "PAKDUMP.EXE", "PAKDUMP.PIF"}));
  EXPECT_EQ(window_.atWorkText, QStringLiteral("Packvault has launched PAKDUMP."));
  EXPECT_EQ(QDir::cleanPath(win::CurDir()), QDir::cleanPath(program_));
}

// Any name the host takes is filed as typed; PAKDUMP gets the name's 8.3 short base where it
// takes that, else a neutral name of ours, so that devices and odd characters still work.
struct TypedName {
  const char* what;
  QString typed;
  QString filed;  // the file name in the folder
  QString pakdumpBase;
};
void PrintTo(const TypedName& c, std::ostream* os) { *os << c.what; }

class BackupTypedName : public BackupWorkflow, public ::testing::WithParamInterface<TypedName> {};

TEST_P(BackupTypedName, IsFiledAsTypedWithAShortNamePakdumpTakes) {
  const TypedName& c = GetParam();
  ScriptRun(1, 35, Image(2, "ok"));
  const auto filed = RunBackup(Services(), Request(c.typed));
  ASSERT_TRUE(filed) << (Messages().empty() ? "" : Messages()[0].prompt.toStdString());
  EXPECT_EQ(*filed, packs_ + '/' + c.filed);
  EXPECT_EQ(QDir(packs_).entryList(QDir::Files | QDir::Hidden), QStringList({c.filed}));
  EXPECT_EQ(ReadFile(packs_ + '/' + c.filed), Image(2, "ok"));
  ASSERT_EQ(launcher_.Started().size(), 1u);
  EXPECT_EQ(launcher_.Started()[0].arguments, QStringList({c.pakdumpBase}));
  EXPECT_EQ(frontend::PakdumpBase(c.typed), c.pakdumpBase);
}

INSTANTIATE_TEST_SUITE_P(
    Names, BackupTypedName,
    ::testing::Values(TypedName{"device_con", "CON", "CON.tpk", "PVBACKUP"},
                      TypedName{"device_nul_lower", "nul", "nul.tpk", "PVBACKUP"},
                      TypedName{"device_com1", "com1", "com1.tpk", "PVBACKUP"},
                      TypedName{"device_com0", "COM0", "COM0.tpk", "PVBACKUP"},
                      TypedName{"device_conout", "CONOUT$", "CONOUT$.tpk", "PVBACKUP"},
                      TypedName{"colon", "a:b", "a:b.tpk", "A_B~1"},
                      TypedName{"backslash", "back\\slash", "back\\slash.tpk", "BACK_S~1"},
                      TypedName{"lower_extension", "Urlaub.tpk", "Urlaub.tpk", "URLAUB"},
                      TypedName{"upper_extension", "URLAUB.TPK", "URLAUB.TPK", "URLAUB"},
                      TypedName{"long_name", "My first pack", "My first pack.tpk", "MYFIRS~1"},
                      TypedName{"two_hundred", QString(200, 'x'), QString(200, 'x') + ".tpk",
                                "XXXXXX~1"},
                      TypedName{"non_ascii", QString::fromUtf8("Ωmega bär"),
                                QString::fromUtf8("Ωmega bär.tpk"), "_MEGAB~1"},
                      TypedName{"percent", "100%", "100%.tpk", "PVBACKUP"},
                      TypedName{"only_extension", ".tpk", ".tpk.tpk", "TPK~1"}),
    [](const auto& p) { return std::string(p.param.what); });

// Only what the host cannot take is refused, with the reason in words, before anything runs.
TEST_F(BackupWorkflow, ANameWithASlashIsRefusedSayingWhy) {
  EXPECT_FALSE(RunBackup(Services(), Request(QStringLiteral("a/b"))));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].prompt,
            QStringLiteral("The name\na/b\ncannot be used: A name cannot hold \"/\": it "
                           "separates the folders of a path."));
  EXPECT_TRUE(launcher_.Started().empty());
  EXPECT_TRUE(QDir(packs_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(BackupWorkflow, BlanksAroundTheNameAreTrimmedForTheFile) {
  ScriptRun(1, 35, Image(2, "ok"));
  const auto filed = RunBackup(Services(), Request(QStringLiteral("  Games  ")));
  ASSERT_TRUE(filed);
  EXPECT_EQ(*filed, packs_ + QStringLiteral("/Games.tpk"));
}

// A name of blanks only is no name: nothing is created (no hidden ".tpk"), nothing runs.
class BackupBlankName : public BackupWorkflow, public ::testing::WithParamInterface<const char*> {};

TEST_P(BackupBlankName, StartsNothingAndCreatesNoFile) {
  EXPECT_FALSE(frontend::IsBackupName(QString::fromLatin1(GetParam())));
  EXPECT_FALSE(RunBackup(Services(), Request(QString::fromLatin1(GetParam()))));
  EXPECT_TRUE(Messages().empty());
  EXPECT_TRUE(launcher_.Started().empty());
  EXPECT_TRUE(QDir(packs_).entryList(QDir::Files | QDir::Hidden).isEmpty());
  EXPECT_EQ(StagingFolders(), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Names, BackupBlankName, ::testing::Values("", " ", "   ", "\t ", " \t\n"));

TEST(BackupName, AnyCharacterBesidesBlanksIsAName) {
  for (const char* name : {"a", " a ", ".", "\ta"})
    EXPECT_TRUE(frontend::IsBackupName(name)) << name;
}

// A folder that may not be written is reported as what it is, with the host's reason; the
// name itself is not blamed, and nothing is left behind.
TEST_F(BackupWorkflow, ReadOnlyFolderIsAnAccessErrorWithTheHostsReason) {
  ASSERT_TRUE(QFile::setPermissions(packs_, QFile::ReadOwner | QFile::ExeOwner));
  EXPECT_FALSE(RunBackup(Services(), Request()));
  QFile::setPermissions(packs_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].prompt, QStringLiteral("Cannot write the file:\n") + Target() +
                                      QStringLiteral("\nPermission denied"));
  EXPECT_EQ(Messages()[0].title, QStringLiteral("Packvault error"));
  EXPECT_EQ(Messages()[0].buttons, kErrorBox);
  EXPECT_TRUE(launcher_.Started().empty());
  EXPECT_FALSE(QFileInfo::exists(Target()));
}

// New backups go to the program folder only while it can be written.
TEST_F(BackupWorkflow, DefaultFolderIsTheProgramFolderOnlyWhileItCanBeWritten) {
  EXPECT_EQ(frontend::DefaultImageFolder(program_, documents_), program_);
  ASSERT_TRUE(QFile::setPermissions(program_, QFile::ReadOwner | QFile::ExeOwner));
  EXPECT_EQ(frontend::DefaultImageFolder(program_, documents_), documents_);
  QFile::setPermissions(program_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  EXPECT_EQ(frontend::DefaultImageFolder(packs_ + QStringLiteral("/missing"), documents_),
            documents_);
}

// The received image is never thrown away: when it cannot be filed under the chosen name it is
// kept in the documents folder under that name made unique, and the message says where.
struct UnfiledImage {
  const char* what;
  int earlierCopies;  // "My first pack (n).tpk" already in the documents folder
  const char* kept;
};
// The test list shows the case by its name, not its bytes.
void PrintTo(const UnfiledImage& c, std::ostream* os) { *os << c.what; }

class BackupUnfiledImage : public BackupWorkflow,
                           public ::testing::WithParamInterface<UnfiledImage> {};

TEST_P(BackupUnfiledImage, IsKeptInTheDocumentsFolderAndTheMessageSaysWhere) {
  WriteFile(Target(), "old image");
  ASSERT_TRUE(QFile::setPermissions(Target(), QFile::ReadOwner));
  for (int n = 1; n <= GetParam().earlierCopies; ++n)
    WriteFile(documents_ + QStringLiteral("/My first pack (%1).tpk").arg(n), "earlier");
  dialogs_.AnswerMsgBox(win::vbOK);
  const QByteArray image = Image(3, QByteArray("new"));
  ScriptRun(10, 35, image);
  const auto filed = RunBackup(Services(), Request());
  const QString kept = documents_ + '/' + QString::fromLatin1(GetParam().kept);
  ASSERT_TRUE(filed);
  EXPECT_EQ(*filed, kept);
  EXPECT_EQ(ReadFile(kept), image);
  EXPECT_EQ(ReadFile(Target()), QByteArray("old image"));
  ASSERT_EQ(Messages().size(), 2u);  // the overwrite question, then the report
  EXPECT_EQ(Messages()[1].prompt, Target() +
                                      QStringLiteral("\ncould not be written: Permission denied\n"
                                                     "The received image was kept as\n") +
                                      kept);
  EXPECT_EQ(Messages()[1].title, QStringLiteral("Packvault error"));
  EXPECT_EQ(Messages()[1].buttons, kErrorBox);
  EXPECT_EQ(StagingFolders(), QStringList());
  for (int n = 1; n <= GetParam().earlierCopies; ++n)
    EXPECT_EQ(ReadFile(documents_ + QStringLiteral("/My first pack (%1).tpk").arg(n)),
              QByteArray("earlier"));
}

INSTANTIATE_TEST_SUITE_P(Copies, BackupUnfiledImage,
                         ::testing::Values(UnfiledImage{"first", 0, "My first pack (1).tpk"},
                                           UnfiledImage{"after_two", 2, "My first pack (3).tpk"}),
                         [](const auto& p) { return std::string(p.param.what); });

// A file-system object whose packs and documents lie on a disk that is full: every copy there
// fails as the host reports it and leaves a torn file behind, as a real full disk does. The
// staging folder is elsewhere.
class FullDisk : public win::FileSystemObject {
 public:
  explicit FullDisk(QString temporaryFolder) : staging_(std::move(temporaryFolder)) {}
  void CopyFile(const QString& source, const QString& destination, bool overwrite) override {
    if (destination.startsWith(staging_ + QStringLiteral("/Packvault-")))
      return win::FileSystemObject::CopyFile(source, destination, overwrite);
    if (!overwrite && FileExists(destination))
      throw win::RuntimeError(win::rt_error::FileAlreadyExists,
                              QStringLiteral("File already exists"));
    test_common::WriteBytes(destination, "TP");
    (void)source;
    throw win::RuntimeError(win::rt_error::PermissionDenied,
                            QStringLiteral("No space left on device"));
  }

 private:
  QString staging_;
};

// The typed names' side of the same full disk: nothing fits, and nothing torn is left.
class FullLongNames : public win::LongNameFiles {
 public:
  // `room`: how many copies still fit before the disk is full.
  explicit FullLongNames(int room = 0) : room_(room) {}
  void ReplaceWithCopy(const QString& source, const QString& destination) override {
    Take();
    win::LongNameFiles::ReplaceWithCopy(source, destination);
  }
  void CopyToNew(const QString& source, const QString& destination) override {
    Take();
    win::LongNameFiles::CopyToNew(source, destination);
  }

 private:
  void Take() {
    if (room_-- <= 0)
      throw win::RuntimeError(win::rt_error::PathFileAccessError,
                              QStringLiteral("No space left on device"));
  }
  int room_;
};

TEST_F(BackupWorkflow, OnAFullDiskTheImageIsMovedOutOfTheStagingFolder) {
  FullDisk full(fs_.GetSpecialFolder(win::TemporaryFolder));
  FullLongNames fullNames;
  frontend::WorkflowServices services{full, dialogs_, shell_, window_, program_, documents_};
  services.portDevice = [](int) { return QStringLiteral("/dev/null"); };
  services.files = &fullNames;
  const QByteArray image = Image(3, QByteArray("new"));
  ScriptRun(10, 35, image);
  const auto filed = RunBackup(services, Request());
  const QString kept =
      fs_.GetSpecialFolder(win::TemporaryFolder) + QStringLiteral("/My first pack (1).tpk");
  ASSERT_TRUE(filed);
  EXPECT_EQ(*filed, kept);
  EXPECT_EQ(ReadFile(kept), image);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].prompt,
            Target() +
                QStringLiteral("\ncould not be written: No space left on device\n"
                               "The received image was kept as\n") +
                kept);
  // Neither the torn placeholder nor a torn copy is left to look like a backup.
  EXPECT_FALSE(QFileInfo::exists(Target()));
  EXPECT_TRUE(QDir(documents_).entryList(QDir::Files).isEmpty());
  EXPECT_EQ(StagingFolders(), QStringList());
}

// The split files that PAKDUMP wrote on request go beside the filed image, into a folder named
// after it; an earlier folder of that name keeps its files, the new set goes under a free name.
TEST_F(BackupWorkflow, SplitFilesAreKeptInAFolderNamedAfterTheImage) {
  const std::vector<std::pair<QString, QByteArray>> split = {
      {"MAIN.TB2", "TLN object"}, {"MAIN.TPL", "PROC main:"}, {"ADDRS.TDB", "record"}};
  QDir().mkpath(packs_ + "/My first pack");
  WriteFile(packs_ + "/My first pack/OLD.TB2", "earlier split");
  for (const QString& folder :
       {QStringLiteral("My first pack (2)"), QStringLiteral("My first pack (3)")}) {
    SCOPED_TRACE(folder.toStdString());
    dialogs_.AnswerMsgBox(win::vbOK);  // the target exists after the first round
    ScriptRun(5, 35, Image(2, "ok"), {}, split);
    ASSERT_TRUE(RunBackup(Services(), Request()));
    const QString kept = packs_ + '/' + folder;
    EXPECT_EQ(QDir(kept).entryList(QDir::Files, QDir::Name),
              QStringList({"ADDRS.TDB", "MAIN.TB2", "MAIN.TPL"}));
    for (const auto& [name, bytes] : split) EXPECT_EQ(ReadFile(kept + '/' + name), bytes);
    EXPECT_EQ(Messages().back().prompt,
              "Received 4 bytes in\n" + Target() + "\n\nThe split files (3) are in\n" + kept);
    EXPECT_EQ(StagingFolders(), QStringList());
  }
  EXPECT_EQ(ReadFile(packs_ + "/My first pack/OLD.TB2"), "earlier split");
}

TEST_F(BackupWorkflow, WithoutSplitFilesNoFolderIsMade) {
  ScriptRun(5, 35, Image(2, "ok"), {}, {{"NOTES.TXT", "not a split file"}});
  ASSERT_TRUE(RunBackup(Services(), Request()));
  EXPECT_EQ(QDir(packs_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList({"My first pack.tpk"}));
  EXPECT_EQ(Messages().back().prompt, "Received 4 bytes in\n" + Target());
  EXPECT_EQ(launcher_.WindowEnds(), QStringList({QString()})) << "a good run's window closes";
}

// A split that stopped half way (a full disk under PAKDUMP) keeps the whole image and what was
// written, and says so; the tool's window is held with a line in words.
TEST_F(BackupWorkflow, ASplitThatStoppedHalfWayKeepsWhatWasWrittenAndSaysSo) {
  ScriptRun(5, 131, Image(2, "ok"),
            {"Creating file MAIN.TB2", "WRITE FILE TO DISK FAILED", "Unable to write MAIN.TB3 file",
             "Fatal error - Aborting"},
            {{"MAIN.TB2", "TLN"}});
  ASSERT_TRUE(RunBackup(Services(), Request()));
  EXPECT_EQ(ReadFile(Target()), Image(2, "ok"));
  EXPECT_EQ(ReadFile(packs_ + "/My first pack/MAIN.TB2"), "TLN");
  EXPECT_EQ(Messages().back().prompt,
            "Received 4 bytes in\n" + Target() + "\n\nThe split files (1) are in\n" + packs_ +
                "/My first pack\n\nPAKDUMP did not finish splitting the image; the files "
                "written before it stopped were kept.\n\nPAKDUMP said:\nWRITE FILE TO DISK "
                "FAILED\nUnable to write MAIN.TB3 file\nFatal error - Aborting");
  EXPECT_EQ(Messages().back().buttons, win::vbOKOnly | win::vbInformation);
  EXPECT_EQ(launcher_.WindowEnds(),
            QStringList({"PAKDUMP did not finish splitting the image; the image itself is "
                         "complete and will be filed."}));
}

// ESC at one of the questions is the user's choice: the image is filed, nothing is held.
TEST_F(BackupWorkflow, EscAtAQuestionFilesTheImageWithoutComplaint) {
  ScriptRun(5, 131, Image(2, "ok"),
            {"Save blocks? (Y/N)", "ESC pressed", "Fatal error - Aborting"});
  ASSERT_TRUE(RunBackup(Services(), Request()));
  EXPECT_EQ(Messages().back().prompt, "Received 4 bytes in\n" + Target());
  EXPECT_EQ(launcher_.WindowEnds(), QStringList({QString()}));
}

// Copying the split files out on a disk that fills up keeps those that fit and names the one
// that did not.
TEST_F(BackupWorkflow, SplitFilesThatDoNotFitAreNamedAndTheOthersKept) {
  FullLongNames roomForTwo(2);  // the image and one split file
  frontend::WorkflowServices services = Services();
  services.files = &roomForTwo;
  ScriptRun(5, 35, Image(2, "ok"), {}, {{"A.TB2", "a"}, {"B.TB3", "b"}});
  ASSERT_TRUE(RunBackup(services, Request()));
  EXPECT_EQ(QDir(packs_ + "/My first pack").entryList(QDir::Files), QStringList({"A.TB2"}));
  EXPECT_TRUE(Messages().back().prompt.endsWith(
      "The split files (1) are in\n" + packs_ +
      "/My first pack\n\nNot every split file could be kept: B.TB3: No space left on device"))
      << Messages().back().prompt.toStdString();
}

TEST(BackupSplitNames, FolderAndFilesAreTheSplitsOwn) {
  EXPECT_EQ(frontend::SplitFolderName("My pack.tpk"), "My pack");
  EXPECT_EQ(frontend::SplitFolderName("URLAUB.TPK"), "URLAUB");
  EXPECT_EQ(frontend::SplitFolderName(".tpk"), ".tpk files");
  for (const char* name : {"X.TB0", "X.TBF", "x.tb9", "P.TPL", "D.TDB", "a b.tdb"})
    EXPECT_TRUE(frontend::IsSplitFileName(name)) << name;
  for (const char* name : {"X.TBG", "X.TPK", "X.TP$", "PAKDUMP.BIN", "X.TB10", "TDB", ".lock"})
    EXPECT_FALSE(frontend::IsSplitFileName(name)) << name;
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

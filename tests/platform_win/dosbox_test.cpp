// DOS programs in DOSBox: which files count as DOS programs, the words allowed into the batch
// file, the serial devices, the batch file's exit-code ladder and the configuration; then real
// runs of our own small DOS programs through the shell start (skipped without DOSBox or nasm).
#include <sys/wait.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "platform/win/console.h"
#include "platform/win/dosbox.h"
#include "platform/win/process.h"
#include "platform/win/runtime.h"
#include "tests/platform_win/fake_dosbox.h"
#include "tests/platform_win/private_world.h"
#include "tests/platform_win/serial_peer.h"

namespace platform_win_test {
namespace {

using namespace win;

TEST(DosProgram, MzFilesAndComFilesAreDosProgramsHostProgramsAreNot) {
  QTemporaryDir dir;
  struct Case {
    const char* name;
    QByteArray bytes;
    bool dos;
  } cases[] = {
      {"TOOL.EXE", QByteArray("MZ\x10\x00", 4), true},
      {"tool.bin", QByteArray("ZM\x10\x00", 4), true},
      {"EXIT.COM", QByteArray("\xB4\x4C\xCD\x21", 4), true},
      {"exit.com", QByteArray("\xB4\x4C\xCD\x21", 4), true},
      {"PAKBURN.EXE",
       QByteArray("\x7F"
                  "ELF\x02\x01",
                  6),
       false},
      {"RUN.COM", QByteArray("#!/bin/sh\nexit 0\n"), false},
      {"NOTEXEC.EXE", QByteArray("data"), false},
      {"empty", QByteArray(), false},
  };
  for (const Case& c : cases) {
    WriteBytes(dir.filePath(c.name), c.bytes);
    EXPECT_EQ(IsDosProgram(dir.filePath(c.name)), c.dos) << c.name;
  }
  EXPECT_FALSE(IsDosProgram(dir.filePath("MISSING.COM")));
}

TEST(DosProgram, OnlyPlainDosWordsGoIntoTheBatchFile) {
  struct Case {
    const char* word;
    bool plain;
  } cases[] = {
      {"MYFIRS~1", true},
      {"9600", true},
      {"2", true},
      {"PAKBURN.EXE", true},
      {"a_b-c", true},
      {"ABCDEFGH.TPK", true},
      {"ABCDEFGHI", false},
      {"NAME.TOOL", false},
      {"", false},
      {".TPK", false},
      {"A.", false},
      {"A B", false},
      {"A>NUL", false},
      {"A|B", false},
      {"A&B", false},
      {"%PATH%", false},
      {"A<B", false},
      {"\"A\"", false},
      {"A\\B", false},
      {"C:X", false},
      {"A.B.C", false},
      {"X\r\nDEL", false},
      {"\xC3\xA9t\xC3\xA9", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsPlainDosWord(QString::fromUtf8(c.word)), c.plain) << c.word;
}

TEST(DosProgram, SerialDevicesAreTheDumpToolsAndDosBoxNamesThemFromDev) {
  qputenv("PAKDUMP_COM1", "/dev/ttyUSB3");
  qputenv("PAKDUMP_COM2", "/tmp/line two");
  EXPECT_EQ(HostSerialDevice(0), QStringLiteral("/dev/ttyUSB3"));
  EXPECT_EQ(HostSerialDevice(1), QStringLiteral("/tmp/line two"));
  qunsetenv("PAKDUMP_COM1");
  qunsetenv("PAKDUMP_COM2");
  if (!QDir(QStringLiteral("/dev/serial/by-id")).exists()) {
    EXPECT_EQ(HostSerialDevice(0), QStringLiteral("/dev/ttyS0"));
    EXPECT_EQ(HostSerialDevice(1), QStringLiteral("/dev/ttyS1"));
  }
  struct Case {
    const char* device;
    const char* realPort;
  } cases[] = {
      {"/dev/ttyUSB0", "ttyUSB0"},
      {"/dev/pts/3", "pts/3"},
      {"/dev/serial/by-id/usb-FTDI_232-if00", "serial/by-id/usb-FTDI_232-if00"},
      {"/tmp/link", "../tmp/link"},
      {"/dev//ttyS1", "ttyS1"},
      {"ttyS0", ""},
      {"/tmp/line two", ""},
      {"/dev/tty\nS0", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RealPortFor(QString::fromUtf8(c.device)), QString::fromUtf8(c.realPort)) << c.device;
}

TEST(DosProgram, TheLadderAsksTheHighestCodeFirstAndWritesEachCode) {
  const QString batch = ExitLadderBatch("PAKBURN.EXE", {"MYFIRS~1", "9600", "2"}, "Y:\\EXIT.TXT");
  const QStringList lines = batch.split("\r\n");
  ASSERT_GE(lines.size(), 2 + 256 + 3 * 256 + 1);
  EXPECT_EQ(lines[0], "@ECHO OFF");
  EXPECT_EQ(lines[1], "PAKBURN.EXE MYFIRS~1 9600 2");
  for (int code = 255; code >= 0; --code) {
    const int ask = 2 + (255 - code);
    EXPECT_EQ(lines[ask], QStringLiteral("IF ERRORLEVEL %1 GOTO E%1").arg(code));
    const int label = 2 + 256 + 3 * (255 - code);
    EXPECT_EQ(lines[label], QStringLiteral(":E%1").arg(code));
    EXPECT_EQ(lines[label + 1], QStringLiteral("ECHO %1>Y:\\EXIT.TXT").arg(code));
    EXPECT_EQ(lines[label + 2], "GOTO END");
  }
  EXPECT_EQ(lines[2 + 256 + 3 * 256], ":END");
  EXPECT_TRUE(batch.endsWith(":END\r\n"));
}

TEST(DosProgram, TheExitFileGivesACodeFrom0To255OrNothing) {
  QTemporaryDir dir;
  struct Case {
    QByteArray text;
    std::optional<DWORD> code;
  } cases[] = {{"0\r\n", 0u},
               {"40\r\n", 40u},
               {"255\r\n", 255u},
               {"122", 122u},
               {"256\r\n", std::nullopt},
               {"", std::nullopt},
               {"ECHO is off\r\n", std::nullopt},
               {"-1\r\n", std::nullopt}};
  for (const Case& c : cases) {
    WriteBytes(dir.filePath("EXIT.TXT"), c.text);
    EXPECT_EQ(ReadExitCode(dir.filePath("EXIT.TXT")), c.code) << c.text.constData();
  }
  EXPECT_EQ(ReadExitCode(dir.filePath("NONE.TXT")), std::nullopt);
}

TEST(DosProgram, TheProgramInformationFileGivesClosingAndMemory) {
  QTemporaryDir dir;
  WriteBytes(dir.filePath("TOOL.COM"), "\xC3");
  EXPECT_TRUE(ReadDosSettings(dir.filePath("TOOL.COM")).closeOnExit) << "no file: the defaults";
  EXPECT_EQ(ReadDosSettings(dir.filePath("TOOL.COM")).memoryMb, 16);
  struct Case {
    const char* pif;
    bool close;
    int memoryMb;
  } cases[] = {{"close_on_exit=no\n", false, 16}, {"close_on_exit=yes\nmemory=640\n", true, 1},
               {"memory=4096\n", true, 4},        {"memory=4097\n", true, 5},
               {"memory=999999\n", true, 63},     {"memory=lots\n", true, 16}};
  for (const Case& c : cases) {
    WriteBytes(dir.filePath("tool.pif"), QByteArray("[Packvault program information]\n") + c.pif);
    const DosSettings settings = ReadDosSettings(dir.filePath("TOOL.COM"));
    EXPECT_EQ(settings.closeOnExit, c.close) << c.pif;
    EXPECT_EQ(settings.memoryMb, c.memoryMb) << c.pif;
  }
}

TEST(DosProgram, TheConfigurationMountsTheFoldersMapsThePortsAndEndsWithTheProgram) {
  DosBoxLayout layout;
  layout.currentFolder = "/tmp/stage";
  layout.programFolder = "/tmp/stage";
  layout.runFolder = "/tmp/run";
  layout.com1 = "pts/4";
  const QStringList lines = DosBoxConfiguration(layout).split('\n');
  EXPECT_TRUE(lines.contains("memsize=16"));
  EXPECT_TRUE(lines.contains("serial1=directserial realport:pts/4"));
  EXPECT_TRUE(lines.contains("serial2=disabled"));
  const qsizetype sdl = lines.indexOf("[sdl]");
  ASSERT_GE(sdl, 0);
  EXPECT_EQ(lines.mid(sdl + 1, 2), QStringList({"fullscreen=false", "autolock=false"}));
  const qsizetype autoexec = lines.indexOf("[autoexec]");
  ASSERT_GE(autoexec, 0);
  EXPECT_EQ(lines.mid(autoexec + 1),
            QStringList({"@echo off", "mount c \"/tmp/stage\"", "mount y \"/tmp/run\"", "c:", "cls",
                         "call Y:\\RUN.BAT", "exit", ""}));

  layout.programFolder = "/opt/tools";
  layout.settings.closeOnExit = false;
  layout.ownWindow = true;
  const QStringList own = DosBoxConfiguration(layout).split('\n');
  EXPECT_TRUE(own.contains("mount d \"/opt/tools\""));
  EXPECT_FALSE(own.contains("exit"))
      << "its own window stays, as the program information file says";
  layout.ownWindow = false;
  EXPECT_TRUE(DosBoxConfiguration(layout).split('\n').contains("exit")) << "headless it must end";
}

TEST(DosProgram, ThePortWordTwoChoosesComTwo) {
  struct Case {
    QStringList arguments;
    int com;
  } cases[] = {
      {{}, 0},
      {{"MYFIRS~1"}, 0},
      {{"MYFIRS~1", "9600"}, 0},
      {{"MYFIRS~1", "9600", "1"}, 0},
      {{"MYFIRS~1", "9600", "2"}, 1},
      {{"MYFIRS~1", "2"}, 0},  // a rate of 2, not a port
      {{"MYFIRS~1", "9600", "02"}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ComPortInUse(c.arguments), c.com) << c.arguments.join(' ').toStdString();
}

// A request to run a one-byte DOS program, TOOL.COM, written into `dir`, which is also the
// current folder of the run.
StartRequest ToolIn(const QTemporaryDir& dir, const QStringList& arguments = {}) {
  WriteBytes(dir.filePath("TOOL.COM"), "\xC3");
  StartRequest request;
  request.program = dir.filePath("TOOL.COM");
  request.arguments = arguments;
  request.folder = dir.path();
  return request;
}

// What one run's configuration file and environment say, for a command line's words and the
// display there is.
struct PreparedRun {
  QStringList configuration;
  QStringList environment;
};

PreparedRun Prepare(const QStringList& arguments) {
  QTemporaryDir dir;
  DosBoxRun run(ToolIn(dir, arguments));
  EXPECT_EQ(run.Arguments(), QStringList({"-conf", run.Folder() + "/DOSBOX.CONF"}));
  EXPECT_EQ(QFileInfo(run.LogFile()).absolutePath(), run.Folder()) << "the log is the run's";
  return {QString::fromLocal8Bit(ReadBytes(run.Folder() + "/DOSBOX.CONF")).split('\n'),
          run.Environment()};
}

TEST(DosProgram, OnlyThePortInUseIsOpenedTheOtherIsDisabled) {
  FakeDosBox dosbox("exit 0\n");
  qputenv("PAKDUMP_COM1", "/dev/pts/41");
  qputenv("PAKDUMP_COM2", "/dev/ttyUSB7");
  struct Case {
    QStringList arguments;
    const char* serial1;
    const char* serial2;
  } cases[] = {
      {{"MYFIRS~1"}, "serial1=directserial realport:pts/41", "serial2=disabled"},
      {{"MYFIRS~1", "9600"}, "serial1=directserial realport:pts/41", "serial2=disabled"},
      {{"MYFIRS~1", "9600", "1"}, "serial1=directserial realport:pts/41", "serial2=disabled"},
      {{"MYFIRS~1", "9600", "2"}, "serial1=disabled", "serial2=directserial realport:ttyUSB7"},
  };
  for (const Case& c : cases) {
    const QStringList lines = Prepare(c.arguments).configuration;
    const qsizetype serial = lines.indexOf("[serial]");
    ASSERT_GE(serial, 0);
    EXPECT_EQ(lines.mid(serial + 1, 2), QStringList({c.serial1, c.serial2}))
        << c.arguments.join(' ').toStdString();
  }
  qunsetenv("PAKDUMP_COM1");
  qunsetenv("PAKDUMP_COM2");
}

TEST(DosProgram, OnADesktopDosBoxsWindowIsCentredWithoutOneItHasNoVideo) {
  FakeDosBox dosbox("exit 0\n");
  const QByteArray display = qgetenv("DISPLAY");
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  struct Case {
    const char* display;
    const char* platform;
    QStringList environment;
  } cases[] = {
      {":55", "", {"SDL_AUDIODRIVER=dummy", "SDL_VIDEO_CENTERED=1"}},
      {":55", "xcb", {"SDL_AUDIODRIVER=dummy", "SDL_VIDEO_CENTERED=1"}},
      {":55", "offscreen", {"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=dummy"}},
      {"", "", {"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=dummy"}},
  };
  for (const Case& c : cases) {
    qputenv("DISPLAY", c.display);
    qputenv("QT_QPA_PLATFORM", c.platform);
    const PreparedRun run = Prepare({"MYFIRS~1"});
    EXPECT_EQ(run.environment, c.environment) << c.display << ' ' << c.platform;
  }
  qputenv("DISPLAY", display);
  if (display.isNull()) qunsetenv("DISPLAY");
  qputenv("QT_QPA_PLATFORM", platform);
  if (platform.isNull()) qunsetenv("QT_QPA_PLATFORM");
}

TEST(DosProgram, TheLogsLastLinesAreReadFromItsEnd) {
  FakeDosBox dosbox("exit 0\n");
  QTemporaryDir dir;
  DosBoxRun run(ToolIn(dir));
  QByteArray big;
  for (int i = 0; i < 2000; ++i) big += "CONFIG: line " + QByteArray::number(i) + "\n";
  struct Case {
    const char* what;
    QByteArray log;
    int count;
    QStringList tail;
  } cases[] = {
      {"none", QByteArray(), 3, {}},
      {"fewer than asked", "DOSBox version 0.74-3\n", 3, {"DOSBox version 0.74-3"}},
      {"blank lines, CR and trailing blanks left out",
       "one\r\n\n   \ntwo  \r\nthree\n\n",
       2,
       {"two", "three"}},
      {"no line end at the end",
       "a\nb\nExit to error: Can't init SDL",
       2,
       {"b", "Exit to error: Can't init SDL"}},
      {"a big log: its end only", big, 2, {"CONFIG: line 1998", "CONFIG: line 1999"}},
      {"nothing asked", "a\n", 0, {}},
  };
  for (const Case& c : cases) {
    WriteBytes(run.LogFile(), c.log);
    EXPECT_EQ(run.LogTail(c.count), c.tail) << c.what;
  }
  // Of a big log no more than its end is read, and no line is begun in its middle.
  WriteBytes(run.LogFile(), big);
  const QStringList all = run.LogTail(100000);
  EXPECT_LT(all.size(), 2000);
  for (const QString& line : all)
    EXPECT_TRUE(line.startsWith("CONFIG: line ")) << line.toStdString();
}

TEST(DosProgram, WithoutTheLaddersCodeTheRunEndedBeforeTheProgramDid) {
  FakeDosBox dosbox("exit 0\n");
  QTemporaryDir dir;
  DosBoxRun run(ToolIn(dir));
  struct Case {
    const char* exitFile;  // null: none written
    DWORD dosbox;
    bool signal;
    DWORD code;
    bool ended;
  } cases[] = {
      {"0\r\n", 0, false, 0, true},     {"40\r\n", 0, false, 40, true},
      {"0\r\n", 1, false, 0, true},     {nullptr, 0, false, 254, false},
      {nullptr, 1, false, 254, false},  {nullptr, 40, false, 254, false},
      {nullptr, 129, true, 129, false}, {"garbage", 1, false, 254, false},
  };
  for (const Case& c : cases) {
    QFile::remove(run.Folder() + "/EXIT.TXT");
    if (c.exitFile != nullptr) WriteBytes(run.Folder() + "/EXIT.TXT", c.exitFile);
    EXPECT_EQ(run.ProgramEnded(), c.ended) << (c.exitFile ? c.exitFile : "none") << c.dosbox;
    EXPECT_EQ(run.ExitCode(c.dosbox, c.signal), c.code)
        << (c.exitFile ? c.exitFile : "none") << ' ' << c.dosbox;
  }
}

TEST(DosProgram, AWordThatIsNotAPlainDosWordRefusesTheStart) {
  QTemporaryDir dir;
  for (const QStringList& words :
       {QStringList{"A>B"}, QStringList{"OK", "%X%"}, QStringList{"LONGNAME12"}}) {
    try {
      DosBoxRun run(ToolIn(dir, words));
      ADD_FAILURE() << words.join(' ').toStdString();
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.Number(), rt_error::BadFileName);
    }
  }
  // A current folder that cannot stand in DOSBox's mount line is refused as well.
  for (const char* folder : {"50% off", "say \"hi\""}) {
    const QString odd = dir.filePath(QString::fromUtf8(folder));
    ASSERT_TRUE(QDir().mkpath(odd));
    WriteBytes(odd + "/TOOL.COM", "\xC3");
    StartRequest request;
    request.program = odd + "/TOOL.COM";
    request.folder = odd;
    EXPECT_THROW(DosBoxRun run(request), RuntimeError) << folder;
  }
}

// ---- Runs through the shell start ----------------------------------------------------------

const QString kDosPrograms = QStringLiteral(PV_BUILD_DIR "/peers/dosprog");

class DosRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    previous_ = QDir::currentPath();
    ChDir(dir_.path());
    SetProcessLauncher(&launcher_);
  }
  void TearDown() override {
    SetProcessLauncher(nullptr);
    if (!previous_.isEmpty()) QDir::setCurrent(previous_);
  }
  void Stage(const QString& from, const QString& as) {
    ASSERT_TRUE(QFile::copy(kDosPrograms + '/' + from, dir_.filePath(as)));
  }
  struct Ended {
    DWORD code = STILL_ACTIVE;  // what GetExitCodeProcess reads
    QStringList tail;           // what the launcher gives as the program's last lines
  };
  // Runs the command line to its end.
  Ended Run(const QString& commandLine) {
    const DWORD pid = Shell(commandLine, vbNormalFocus);
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
    Ended ended;
    // Waits for the end without taking it from the launcher, which reaps the program when its
    // code is read (already at the open, when the program was that quick).
    while (GetExitCodeProcess(process, &ended.code) && ended.code == STILL_ACTIVE) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno != EINTR)
        break;
    }
    EXPECT_NE(ended.code, STILL_ACTIVE);
    ended.tail = ProgramOutputTail(process, 6);
    CloseHandle(process);
    return ended;
  }
  QStringList RunFolders() {
    return QDir(QDir::tempPath()).entryList({"packvault-dos-*"}, QDir::Dirs | QDir::Hidden);
  }

  QTemporaryDir dir_;
  QString previous_;
  ConsoleLauncher launcher_;
};

// DOSBox's ending as the launcher sees it, with stand-ins for DOSBox: its output goes to the
// run's log, whose last lines are given only when DOSBox ended before the program did.
TEST_F(DosRun, DosBoxsOwnLinesAreGivenOnlyWhenItEndedBeforeTheProgram) {
  WriteBytes(dir_.filePath("TOOL.COM"), "\xC3");
  // On its standard output and its standard error, as DOSBox writes.
  const QByteArray noise = "echo 'DOSBox version 0.74-3'\necho 'MIDI:Opened device:none' >&2\n";
  const QStringList noiseLines{"DOSBox version 0.74-3", "MIDI:Opened device:none"};
  struct Case {
    const char* what;
    QByteArray script;
    DWORD code;
    QStringList tail;
  } cases[] = {
      {"cannot start", noise + "echo \"Exit to error: Can't init SDL\" >&2\nexit 1\n", 254,
       noiseLines + QStringList{"Exit to error: Can't init SDL"}},
      {"its window closed while the program ran", noise + "exit 0\n", 254, noiseLines},
      {"hung up", noise + "kill -HUP $$\n", 129, noiseLines},
      {"a long log: its last lines",
       "i=0; while [ $i -lt 30 ]; do i=$((i+1)); echo \"line $i\"; done\nexit 1\n",
       254,
       {"line 25", "line 26", "line 27", "line 28", "line 29", "line 30"}},
      {"the program ran to its end", noise + "printf '40\\r\\n' > \"$run/EXIT.TXT\"\n", 40, {}},
      {"the program ended well, DOSBox with an error",
       noise + "printf '0\\r\\n' > \"$run/EXIT.TXT\"\nexit 1\n",
       0,
       {}},
  };
  for (const Case& c : cases) {
    FakeDosBox dosbox(c.script);
    const Ended ended = Run("TOOL.COM");
    EXPECT_EQ(ended.code, c.code) << c.what;
    EXPECT_EQ(ended.tail, c.tail) << c.what;
  }
  EXPECT_TRUE(RunFolders().isEmpty()) << "each run's folder goes with it";
}

// ---- Real runs in DOSBox ------------------------------------------------------------------

class DosBoxStart : public DosRun {
 protected:
  void SetUp() override {
    if (FindDosBox().isEmpty()) GTEST_SKIP() << "dosbox is not installed";
    if (!QFile::exists(kDosPrograms + "/EXITWITH.COM")) GTEST_SKIP() << "nasm is not installed";
    DosRun::SetUp();
  }
};

TEST_F(DosBoxStart, TheDosProgramsExitCodeComesBackExactly) {
  Stage("EXITWITH.COM", "EXITWITH.COM");
  for (DWORD code : {0u, 40u, 122u, 255u}) {
    const Ended ended = Run(QStringLiteral("EXITWITH.COM %1").arg(code));
    EXPECT_EQ(ended.code, code);
    EXPECT_EQ(ended.tail, QStringList()) << "DOSBox's own lines stay in its log";
  }
  EXPECT_TRUE(RunFolders().isEmpty()) << "each run's folder goes with it";
}

TEST_F(DosBoxStart, AProgramOnComOneSendsTheImageAndEndsWithThePeersAnswer) {
  SerialPeer peer;
  ASSERT_TRUE(peer.Ready());
  qputenv("PAKDUMP_COM1", QFile::encodeName(peer.Device()));
  Stage("BURNPLAY.EXE", "PAKBURN.EXE");
  QByteArray image("TPK\x00\x01\x00", 6);
  for (int i = 0; i < 256; ++i) image.append(static_cast<char>(i));
  image.append("\xFF\xFF", 2);
  WriteBytes(dir_.filePath("MYFIRS~1.TPK"), image);
  peer.Serve(static_cast<int>(image.size()), 40);
  const Ended ended = Run("PAKBURN.EXE MYFIRS~1");
  qunsetenv("PAKDUMP_COM1");
  EXPECT_EQ(peer.Received(), image) << "every byte of the image, each once";
  EXPECT_EQ(ended.code, 40u);
}

}  // namespace
}  // namespace platform_win_test

// Whole backups from Packvault's real window on a real X server with a window manager. The test
// is the user at the keyboard: it types into PAKDUMP's console window with X key events
// (xdotool), and the handheld simulator serves a generated pack on a pseudo-terminal. What is
// checked is what the user gets: the image filed byte for byte, the split files as the command
// line tool writes them for the same pack, the console window gone by itself, the message, and
// no staging folder left behind; with two windows at once, neither disturbs the other.
//
// Each test has its own X server (a free display from -displayfd) and its own home, settings,
// data and temporary folders, so that nothing of the user's is touched. The screenshot taken
// while the questions are asked goes into the test's folder, and into PV_DESKTOP_SHOTS when that
// names a folder, for a person to look at after the run.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "tests/common/private_world.h"

namespace {

const ::testing::Environment* const kWorld =
    ::testing::AddGlobalTestEnvironment(new test_common::PrivateWorld("registry", true));

const QString kBuild = QStringLiteral(PV_BUILD_DIR);
const QString kProgramFolder = kBuild + QStringLiteral("/packvault");
const QString kSimulator = kBuild + QStringLiteral("/bin/tabulon-sim");
const QString kPakdump = kBuild + QStringLiteral("/bin/pakdump");
const QString kStandIn = kBuild + QStringLiteral("/bin/PAKDUMP.BIN");
const QString kHelper = kBuild + QStringLiteral("/tests/frontend_desktop_helper");

// Generous bounds: the waits end as soon as what they wait for happens.
constexpr int kStartMs = 30000;
constexpr int kStepMs = 30000;
constexpr int kPacedTransferMs = 60000;

// A process of the test's desktop, ended with the test however it ends.
struct Process : QProcess {
  ~Process() override {
    if (state() == QProcess::NotRunning) return;
    terminate();
    if (!waitForFinished(10000)) kill();
    waitForFinished();
  }
};

// A program's stdout read line by line; every line read is kept for the failure messages.
class Lines {
 public:
  explicit Lines(QProcess& process) : process_(process) {}

  // The next line without its newline; a null string when the deadline passes or the program
  // ends first.
  QString Next(QDeadlineTimer deadline) {
    while (!process_.canReadLine()) {
      if (deadline.hasExpired() || process_.state() == QProcess::NotRunning) return QString();
      process_.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    }
    QString line = QString::fromLocal8Bit(process_.readLine());
    if (line.endsWith(QLatin1Char('\n'))) line.chop(1);
    seen_ << line;
    if (line.startsWith(QStringLiteral("held ")))
      ADD_FAILURE() << "a console window was held open after the run: " << line.toStdString();
    return line;
  }
  // The next line that is `wanted` or starts with it followed by a blank; lines before it are
  // passed over. Null as for Next, and when the backup has come back first ("unlocked"): after
  // that nothing more comes.
  QString WaitFor(const QString& wanted, QDeadlineTimer deadline) {
    for (;;) {
      const QString line = Next(deadline);
      if (line.isNull() || line == wanted || line.startsWith(wanted + QLatin1Char(' ')))
        return line;
      if (line.startsWith(QStringLiteral("unlocked "))) return QString();
    }
  }
  std::string Seen() const {
    return "the front end said:\n" + seen_.join(QLatin1Char('\n')).toStdString();
  }

 private:
  QProcess& process_;
  QStringList seen_;
};

// What the front end reported when its backup had come back (see desktop_helper.cpp).
struct Outcome {
  bool complete = false;  // every line up to "end" was read
  QString unlocked;
  QString title;
  QString message;  // the last message box, whole
  int boxes = -1;
  QString recent;
  QStringList consoles;  // console windows still on the screen
};

Outcome ReadOutcome(Lines& lines, QDeadlineTimer deadline) {
  Outcome outcome;
  outcome.unlocked = lines.WaitFor(QStringLiteral("unlocked"), deadline);
  if (outcome.unlocked.isNull()) return outcome;
  QStringList text;
  for (;;) {
    const QString line = lines.Next(deadline);
    if (line.isNull()) return outcome;
    if (line == QStringLiteral("end")) break;
    const QString word = line.section(QLatin1Char(' '), 0, 0);
    const QString rest = line.mid(word.size() + 1);
    if (word == QStringLiteral("title")) outcome.title = rest;
    if (word == QStringLiteral("text")) text << rest;
    if (word == QStringLiteral("boxes")) outcome.boxes = rest.toInt();
    if (word == QStringLiteral("recent")) outcome.recent = rest;
    if (word == QStringLiteral("window")) outcome.consoles << rest;
  }
  outcome.message = text.join(QLatin1Char('\n'));
  outcome.complete = true;
  return outcome;
}

// The files of a folder by name, with their contents.
std::map<QString, QByteArray> FilesIn(const QString& folder) {
  std::map<QString, QByteArray> files;
  for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
    files[name] = test_common::ReadBytes(folder + QLatin1Char('/') + name);
  return files;
}

// Where two sets of files differ, by name: missing, extra, or other contents.
QStringList Differences(const std::map<QString, QByteArray>& actual,
                        const std::map<QString, QByteArray>& expected) {
  QStringList differences;
  for (const auto& [name, bytes] : expected) {
    const auto found = actual.find(name);
    if (found == actual.end())
      differences << name + QStringLiteral(" missing");
    else if (found->second != bytes)
      differences << QStringLiteral("%1 differs (%2 bytes, expected %3)")
                         .arg(name)
                         .arg(found->second.size())
                         .arg(bytes.size());
  }
  for (const auto& entry : actual)
    if (expected.count(entry.first) == 0) differences << entry.first + QStringLiteral(" extra");
  return differences;
}

// Whether two files hold the same bytes; where they part when not.
::testing::AssertionResult SameBytes(const QString& actual, const QString& expected) {
  const QByteArray a = test_common::ReadBytes(actual);
  const QByteArray e = test_common::ReadBytes(expected);
  if (a == e && !e.isEmpty()) return ::testing::AssertionSuccess();
  qsizetype at = 0;
  while (at < a.size() && at < e.size() && a[at] == e[at]) ++at;
  return ::testing::AssertionFailure()
         << actual.toStdString() << " (" << a.size() << " bytes) and " << expected.toStdString()
         << " (" << e.size() << " bytes) part at offset " << at;
}

bool HasKind(const std::map<QString, QByteArray>& files, const QString& pattern) {
  const QRegularExpression kind(pattern);
  return std::any_of(files.begin(), files.end(),
                     [&](const auto& entry) { return kind.match(entry.first).hasMatch(); });
}

// A byte count as the front end shows it in the C locale that the tests give it.
QString Grouped(qint64 count) {
  QLocale c = QLocale::c();
  c.setNumberOptions(QLocale::DefaultNumberOptions);
  return c.toString(count);
}

QString ReceivedText(qint64 count, const QString& image, int splitFiles, const QString& folder) {
  return QStringLiteral("Received %1 bytes in\n%2\n\nThe split files (%3) are in\n%4")
      .arg(Grouped(count), image)
      .arg(splitFiles)
      .arg(folder);
}

struct XdoResult {
  bool ran = false;  // ended by itself within the bound
  int exitCode = -1;
  QString output;
};

class RealDesktopBackup : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    xdotool_ = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xvfb.isEmpty() || openbox.isEmpty() || xdotool_.isEmpty())
      GTEST_SKIP() << "needs Xvfb, openbox and xdotool (scripts/install-deps.sh)";
    for (const QString& built :
         {kHelper, kPakdump, kSimulator, kStandIn, kProgramFolder + QStringLiteral("/PAKDUMP.EXE"),
          kProgramFolder + QStringLiteral("/PAKDUMP.BIN")})
      ASSERT_TRUE(QFileInfo::exists(built)) << built.toStdString() << " is not built";
    ASSERT_TRUE(root_.isValid());
    for (const char* folder : {"home", "home/.cache", "config", "data", "tmp", "runtime", "packs"})
      ASSERT_TRUE(QDir().mkpath(Path(QString::fromLatin1(folder))));
    // Qt refuses a runtime folder that others may enter.
    QFile::setPermissions(Path(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    env_ = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"PAKDUMP_COM1", "PAKDUMP_COM2", "PAKDUMP_DOS_VERSION",
                             "PAKDUMP_DOS_MEMORY", "PAKDUMP_DOS_DISK_FREE", "XDG_STATE_HOME"})
      env_.remove(QString::fromLatin1(name));
    env_.insert(QStringLiteral("HOME"), Path(QStringLiteral("home")));
    env_.insert(QStringLiteral("XDG_CONFIG_HOME"), Path(QStringLiteral("config")));
    env_.insert(QStringLiteral("XDG_DATA_HOME"), Path(QStringLiteral("data")));
    env_.insert(QStringLiteral("XDG_CACHE_HOME"), Path(QStringLiteral("home/.cache")));
    env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), Path(QStringLiteral("runtime")));
    env_.insert(QStringLiteral("TMPDIR"), Path(QStringLiteral("tmp")));
    // The byte count in the message is grouped as the locale says; the C locale makes it known.
    env_.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));

    server_.start(xvfb,
                  {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                   QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                   QStringLiteral("tcp")});
    Lines display(server_);
    const QString number = display.Next(QDeadlineTimer(kStartMs)).trimmed();
    ASSERT_FALSE(number.isEmpty()) << "the X server did not come up";
    env_.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + number);
    env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

    manager_.setProcessEnvironment(env_);
    manager_.setProcessChannelMode(QProcess::MergedChannels);
    manager_.start(openbox, {QStringLiteral("--startup"), QStringLiteral("/bin/echo ready")});
    Lines managerLines(manager_);
    ASSERT_FALSE(managerLines.WaitFor(QStringLiteral("ready"), QDeadlineTimer(kStartMs)).isNull())
        << "no window manager";
  }

  QString Path(const QString& name) const { return root_.path() + QLatin1Char('/') + name; }

  // Starts a simulator with its device linked at `link`; it names the device once it is ready.
  void StartSimulator(Process& simulator, const QString& link, const QStringList& arguments) {
    simulator.setProcessEnvironment(env_);
    simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    simulator.start(kSimulator,
                    arguments + QStringList{QStringLiteral("--link"), link,
                                            QStringLiteral("--timeout"), QStringLiteral("60")});
    Lines lines(simulator);
    ASSERT_FALSE(lines.Next(QDeadlineTimer(kStartMs)).isNull()) << "the simulator did not come up";
  }

  // Starts Packvault's window with COM1 on `com1`, the image to be named `name` in the packs
  // folder; it stays until its stdin ends.
  void StartFrontEnd(Process& frontEnd, const QString& com1, const QString& name) {
    QProcessEnvironment env = env_;
    env.insert(QStringLiteral("PAKDUMP_COM1"), com1);
    frontEnd.setProcessEnvironment(env);
    frontEnd.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    frontEnd.start(kHelper, {kProgramFolder, Path(QStringLiteral("packs")),
                             QStringLiteral("--pack-name"), name, QStringLiteral("--stay")});
    ASSERT_TRUE(frontEnd.waitForStarted(kStartMs));
  }

  // Ends a front end that stays (its stdin closed); true when it quit of itself and well.
  static bool Quit(Process& frontEnd) {
    frontEnd.closeWriteChannel();
    return frontEnd.waitForFinished(kStepMs) && frontEnd.exitStatus() == QProcess::NormalExit &&
           frontEnd.exitCode() == 0;
  }

  XdoResult Xdo(const QStringList& arguments) {
    QProcess run;
    run.setProcessEnvironment(env_);
    run.start(xdotool_, arguments);
    XdoResult result;
    if (!run.waitForFinished(20000)) {
      run.kill();
      run.waitForFinished();
      return result;
    }
    result.ran = run.exitStatus() == QProcess::NormalExit;
    result.exitCode = run.exitCode();
    result.output = QString::fromLocal8Bit(run.readAllStandardOutput()).trimmed();
    return result;
  }

  // The X window of a front end's console window, once it is on the screen.
  QString ConsoleOf(const Process& frontEnd) {
    const XdoResult found = Xdo({QStringLiteral("search"), QStringLiteral("--sync"),
                                 QStringLiteral("--onlyvisible"), QStringLiteral("--all"),
                                 QStringLiteral("--pid"), QString::number(frontEnd.processId()),
                                 QStringLiteral("--name"), QStringLiteral("^PAKDUMP$")});
    if (!found.ran || found.exitCode != 0) return QString();
    const QStringList windows = found.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return windows.size() == 1 ? windows.front() : QString();
  }

  // The console windows that the X server shows, by window; empty when there is none.
  QStringList VisibleConsoles() {
    const XdoResult found = Xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                 QStringLiteral("--name"), QStringLiteral("^PAKDUMP$")});
    EXPECT_TRUE(found.ran && (found.exitCode == 0 || found.exitCode == 1))
        << "xdotool search failed";
    return found.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }

  // Keys typed on the keyboard into `window`. They go to the window in front, so they are typed
  // only once the window manager reports `window` as the active one: on a loaded machine it
  // may take its time to put a window in front.
  bool KeyInto(const QString& window, const QStringList& keys) {
    QDeadlineTimer inFront(kStepMs);
    while (Xdo({QStringLiteral("getactivewindow")}).output != window) {
      if (inFront.hasExpired()) return false;
      Xdo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
    }
    const XdoResult typed = Xdo(keys);
    return typed.ran && typed.exitCode == 0;
  }

  // Presses Space in the console window until the transfer starts, as the user does when asked
  // to place the pack: a key typed before PAKDUMP has emptied its keyboard buffer is thrown
  // away, so one press may not be enough.
  bool PlaceThePack(Lines& lines, const QString& window) {
    for (int attempt = 0; attempt < 40; ++attempt) {
      if (!KeyInto(window, {QStringLiteral("key"), QStringLiteral("--clearmodifiers"),
                            QStringLiteral("space")}))
        return false;
      if (!lines.WaitFor(QStringLiteral("transfer"), QDeadlineTimer(500)).isNull()) return true;
    }
    return false;
  }

  // Types Y to each of the four questions as it appears; before the first one is answered,
  // `atFirst` runs (with the question on the screen).
  void AnswerAllYes(Lines& lines, const QString& window, int firstMs,
                    const std::function<void()>& atFirst = {}) {
    for (int question = 1; question <= 4; ++question) {
      ASSERT_FALSE(lines
                       .WaitFor(QStringLiteral("question %1").arg(question),
                                QDeadlineTimer(question == 1 ? firstMs : kStepMs))
                       .isNull())
          << "question " << question << " never came; " << lines.Seen();
      if (question == 1 && atFirst) atFirst();
      ASSERT_TRUE(KeyInto(window, {QStringLiteral("type"), QStringLiteral("--clearmodifiers"),
                                   QStringLiteral("Y")}))
          << "could not type into the console window";
    }
  }

  // A picture of the whole screen under the test's folder, for a person to look at.
  void Screenshot(const QString& name) {
    const QString import = QStandardPaths::findExecutable(QStringLiteral("import"));
    const QString xwd = QStandardPaths::findExecutable(QStringLiteral("xwd"));
    QProcess shot;
    shot.setProcessEnvironment(env_);
    QString file = Path(name);
    if (!import.isEmpty()) {
      shot.start(import, {QStringLiteral("-window"), QStringLiteral("root"),
                          file + QStringLiteral(".png")});
      file += QStringLiteral(".png");
    } else if (!xwd.isEmpty()) {
      shot.start(xwd, {QStringLiteral("-root"), QStringLiteral("-silent"), QStringLiteral("-out"),
                       file + QStringLiteral(".xwd")});
      file += QStringLiteral(".xwd");
    } else {
      return;  // neither tool: no picture, nothing else depends on it
    }
    EXPECT_TRUE(shot.waitForFinished(20000) && shot.exitCode() == 0) << "no screenshot";
    EXPECT_GT(QFileInfo(file).size(), 0);
    const QString keep = qEnvironmentVariable("PV_DESKTOP_SHOTS");
    if (!keep.isEmpty()) {
      const QString kept = keep + QLatin1Char('/') + QFileInfo(file).fileName();
      QFile::remove(kept);
      EXPECT_TRUE(QFile::copy(file, kept)) << kept.toStdString();
    }
  }

  // What is left of staging folders in the front ends' temporary folder.
  QStringList StagingLeftOvers() const {
    return QDir(Path(QStringLiteral("tmp")))
        .entryList({QStringLiteral("Packvault*")},
                   QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  }

  // The command line tool's own backup of the pack that the simulator on `link` serves, in
  // `folder`, with all four questions answered Y on its stdin as a user at a terminal does.
  void RunCommandLineTool(const QString& folder, const QString& link, const QString& base) {
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::copy(kStandIn, folder + QStringLiteral("/PAKDUMP.BIN")));
    Process tool;
    QProcessEnvironment env = env_;
    env.remove(QStringLiteral("DISPLAY"));
    env.insert(QStringLiteral("PAKDUMP_COM1"), link);
    tool.setProcessEnvironment(env);
    tool.setWorkingDirectory(folder);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(kPakdump, {base});
    QByteArray output;
    const auto seen = [&](const QByteArray& text, int times, int ms) {
      QDeadlineTimer deadline(ms);
      for (;;) {
        output += tool.readAll();
        if (output.count(text) >= times) return true;
        if (deadline.hasExpired() || tool.state() == QProcess::NotRunning) return false;
        tool.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
      }
    };
    ASSERT_TRUE(seen("press a key on the PC", 1, kStepMs)) << output.toStdString();
    bool started = false;
    for (int attempt = 0; attempt < 40 && !started; ++attempt) {
      tool.write("x");
      started = seen("Loading pack data block", 1, 500);
    }
    ASSERT_TRUE(started) << output.toStdString();
    for (int question = 1; question <= 4; ++question) {
      ASSERT_TRUE(seen("(Y/N)", question, kStepMs)) << output.toStdString();
      tool.write("Y");
    }
    ASSERT_TRUE(tool.waitForFinished(kStepMs)) << output.toStdString();
    output += tool.readAll();
    EXPECT_EQ(tool.exitCode(), 35) << output.toStdString();
  }

  QTemporaryDir root_;
  QString xdotool_;
  QProcessEnvironment env_;
  Process server_;
  Process manager_;
};

// All four questions answered Y with keys typed into PAKDUMP's console window: the image is
// filed under the name chosen, and its split files lie in the folder named after it, each the
// same as the command line tool writes for the same pack. The console window closes by itself,
// the one message says where everything is, and the staging folder is gone.
TEST_F(RealDesktopBackup, AllYesFilesTheImageAndTheSplitFilesOfTheCommandLineTool) {
  const QString served = Path(QStringLiteral("served.tpk"));
  Process simulator;
  StartSimulator(
      simulator, Path(QStringLiteral("com1")),
      {QStringLiteral("--generate"), QStringLiteral("20000"), QStringLiteral("--save"), served,
       QStringLiteral("--code"), kProgramFolder + QStringLiteral("/PAKDUMP.BIN")});
  if (HasFatalFailure()) return;

  // What the command line tool writes for the same image, served by a second simulator.
  {
    Process second;
    StartSimulator(second, Path(QStringLiteral("cli-com1")), {QStringLiteral("--pack"), served});
    if (HasFatalFailure()) return;
    RunCommandLineTool(Path(QStringLiteral("cli")), Path(QStringLiteral("cli-com1")),
                       QStringLiteral("MYPACK"));
    if (HasFatalFailure()) return;
  }
  std::map<QString, QByteArray> split = FilesIn(Path(QStringLiteral("cli")));
  ASSERT_TRUE(SameBytes(Path(QStringLiteral("cli/MYPACK.TPK")), served));
  split.erase(QStringLiteral("MYPACK.TPK"));
  split.erase(QStringLiteral("PAKDUMP.BIN"));
  // The pack holds every kind of split file, so that the comparison covers each.
  ASSERT_TRUE(HasKind(split, QStringLiteral("\\.TB[0-9A-F]$")) &&
              HasKind(split, QStringLiteral("\\.TPL$")) &&
              HasKind(split, QStringLiteral("\\.TDB$")))
      << "the command line tool wrote " << split.size() << " split files";

  Process frontEnd;
  StartFrontEnd(frontEnd, Path(QStringLiteral("com1")), QStringLiteral("My pack"));
  if (HasFatalFailure()) return;
  Lines lines(frontEnd);
  ASSERT_FALSE(lines.WaitFor(QStringLiteral("console"), QDeadlineTimer(kStartMs)).isNull())
      << lines.Seen();
  const QString console = ConsoleOf(frontEnd);
  ASSERT_FALSE(console.isEmpty()) << "no console window of the front end on the desktop";
  // The look for console windows on the screen, which must find none at the end, finds it now.
  ASSERT_EQ(VisibleConsoles(), QStringList{console});
  ASSERT_TRUE(PlaceThePack(lines, console))
      << "the key never started the transfer; " << lines.Seen();
  AnswerAllYes(lines, console, kStepMs, [&] { Screenshot(QStringLiteral("questions")); });
  if (HasFatalFailure()) return;

  const Outcome outcome = ReadOutcome(lines, QDeadlineTimer(kStepMs));
  ASSERT_TRUE(outcome.complete) << lines.Seen();
  const QString image = Path(QStringLiteral("packs/My pack.tpk"));
  const QString folder = Path(QStringLiteral("packs/My pack"));
  const qint64 received = QFileInfo(served).size() - 6;
  EXPECT_EQ(outcome.unlocked,
            QStringLiteral("unlocked busy=0 tabs=1 minimized=0 message=Received ") +
                Grouped(received) + QStringLiteral(" bytes in"));
  EXPECT_EQ(outcome.title, QStringLiteral("Packvault"));
  EXPECT_EQ(outcome.message, ReceivedText(received, image, static_cast<int>(split.size()), folder));
  EXPECT_EQ(outcome.boxes, 1);
  EXPECT_EQ(outcome.recent, image);
  // A good run's console window closes by itself: neither the front end nor the X server shows
  // one any more.
  EXPECT_EQ(outcome.consoles, QStringList());
  EXPECT_EQ(VisibleConsoles(), QStringList());

  EXPECT_TRUE(SameBytes(image, served)) << "the filed image is not the served pack";
  EXPECT_EQ(Differences(FilesIn(folder), split), QStringList())
      << "the split folder differs from what the command line tool wrote";
  EXPECT_EQ(QDir(Path(QStringLiteral("packs")))
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList({QStringLiteral("My pack"), QStringLiteral("My pack.tpk")}));
  EXPECT_EQ(StagingLeftOvers(), QStringList());

  EXPECT_TRUE(Quit(frontEnd));
  EXPECT_TRUE(simulator.waitForFinished(kStepMs) && simulator.exitCode() == 0)
      << "the handheld did not see the run end as it should";
}

// Two Packvault windows back up at once, each from its own simulator: one sends at the line
// rate, so its transfer is still on while the other's whole backup ends and cleans up; it is
// held at its first question until then. Each run keeps to its own staging folder: both images
// are filed exact, each split folder holds its own pack's files, and nothing is left behind.
TEST_F(RealDesktopBackup, TwoWindowsAtOnceEachFileTheirOwnBackup) {
  struct Run {
    const char* name;
    const char* link;
    QStringList simulatorOptions;
    Process simulator;
    Process frontEnd;
    std::unique_ptr<Lines> lines;
    QString console;
    Outcome outcome;
  };
  Run quick{"Quick pack",
            "quick-com1",
            {QStringLiteral("--generate"), QStringLiteral("20000"), QStringLiteral("--seed"),
             QStringLiteral("11")}};
  Run paced{"Paced pack",
            "paced-com1",
            {QStringLiteral("--generate"), QStringLiteral("6000"), QStringLiteral("--seed"),
             QStringLiteral("12"), QStringLiteral("--pace")}};
  for (Run* run : {&quick, &paced}) {
    const QString name = QString::fromLatin1(run->name);
    const QString link = Path(QString::fromLatin1(run->link));
    StartSimulator(
        run->simulator, link,
        run->simulatorOptions +
            QStringList{QStringLiteral("--save"), Path(name + QStringLiteral(".served")),
                        QStringLiteral("--expect"), Path(name + QStringLiteral(".expect")),
                        QStringLiteral("--code"), kProgramFolder + QStringLiteral("/PAKDUMP.BIN")});
    if (HasFatalFailure()) return;
    StartFrontEnd(run->frontEnd, link, name);
    if (HasFatalFailure()) return;
    run->lines = std::make_unique<Lines>(run->frontEnd);
  }
  for (Run* run : {&quick, &paced}) {
    ASSERT_FALSE(run->lines->WaitFor(QStringLiteral("console"), QDeadlineTimer(kStartMs)).isNull())
        << run->name << ": " << run->lines->Seen();
    run->console = ConsoleOf(run->frontEnd);
    ASSERT_FALSE(run->console.isEmpty()) << run->name << ": no console window on the desktop";
  }
  ASSERT_NE(quick.console, paced.console);

  // The paced transfer first, then the quick backup from start to end while it runs.
  ASSERT_TRUE(PlaceThePack(*paced.lines, paced.console)) << paced.lines->Seen();
  ASSERT_TRUE(PlaceThePack(*quick.lines, quick.console)) << quick.lines->Seen();
  AnswerAllYes(*quick.lines, quick.console, kStepMs);
  if (HasFatalFailure()) return;
  quick.outcome = ReadOutcome(*quick.lines, QDeadlineTimer(kStepMs));
  ASSERT_TRUE(quick.outcome.complete) << quick.lines->Seen();
  // Only now the paced run's questions: its run overlapped the quick one's clean-up for sure.
  AnswerAllYes(*paced.lines, paced.console, kPacedTransferMs);
  if (HasFatalFailure()) return;
  paced.outcome = ReadOutcome(*paced.lines, QDeadlineTimer(kStepMs));
  ASSERT_TRUE(paced.outcome.complete) << paced.lines->Seen();

  for (Run* run : {&quick, &paced}) {
    SCOPED_TRACE(run->name);
    const QString name = QString::fromLatin1(run->name);
    const QString served = Path(name + QStringLiteral(".served"));
    const QString image = Path(QStringLiteral("packs/") + name + QStringLiteral(".tpk"));
    const QString folder = Path(QStringLiteral("packs/") + name);
    const std::map<QString, QByteArray> split = FilesIn(Path(name + QStringLiteral(".expect")));
    ASSERT_FALSE(split.empty());
    EXPECT_EQ(run->outcome.unlocked,
              QStringLiteral("unlocked busy=0 tabs=1 minimized=0 message=Received ") +
                  Grouped(QFileInfo(served).size() - 6) + QStringLiteral(" bytes in"));
    EXPECT_EQ(run->outcome.message, ReceivedText(QFileInfo(served).size() - 6, image,
                                                 static_cast<int>(split.size()), folder));
    EXPECT_EQ(run->outcome.boxes, 1);
    EXPECT_EQ(run->outcome.consoles, QStringList());
    EXPECT_TRUE(SameBytes(image, served)) << "the filed image is not the served pack";
    EXPECT_EQ(Differences(FilesIn(folder), split), QStringList())
        << "the split folder differs from the files of the served pack";
  }
  EXPECT_EQ(VisibleConsoles(), QStringList());
  EXPECT_EQ(StagingLeftOvers(), QStringList());
  EXPECT_EQ(QDir(Path(QStringLiteral("packs")))
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList({QStringLiteral("Paced pack"), QStringLiteral("Paced pack.tpk"),
                         QStringLiteral("Quick pack"), QStringLiteral("Quick pack.tpk")}));
  for (Run* run : {&quick, &paced}) {
    EXPECT_TRUE(Quit(run->frontEnd)) << run->name;
    EXPECT_TRUE(run->simulator.waitForFinished(kStepMs) && run->simulator.exitCode() == 0)
        << run->name << ": the handheld did not see the run end as it should";
  }
}

}  // namespace

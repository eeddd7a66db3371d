// DOS programs in DOSBox: the batch file with its exit-code ladder, the configuration, the run
// and its log.
#include "platform/win/dosbox.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include "platform/win/types.h"

namespace win {

namespace {

const QString kCrLf = QStringLiteral("\r\n");
const QString kExitFile = QStringLiteral("EXIT.TXT");
const QString kLogFile = QStringLiteral("DOSBOX.LOG");
// A log is read from its end: DOSBox's last lines are what tells why it ended.
constexpr qint64 kLogTailBytes = 16 * 1024;

bool IsPlainPart(const QString& part, int longest) {
  if (part.isEmpty() || part.size() > longest) return false;
  static const QString extra = QStringLiteral("-_~!#$'()@^{}");
  for (QChar c : part) {
    const char16_t u = c.unicode();
    const bool letter = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9');
    if (!letter && !extra.contains(c)) return false;
  }
  return true;
}

// A folder path that can stand between double quotes in DOSBox's mount command; its start-up
// lines are a batch file too, so a % could name a variable there.
bool MountablePath(const QString& path) {
  if (path.isEmpty()) return false;
  for (QChar c : path) {
    if (c == QLatin1Char('"') || c == QLatin1Char('%') || c.unicode() < 0x20) return false;
  }
  return true;
}

void WriteText(const QString& path, const QString& text) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(text.toLocal8Bit()) < 0 || !file.flush()) {
    throw RuntimeError(rt_error::PermissionDenied, QStringLiteral("Permission denied"));
  }
}

bool HasDisplay() {
  const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  if (env.value(QStringLiteral("QT_QPA_PLATFORM")) == QStringLiteral("offscreen")) return false;
  return !env.value(QStringLiteral("DISPLAY")).isEmpty() ||
         !env.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
}

}  // namespace

bool IsDosProgram(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray head = file.read(4);
  if (head.startsWith("MZ") || head.startsWith("ZM")) return true;
  if (head.startsWith("\x7F"
                      "ELF") ||
      head.startsWith("#!"))
    return false;
  // A .COM file is a bare memory image; an .EXE without the MZ mark is not a DOS program.
  return QFileInfo(path).suffix().toUpper() == QStringLiteral("COM");
}

bool IsPlainDosWord(const QString& word) {
  const qsizetype dot = word.indexOf(QLatin1Char('.'));
  if (dot < 0) return IsPlainPart(word, 8);
  return IsPlainPart(word.left(dot), 8) && IsPlainPart(word.mid(dot + 1), 3);
}

QString HostSerialDevice(int com) {
  const int index = com == 0 ? 0 : 1;
  const QString named = qEnvironmentVariable(index == 0 ? "PAKDUMP_COM1" : "PAKDUMP_COM2");
  if (!named.isEmpty()) return named;
  QDir byId(QStringLiteral("/dev/serial/by-id"));
  const QStringList adapters =
      byId.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  if (index < adapters.size()) return byId.filePath(adapters[index]);
  return index == 0 ? QStringLiteral("/dev/ttyS0") : QStringLiteral("/dev/ttyS1");
}

QString RealPortFor(const QString& device) {
  if (!device.startsWith(QLatin1Char('/'))) return QString();
  for (QChar c : device) {
    if (c.isSpace() || c.unicode() < 0x20) return QString();
  }
  return QDir(QStringLiteral("/dev")).relativeFilePath(QDir::cleanPath(device));
}

int ComPortInUse(const QStringList& arguments) {
  return arguments.size() >= 3 && arguments[2] == QStringLiteral("2") ? 1 : 0;
}

DosSettings ReadDosSettings(const QString& program) {
  DosSettings settings;
  const QFileInfo info(program);
  const QString wanted = info.completeBaseName() + QStringLiteral(".PIF");
  const QDir folder = info.dir();
  for (const QString& entry : folder.entryList(QDir::Files)) {
    if (entry.compare(wanted, Qt::CaseInsensitive) != 0) continue;
    QFile pif(folder.filePath(entry));
    if (!pif.open(QIODevice::ReadOnly)) break;
    while (!pif.atEnd()) {
      const QByteArray line = pif.readLine(4096).trimmed();
      if (line.startsWith("close_on_exit=")) {
        settings.closeOnExit = line.mid(14).trimmed().toLower() != "no";
      } else if (line.startsWith("memory=")) {
        bool ok = false;
        const long kb = line.mid(7).trimmed().toLong(&ok);
        if (ok && kb > 0)
          settings.memoryMb = static_cast<int>(std::clamp((kb + 1023) / 1024, 1L, 63L));
      }
    }
    break;
  }
  return settings;
}

QString ExitLadderBatch(const QString& dosProgram, const QStringList& words,
                        const QString& exitFile) {
  QString text = QStringLiteral("@ECHO OFF") + kCrLf;
  text += dosProgram;
  for (const QString& word : words) text += QLatin1Char(' ') + word;
  text += kCrLf;
  // IF ERRORLEVEL n holds for every code of n and more, so the highest code is asked first.
  for (int code = 255; code >= 0; --code)
    text += QStringLiteral("IF ERRORLEVEL %1 GOTO E%1").arg(code) + kCrLf;
  for (int code = 255; code >= 0; --code) {
    text += QStringLiteral(":E%1").arg(code) + kCrLf;
    text += QStringLiteral("ECHO %1>%2").arg(code).arg(exitFile) + kCrLf;
    text += QStringLiteral("GOTO END") + kCrLf;
  }
  text += QStringLiteral(":END") + kCrLf;
  return text;
}

std::optional<DWORD> ReadExitCode(const QString& hostPath) {
  QFile file(hostPath);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  bool ok = false;
  const int code = file.read(16).trimmed().toInt(&ok);
  if (!ok || code < 0 || code > 255) return std::nullopt;
  return static_cast<DWORD>(code);
}

QString DosBoxConfiguration(const DosBoxLayout& layout) {
  QString text;
  auto line = [&text](const QString& l) { text += l + QLatin1Char('\n'); };
  // The window's place comes from SDL's environment (Environment()): this DOSBox has no setting
  // for it, nor for its title, which names the running program by itself. A click into the
  // window must not capture the mouse pointer; the DOS tools take no mouse.
  line(QStringLiteral("[sdl]"));
  line(QStringLiteral("fullscreen=false"));
  line(QStringLiteral("autolock=false"));
  line(QStringLiteral("[dosbox]"));
  line(QStringLiteral("memsize=%1").arg(layout.settings.memoryMb));
  line(QStringLiteral("[mixer]"));
  line(QStringLiteral("nosound=true"));
  line(QStringLiteral("[midi]"));
  line(QStringLiteral("mpu401=none"));
  line(QStringLiteral("mididevice=none"));
  line(QStringLiteral("[speaker]"));
  line(QStringLiteral("pcspeaker=false"));
  line(QStringLiteral("[serial]"));
  const auto port = [](const QString& realPort) {
    return realPort.isEmpty() ? QStringLiteral("disabled")
                              : QStringLiteral("directserial realport:") + realPort;
  };
  line(QStringLiteral("serial1=") + port(layout.com1));
  line(QStringLiteral("serial2=") + port(layout.com2));
  // The window shows the program's screen only: no echo of these lines, and DOSBox's greeting
  // and the mount messages are cleared before the program starts.
  line(QStringLiteral("[autoexec]"));
  line(QStringLiteral("@echo off"));
  line(QStringLiteral("mount c \"%1\"").arg(layout.currentFolder));
  if (QDir::cleanPath(layout.programFolder) != QDir::cleanPath(layout.currentFolder))
    line(QStringLiteral("mount d \"%1\"").arg(layout.programFolder));
  line(QStringLiteral("mount y \"%1\"").arg(layout.runFolder));
  line(QStringLiteral("c:"));
  line(QStringLiteral("cls"));
  line(QStringLiteral("call Y:\\RUN.BAT"));
  // Without a window of its own DOSBox must end with the program, or nobody could end it.
  if (layout.settings.closeOnExit || !layout.ownWindow) line(QStringLiteral("exit"));
  return text;
}

QString FindDosBox() { return QStandardPaths::findExecutable(QStringLiteral("dosbox")); }

DosBoxRun::DosBoxRun(const StartRequest& request) {
  const QFileInfo program(request.program);
  const QString name = program.fileName();
  if (!IsPlainDosWord(name)) {
    throw RuntimeError(rt_error::BadFileName, QStringLiteral("Bad file name or number"));
  }
  for (const QString& word : request.arguments) {
    if (!IsPlainDosWord(word)) {
      throw RuntimeError(rt_error::BadFileName, QStringLiteral("Bad file name or number"));
    }
  }
  DosBoxLayout layout;
  layout.currentFolder = QDir(request.folder).absolutePath();
  layout.programFolder = program.absolutePath();
  layout.runFolder = folder_.path();
  if (!MountablePath(layout.currentFolder) || !MountablePath(layout.programFolder)) {
    throw RuntimeError(rt_error::BadFileName, QStringLiteral("Bad file name or number"));
  }
  dosbox_ = FindDosBox();
  if (dosbox_.isEmpty())
    throw RuntimeError(rt_error::FileNotFound, QStringLiteral("File not found"));
  if (!folder_.isValid() || !MountablePath(layout.runFolder)) {
    throw RuntimeError(rt_error::PermissionDenied, QStringLiteral("Permission denied"));
  }
  // Only the port the program uses is opened: a port nobody asked for only fills the log with
  // a failed open (a PC without a second serial port).
  if (ComPortInUse(request.arguments) == 0)
    layout.com1 = RealPortFor(HostSerialDevice(0));
  else
    layout.com2 = RealPortFor(HostSerialDevice(1));
  layout.settings = ReadDosSettings(request.program);
  ownWindow_ = HasDisplay();
  layout.ownWindow = ownWindow_;
  const bool elsewhere =
      QDir::cleanPath(layout.programFolder) != QDir::cleanPath(layout.currentFolder);
  const QString dosProgram = (elsewhere ? QStringLiteral("D:\\") : QString()) + name.toUpper();
  WriteText(folder_.filePath(QStringLiteral("RUN.BAT")),
            ExitLadderBatch(dosProgram, request.arguments, QStringLiteral("Y:\\") + kExitFile));
  WriteText(folder_.filePath(QStringLiteral("DOSBOX.CONF")), DosBoxConfiguration(layout));
}

QStringList DosBoxRun::Arguments() const {
  return {QStringLiteral("-conf"), folder_.filePath(QStringLiteral("DOSBOX.CONF"))};
}

QStringList DosBoxRun::Environment() const {
  QStringList env{QStringLiteral("SDL_AUDIODRIVER=dummy")};
  // Left to itself the window manager may put DOSBox's window anywhere, partly off the screen
  // too; centred it is whole on any screen that holds its 640 x 400.
  if (ownWindow_)
    env << QStringLiteral("SDL_VIDEO_CENTERED=1");
  else
    env << QStringLiteral("SDL_VIDEODRIVER=dummy");
  return env;
}

QString DosBoxRun::LogFile() const { return folder_.filePath(kLogFile); }

bool DosBoxRun::ProgramEnded() const {
  return ReadExitCode(folder_.filePath(kExitFile)).has_value();
}

QStringList DosBoxRun::LogTail(int count) const {
  QFile file(LogFile());
  if (count <= 0 || !file.open(QIODevice::ReadOnly)) return {};
  const qint64 size = file.size();
  const bool cut = size > kLogTailBytes;
  if (cut) file.seek(size - kLogTailBytes);
  QStringList lines = QString::fromLocal8Bit(file.read(kLogTailBytes)).split(QLatin1Char('\n'));
  if (cut && !lines.isEmpty()) lines.removeFirst();  // begun in the middle
  QStringList kept;
  for (QString& line : lines) {
    line.remove(QLatin1Char('\r'));
    while (!line.isEmpty() && line.back().isSpace()) line.chop(1);
    if (!line.isEmpty()) kept << line;
  }
  return kept.mid(std::max<qsizetype>(0, kept.size() - count));
}

DWORD DosBoxRun::ExitCode(DWORD dosboxExitCode, bool endedBySignal) const {
  if (auto code = ReadExitCode(folder_.filePath(kExitFile))) return *code;
  // DOSBox's own exit code is not the program's: an ending of 0 or 1 must not pass for one
  // that went well.
  return endedBySignal ? dosboxExitCode : 254;
}

}  // namespace win

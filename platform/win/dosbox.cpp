// DOS programs in DOSBox: the batch file with its exit-code ladder, the configuration, the run
// and its log.
#include "platform/win/dosbox.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include "platform/win/dosbox_config.h"
#include "platform/win/types.h"

namespace win {

namespace {

const QString kExitFile = QString::fromLatin1(dos::kExitFile);
const QString kLogFile = QStringLiteral("DOSBOX.LOG");
// A log is read from its end: DOSBox's last lines are what tells why it ended.
constexpr qint64 kLogTailBytes = 16 * 1024;

std::vector<std::string> Utf8Words(const QStringList& words) {
  std::vector<std::string> utf8;
  utf8.reserve(static_cast<std::size_t>(words.size()));
  for (const QString& word : words) utf8.push_back(word.toStdString());
  return utf8;
}

bool MountablePath(const QString& path) { return dos::MountablePath(path.toStdString()); }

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

bool IsPlainDosWord(const QString& word) { return dos::IsPlainDosWord(word.toStdString()); }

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

int ComPortInUse(const QStringList& arguments) { return dos::ComPortInUse(Utf8Words(arguments)); }

DosSettings ReadDosSettings(const QString& program) {
  DosSettings settings;
  const QFileInfo info(program);
  const QString wanted = info.completeBaseName() + QStringLiteral(".PIF");
  const QDir folder = info.dir();
  for (const QString& entry : folder.entryList(QDir::Files)) {
    if (entry.compare(wanted, Qt::CaseInsensitive) != 0) continue;
    QFile pif(folder.filePath(entry));
    if (pif.open(QIODevice::ReadOnly)) {
      const QByteArray bytes = pif.readAll();
      settings = dos::ParseDosSettings(std::string_view(bytes.constData(), bytes.size()));
    }
    break;
  }
  return settings;
}

QString ExitLadderBatch(const QString& dosProgram, const QStringList& words,
                        const QString& exitFile) {
  return QString::fromStdString(
      dos::ExitLadderBatch(dosProgram.toStdString(), Utf8Words(words), exitFile.toStdString()));
}

std::optional<DWORD> ReadExitCode(const QString& hostPath) {
  QFile file(hostPath);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.read(16);
  return dos::ParseExitCode(std::string_view(bytes.constData(), bytes.size()));
}

QString DosBoxConfiguration(const DosBoxLayout& layout) {
  dos::DosBoxLayout utf8;
  utf8.currentFolder = layout.currentFolder.toStdString();
  // The same folder however it is written: no D: for it.
  const bool elsewhere =
      QDir::cleanPath(layout.programFolder) != QDir::cleanPath(layout.currentFolder);
  utf8.programFolder = elsewhere ? layout.programFolder.toStdString() : utf8.currentFolder;
  utf8.runFolder = layout.runFolder.toStdString();
  utf8.com1 = layout.com1.toStdString();
  utf8.com2 = layout.com2.toStdString();
  utf8.settings = layout.settings;
  utf8.ownWindow = layout.ownWindow;
  return QString::fromStdString(dos::DosBoxConfiguration(utf8));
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

// The maker's files: where they are looked for, and the texts about them.
#include "frontend/MakerFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "frontend/maker_texts.h"

namespace frontend {

namespace {

// The text by which the simulator's stand-in code file names itself.
constexpr char kStandInMark[] = "tabulon-sim stand-in";

QString FindIn(const QString& folder, const QString& name) {
  if (folder.isEmpty()) return QString();
  const QDir dir(folder);
  for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden)) {
    if (entry.compare(name, Qt::CaseInsensitive) != 0) continue;
    const QString path = dir.filePath(entry);
    return IsStandInCodeFile(path) ? QString() : path;
  }
  return QString();
}

QString HomeShort(const QString& folder) {
  QString shown = QDir::cleanPath(folder);
  const QString home = QDir::cleanPath(qEnvironmentVariable("HOME"));
  if (home.size() > 1 && shown.startsWith(home + QLatin1Char('/')))
    shown = QStringLiteral("~") + shown.mid(home.size());
  return shown;
}

}  // namespace

QString MakerFolder() {
  QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  // Qt passes a relative XDG_DATA_HOME on; the desktop's rules for it say it does not count.
  if (!QDir::isAbsolutePath(data)) data = QDir::homePath() + QStringLiteral("/.local/share");
  return QDir::cleanPath(data + QStringLiteral("/packvault"));
}

QString FindMakerFile(const QString& name, const QString& makerFolder,
                      const QString& programFolder) {
  const QString mine = FindIn(makerFolder, name);
  return mine.isEmpty() ? FindIn(programFolder, name) : mine;
}

QStringList MissingMakerFiles(const QStringList& names, const QString& makerFolder,
                              const QString& programFolder) {
  QStringList missing;
  for (const QString& name : names) {
    if (FindMakerFile(name, makerFolder, programFolder).isEmpty()) missing << name;
  }
  return missing;
}

bool IsStandInCodeFile(const QString& path) {
  QFile file(path);
  // A code file is a few kilobytes; a file too big to be one is not the stand-in.
  if (file.size() > 1 << 20 || !file.open(QIODevice::ReadOnly)) return false;
  return file.readAll().contains(kStandInMark);
}

bool PortIsSimulated(bool com2) {
  const QString device = qEnvironmentVariable(com2 ? "PAKDUMP_COM2" : "PAKDUMP_COM1");
  if (device.isEmpty()) return false;  // the adapters found: real ports
  const QString resolved = QFileInfo(device).canonicalFilePath();
  return resolved.startsWith(QStringLiteral("/dev/pts/"));
}

QString SimulatorCodeFile(const QString& programFolder) {
  if (programFolder.isEmpty()) return QString();
  // The build tree keeps it in the program folder and in bin/; the package in the
  // simulator's share folder.
  for (const QString& relative :
       {QStringLiteral("PAKDUMP.BIN"), QStringLiteral("../bin/PAKDUMP.BIN"),
        QStringLiteral("../../share/tabulon-sim/PAKDUMP.BIN")}) {
    const QString path = QDir::cleanPath(programFolder + QLatin1Char('/') + relative);
    if (QFileInfo(path).isFile() && IsStandInCodeFile(path)) return path;
  }
  return QString();
}

QString BackupCodeFile(bool simulated, const QString& makerFolder, const QString& programFolder) {
  if (simulated) {
    const QString standIn = SimulatorCodeFile(programFolder);
    if (!standIn.isEmpty()) return standIn;
  }
  return FindMakerFile(kPakdumpCodeFile, makerFolder, programFolder);
}

QString MissingCodeFileText(const QString& makerFolder) {
  return QString::fromStdString(
      maker::MissingCodeFileText(QDir::toNativeSeparators(makerFolder).toStdString()));
}

QString AllMakerFilesStatus(const QString& makerFolder, const QString& programFolder) {
  const bool codeMissing = FindMakerFile(kPakdumpCodeFile, makerFolder, programFolder).isEmpty();
  std::vector<std::string> restoreMissing;
  for (const QString& name : MissingMakerFiles(kPakburnMakerFiles, makerFolder, programFolder))
    restoreMissing.push_back(name.toStdString());
  return QString::fromStdString(
      maker::MakerFilesSummary(codeMissing, restoreMissing, HomeShort(makerFolder).toStdString()));
}

QString MissingMakerFilesText(const QStringList& missing, const QString& makerFolder) {
  std::vector<std::string> names;
  for (const QString& name : missing) names.push_back(name.toStdString());
  return QString::fromStdString(
      maker::MissingMakerFilesText(names, QDir::toNativeSeparators(makerFolder).toStdString()));
}

QString MakerFilesStatus(const QStringList& names, const QString& makerFolder,
                         const QString& programFolder) {
  const QStringList missing = MissingMakerFiles(names, makerFolder, programFolder);
  const QString folder = HomeShort(makerFolder);
  if (missing.isEmpty())
    return QStringLiteral(
               "The maker's files for restores were found.\nThey are looked for in %1 first.")
        .arg(folder);
  return QStringLiteral("Missing for restores: %1\nCopy %2 into %3")
      .arg(missing.join(QStringLiteral(", ")),
           missing.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"), folder);
}

QString MakerFilesDetail(const QStringList& names, const QString& makerFolder,
                         const QString& programFolder) {
  QStringList lines;
  for (const QString& name : names) {
    const QString found = FindMakerFile(name, makerFolder, programFolder);
    lines << (found.isEmpty()
                  ? QStringLiteral("%1: missing").arg(name)
                  : QStringLiteral("%1: in %2").arg(name, QFileInfo(found).absolutePath()));
  }
  return lines.join(QLatin1Char('\n'));
}

}  // namespace frontend

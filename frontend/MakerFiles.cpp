// The maker's files: where they are looked for, and the texts about them.
#include "frontend/MakerFiles.h"

#include <QDir>
#include <QFileInfo>

namespace frontend {

namespace {

QString FindIn(const QString& folder, const QString& name) {
  if (folder.isEmpty()) return QString();
  const QDir dir(folder);
  for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden)) {
    if (entry.compare(name, Qt::CaseInsensitive) == 0) return dir.filePath(entry);
  }
  return QString();
}

}  // namespace

QString MakerFolder() {
  QString data = qEnvironmentVariable("XDG_DATA_HOME");
  // A relative value does not count, as the desktop's rules for these variables say.
  if (data.isEmpty() || !QDir::isAbsolutePath(data))
    data = qEnvironmentVariable("HOME") + QStringLiteral("/.local/share");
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

QString MissingMakerFilesText(const QStringList& missing, const QString& makerFolder) {
  const bool one = missing.size() == 1;
  return QStringLiteral(
             "PAKBURN cannot be started: the maker's %1 %2 %3 missing.\n"
             "Copy %4 from the Tabulon Developer Pack into\n%5")
      .arg(one ? QStringLiteral("file") : QStringLiteral("files"),
           missing.join(QStringLiteral(", ")), one ? QStringLiteral("is") : QStringLiteral("are"),
           one ? QStringLiteral("it") : QStringLiteral("them"),
           QDir::toNativeSeparators(makerFolder));
}

QString MakerFilesStatus(const QStringList& names, const QString& makerFolder,
                         const QString& programFolder) {
  const QStringList missing = MissingMakerFiles(names, makerFolder, programFolder);
  QString folder = QDir::cleanPath(makerFolder);
  const QString home = QDir::cleanPath(qEnvironmentVariable("HOME"));
  if (home.size() > 1 && folder.startsWith(home + QLatin1Char('/')))
    folder = QStringLiteral("~") + folder.mid(home.size());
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

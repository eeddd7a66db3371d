// The backup on Linux: the shared backup (frontend/backup_core.h) over the window's services
// (frontend/LayerHost.h); the QString forms of its pieces for the window and the tests.
#include "frontend/BackupWorkflow.h"

#include <QLocale>

#include "frontend/LayerHost.h"
#include "platform/win/dosbox.h"

namespace frontend {

using layer::Q;
using layer::S;

QString WorkflowServices::DefaultPortDevice(int com) { return win::HostSerialDevice(com); }

QString DefaultImageFolder(const QString& programFolder, const QString& documentsFolder) {
  return win::FolderWritable(programFolder) ? programFolder : documentsFolder;
}

bool IsBackupName(const QString& typedName) { return backup::IsBackupName(S(typedName)); }

QString UniqueImagePath(win::FileSystemObject& fs, const QString& folder,
                        const QString& typedName) {
  return Q(backup::UniqueImagePath(
      S(folder), S(typedName),
      [&](const std::string& a, const std::string& b) { return S(fs.BuildPath(Q(a), Q(b))); },
      [&](const std::string& path) { return fs.FileExists(Q(path)); }));
}

QString ImageFileName(const QString& typedName) { return Q(backup::ImageFileName(S(typedName))); }

QString BackupNameProblem(const QString& typedName) {
  return win::LongNameProblem(ImageFileName(typedName));
}

QString BackupTarget(const QString& currentPath, const QString& typedName) {
  return currentPath + '/' + ImageFileName(typedName);
}

bool IsPakdumpBase(const QString& base) { return backup::IsPakdumpBase(S(base)); }

QString PakdumpBase(const QString& typedName) { return Q(backup::PakdumpBase(S(typedName))); }

QString SplitFolderName(const QString& imageFileName) {
  return Q(backup::SplitFolderName(S(imageFileName)));
}

bool IsSplitFileName(const QString& name) { return backup::IsSplitFileName(S(name)); }

QString BackupCommandLine(const QString& shortBase, bool com2) {
  return Q(backup::BackupCommandLine(S(shortBase), com2));
}

bool IsCompleteImage(const QByteArray& bytes) {
  return backup::IsCompleteImage(std::string_view(bytes.constData(), bytes.size()));
}

QString FormatGrouped(std::int64_t count) {
  if (count == 0) return QString();  // "#,#" shows no digit for zero
  QLocale locale;
  locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
  return locale.toString(static_cast<qlonglong>(count));
}

QString QuotedToolLines(const QStringList& toolLines) {
  return Q(backup::QuotedToolLines(S(toolLines)));
}

RunFailure NoImageFailure(bool tinyImage, std::int32_t exitCode, const QStringList& toolLines) {
  const backup::RunFailure failure = backup::NoImageFailure(tinyImage, exitCode, S(toolLines));
  return RunFailure{Q(failure.message), Q(failure.title), Q(failure.consoleLine)};
}

BackupResult RunBackup(const WorkflowServices& s, const BackupRequest& request) {
  layer::LayerHost host(s);
  const std::optional<std::string> filed =
      backup::RunBackup(host, {S(request.currentPath), S(request.typedName), request.com2});
  if (!filed) return std::nullopt;
  return Q(*filed);
}

}  // namespace frontend

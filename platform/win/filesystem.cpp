// The file-system object over the host's files, with the 8.3 alias table.
#include "platform/win/filesystem.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include "platform/win/long_names.h"
#include "platform/win/store_file.h"

namespace win {

namespace {

bool IsSeparator(QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('\\'); }

// Drops trailing separators, but keeps a lone root separator.
QString TrimTrailing(const QString& path) {
  QString p = path;
  while (p.size() > 1 && IsSeparator(p.back())) p.chop(1);
  return p;
}

// Index of the last separator, or -1.
qsizetype LastSeparator(const QString& path) {
  for (qsizetype i = path.size() - 1; i >= 0; --i) {
    if (IsSeparator(path[i])) return i;
  }
  return -1;
}

bool HasDrivePrefix(const QString& path) {
  return path.size() >= 2 && path[1] == QLatin1Char(':') && path[0].isLetter() &&
         path[0].unicode() < 128;
}

// Separators to '/', drive prefix dropped; no alias lookup.
QString Normalised(const QString& path) {
  QString p = path;
  if (HasDrivePrefix(p)) p = p.mid(2);
  p.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return p;
}

std::string Local(const QString& path) { return QFile::encodeName(path).toStdString(); }

bool ReadOnly(const QString& hostPath) {
  struct stat st;
  if (::lstat(Local(hostPath).c_str(), &st) != 0) return false;
  return (st.st_mode & S_IWUSR) == 0 && !S_ISLNK(st.st_mode);
}

[[noreturn]] void Raise(int number, const QString& description) {
  throw RuntimeError(number, description);
}

// ---- 8.3 aliases ---------------------------------------------------------------------------

bool Valid83Char(QChar c) {
  if (c.unicode() >= 128) return false;
  if (c.isLetterOrNumber()) return true;
  return QStringLiteral("!#$%&'()-@^_`{}~").contains(c);
}

// True when the name already is a DOS name (any letter case).
bool IsValid83(const QString& name) {
  qsizetype dot = name.indexOf(QLatin1Char('.'));
  QString base = dot < 0 ? name : name.left(dot);
  QString ext = dot < 0 ? QString() : name.mid(dot + 1);
  if (base.isEmpty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot >= 0 && ext.isEmpty()) return false;
  for (QChar c : base) {
    if (!Valid83Char(c)) return false;
  }
  for (QChar c : ext) {
    if (!Valid83Char(c)) return false;
  }
  return true;
}

// Upper-case name part for an alias: blanks and dots left out, other characters that DOS does
// not take become '_'.
QString AliasPart(const QString& text) {
  QString out;
  for (QChar c : text) {
    if (c == QLatin1Char(' ') || c == QLatin1Char('.')) continue;
    out += Valid83Char(c) ? c.toUpper() : QLatin1Char('_');
  }
  return out;
}

struct AliasEntry {
  QString folder;  // absolute host folder
  QString alias;   // upper case
  QString name;    // long name
};

class AliasTable {
 public:
  static AliasTable& Instance() {
    static AliasTable table;
    return table;
  }

  // Long name of `alias` in `folder` when that file still exists.
  QString Find(const QString& folder, const QString& alias) {
    std::lock_guard lock(mutex_);
    QString upper = alias.toUpper();
    for (const AliasEntry& e : Load()) {
      if (e.folder == folder && e.alias == upper && QFileInfo::exists(folder + "/" + e.name)) {
        return e.name;
      }
    }
    return QString();
  }

  // The alias of `name` in `folder`, created and remembered on first request.
  QString AliasOf(const QString& folder, const QString& name) {
    std::lock_guard lock(mutex_);
    store::FileLock fileLock(Path());
    if (IsValid83(name) && name == name.toUpper()) return name;  // a DOS name already
    std::vector<AliasEntry> all = Load();
    // Entries of files that are gone are free again.
    std::vector<AliasEntry> kept;
    for (AliasEntry& e : all) {
      if (QFileInfo::exists(e.folder + "/" + e.name)) kept.push_back(std::move(e));
    }
    bool pruned = kept.size() != all.size();
    for (const AliasEntry& e : kept) {
      if (e.folder == folder && e.name == name) {
        if (pruned) Save(kept);
        return e.alias;
      }
    }
    QStringList taken;  // upper-case names in use in the folder
    for (const QString& entry : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden |
                                                       QDir::System | QDir::NoDotAndDotDot)) {
      if (entry != name) taken << entry.toUpper();
    }
    for (const AliasEntry& e : kept) {
      if (e.folder == folder) taken << e.alias;
    }
    QString alias;
    if (IsValid83(name) && !taken.contains(name.toUpper())) {
      alias = name.toUpper();
    } else {
      qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
      QString base = AliasPart(dot <= 0 ? name : name.left(dot));
      QString ext = dot <= 0 ? QString() : AliasPart(name.mid(dot + 1)).left(3);
      if (base.isEmpty()) base = QStringLiteral("_");
      for (int n = 1; n < 1000000 && alias.isEmpty(); ++n) {
        QString tail = QLatin1Char('~') + QString::number(n);
        QString candidate = base.left(8 - tail.size()) + tail;
        if (!ext.isEmpty()) candidate += QLatin1Char('.') + ext;
        if (!taken.contains(candidate)) alias = candidate;
      }
    }
    if (alias == name) {
      if (pruned) Save(kept);
      return alias;  // the name is its own alias: nothing to remember
    }
    kept.push_back(AliasEntry{folder, alias, name});
    Save(kept);
    return alias;
  }

 private:
  static std::string Path() { return store::ConfigFolder() + "/shortnames"; }

  // Unreadable lines are skipped: an alias table is a convenience, not data of the user.
  std::vector<AliasEntry> Load() {
    std::vector<AliasEntry> entries;
    auto content = store::ReadWholeFile(Path());
    if (!content) return entries;
    std::istringstream in(*content);
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> f;
      size_t start = 0;
      for (;;) {
        size_t tab = line.find('\t', start);
        f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
      }
      if (f.size() != 3) continue;
      auto folder = store::Unescape(f[0]);
      auto alias = store::Unescape(f[1]);
      auto name = store::Unescape(f[2]);
      if (!folder || !alias || !name) continue;
      entries.push_back(AliasEntry{QString::fromStdString(*folder), QString::fromStdString(*alias),
                                   QString::fromStdString(*name)});
    }
    return entries;
  }

  void Save(const std::vector<AliasEntry>& entries) {
    std::string out;
    for (const AliasEntry& e : entries) {
      out += store::Escape(e.folder.toStdString()) + "\t" + store::Escape(e.alias.toStdString()) +
             "\t" + store::Escape(e.name.toStdString()) + "\n";
    }
    store::ReplaceFile(Path(), out);
  }

  std::mutex mutex_;
};

QString AbsoluteFolder(const QString& hostFolder) {
  return QDir::cleanPath(
      QDir(hostFolder.isEmpty() ? QStringLiteral(".") : hostFolder).absolutePath());
}

}  // namespace

QString HostPath(const QString& path) {
  QString p = Normalised(path);
  if (p.isEmpty()) return p;
  QFileInfo info(p);
  if (info.exists() || info.isSymLink()) return p;
  QString trimmed = TrimTrailing(p);
  qsizetype sep = LastSeparator(trimmed);
  QString folder = sep < 0 ? QString() : (sep == 0 ? QStringLiteral("/") : trimmed.left(sep));
  QString last = trimmed.mid(sep + 1);
  if (last.isEmpty() || !IsValid83(last)) return p;
  QString name = AliasTable::Instance().Find(AbsoluteFolder(folder), last);
  if (name.isEmpty()) return p;
  if (folder.isEmpty()) return name;
  return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + "/" + name;
}

bool IsPrivateFolder(const QString& path) {
  struct stat st;
  if (::lstat(Local(TrimTrailing(HostPath(path))).c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

void MakeFolderPrivate(const QString& path) {
  QString host = TrimTrailing(HostPath(path));
  struct stat st;
  if (::lstat(Local(host).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    ::chmod(Local(host).c_str(), 0700);
}

// ---- File ----------------------------------------------------------------------------------

QString File::Name() const {
  FileSystemObject fs;
  return fs.GetFileName(HostPath(path_));
}

QString File::ShortName() const {
  QString host = HostPath(path_);
  QFileInfo info(host);
  if (!info.exists()) Raise(rt_error::FileNotFound, QStringLiteral("File not found"));
  return AliasTable::Instance().AliasOf(AbsoluteFolder(info.path()), info.fileName());
}

QString File::ShortPath() const {
  QString host = HostPath(path_);
  QString alias = ShortName();
  FileSystemObject fs;
  QString folder = fs.GetParentFolderName(host);
  return folder.isEmpty() ? alias : fs.BuildPath(folder, alias);
}

qint64 File::Size() const {
  QFileInfo info(HostPath(path_));
  if (!info.isFile()) Raise(rt_error::FileNotFound, QStringLiteral("File not found"));
  return info.size();
}

// ---- TextStream ----------------------------------------------------------------------------

TextStream::TextStream(QString path, int mode, QByteArray content)
    : path_(std::move(path)), mode_(mode), content_(std::move(content)) {}

QString TextStream::ReadAll() {
  if (!open_ || mode_ != ForReading) {
    Raise(rt_error::BadFileName, QStringLiteral("Bad file mode"));
  }
  QByteArray rest = content_.mid(position_);
  position_ = content_.size();
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString text = utf8(rest);
  if (utf8.hasError()) text = QString::fromLatin1(rest);
  return text;
}

void TextStream::Write(const QString& text) {
  if (!open_ || mode_ == ForReading) {
    Raise(rt_error::BadFileName, QStringLiteral("Bad file mode"));
  }
  QFile file(path_);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(text.toUtf8()) < 0) {
    Raise(rt_error::PermissionDenied, QStringLiteral("Permission denied"));
  }
}

void TextStream::Close() { open_ = false; }

// ---- FileSystemObject: path texts ------------------------------------------------------------

QString FileSystemObject::BuildPath(const QString& path, const QString& name) const {
  if (path.isEmpty()) return name;
  QString n = name;
  while (!n.isEmpty() && IsSeparator(n.front())) n.remove(0, 1);
  if (IsSeparator(path.back()) || (path.size() == 2 && HasDrivePrefix(path))) return path + n;
  return path + QLatin1Char('/') + n;
}

QString FileSystemObject::GetFileName(const QString& path) const {
  QString p = TrimTrailing(path);
  if (p.size() == 1 && IsSeparator(p[0])) return QString();
  if (HasDrivePrefix(p) && p.size() == 2) return QString();
  qsizetype sep = LastSeparator(p);
  QString last = p.mid(sep + 1);
  if (sep < 0 && HasDrivePrefix(last)) last = last.mid(2);
  return last;
}

QString FileSystemObject::GetBaseName(const QString& path) const {
  QString name = GetFileName(path);
  qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? name : name.left(dot);
}

QString FileSystemObject::GetExtensionName(const QString& path) const {
  QString name = GetFileName(path);
  qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : name.mid(dot + 1);
}

QString FileSystemObject::GetParentFolderName(const QString& path) const {
  QString p = TrimTrailing(path);
  qsizetype sep = LastSeparator(p);
  if (sep < 0) return HasDrivePrefix(p) && p.size() > 2 ? p.left(2) : QString();
  if (sep == 0) return p.size() > 1 ? p.left(1) : QString();
  if (sep == 2 && HasDrivePrefix(p)) return p.size() > 3 ? p.left(3) : QString();
  return p.left(sep);
}

// ---- FileSystemObject: folders -------------------------------------------------------------

QString FileSystemObject::GetSpecialFolder(int which) const {
  if (which != TemporaryFolder) return QDir::rootPath();
  // The user's own temporary folder, as on the desktop the front end was designed for: TMPDIR
  // when set, else the private runtime folder, else a folder of this user's under /tmp.
  const QByteArray tmpdir = qgetenv("TMPDIR");
  if (!tmpdir.isEmpty()) return QDir::cleanPath(QFile::decodeName(tmpdir));
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QFileInfo(QFile::decodeName(runtime)).isDir()) {
    return QDir::cleanPath(QFile::decodeName(runtime));
  }
  QString own = QStringLiteral("/tmp/packvault-%1").arg(::getuid());
  ::mkdir(Local(own).c_str(), 0700);
  struct stat st;
  if (::lstat(Local(own).c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
    return own;
  }
  // Someone else holds that name: a fresh private folder for this process instead.
  static const QString fresh = [] {
    QByteArray name = QFile::encodeName(QStringLiteral("/tmp/packvault-%1-XXXXXX").arg(::getuid()));
    return ::mkdtemp(name.data()) != nullptr ? QFile::decodeName(name) : QString();
  }();
  return fresh;
}

bool FileSystemObject::FolderExists(const QString& path) const {
  QString host = HostPath(path);
  return !host.isEmpty() && QFileInfo(host).isDir();
}

void FileSystemObject::CreateFolder(const QString& path) {
  QString host = TrimTrailing(HostPath(path));
  if (host.isEmpty()) Raise(rt_error::BadFileName, QStringLiteral("Bad file name or number"));
  if (QFileInfo(host).exists())
    Raise(rt_error::FileAlreadyExists, QStringLiteral("File already exists"));
  if (::mkdir(Local(host).c_str(), 0777) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      Raise(rt_error::PathNotFound, QStringLiteral("Path not found"));
    Raise(rt_error::PermissionDenied, QStringLiteral("Permission denied"));
  }
}

namespace {

// Deletes what it may below and including `hostPath`; false when something stayed.
bool DeleteTree(const QString& hostPath, bool force) {
  QFileInfo info(hostPath);
  if (info.isDir() && !info.isSymLink()) {
    bool all = true;
    const QStringList entries = QDir(hostPath).entryList(QDir::AllEntries | QDir::Hidden |
                                                         QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
      if (!DeleteTree(hostPath + "/" + entry, force)) all = false;
    }
    if (!all) return false;
    return ::rmdir(Local(hostPath).c_str()) == 0;
  }
  if (ReadOnly(hostPath)) {
    if (!force) return false;
    ::chmod(Local(hostPath).c_str(), 0600);
  }
  return ::unlink(Local(hostPath).c_str()) == 0;
}

}  // namespace

void FileSystemObject::DeleteFolder(const QString& path, bool force) {
  QString host = TrimTrailing(HostPath(path));
  QFileInfo info(host);
  if (host.isEmpty() || !info.isDir())
    Raise(rt_error::PathNotFound, QStringLiteral("Path not found"));
  if (info.isSymLink()) {
    // A link to a folder goes, never what it points to.
    if (::unlink(Local(host).c_str()) != 0)
      Raise(rt_error::PermissionDenied, QStringLiteral("Permission denied"));
    return;
  }
  if (!DeleteTree(host, force))
    Raise(rt_error::PermissionDenied, QStringLiteral("Permission denied"));
}

// ---- FileSystemObject: files ---------------------------------------------------------------

bool FileSystemObject::FileExists(const QString& path) const {
  QString host = HostPath(path);
  return !host.isEmpty() && QFileInfo(host).isFile();
}

File FileSystemObject::GetFile(const QString& path) const {
  QString host = HostPath(path);
  if (host.isEmpty() || !QFileInfo(host).isFile())
    Raise(rt_error::FileNotFound, QStringLiteral("File not found"));
  return File(host);
}

// The host paths of a copy or a move: an existing source file, and a destination in an
// existing folder (into a folder, under the source's name).
std::pair<QString, QString> FileSystemObject::TransferPaths(const QString& source,
                                                            const QString& destination) const {
  QString from = HostPath(source);
  if (from.isEmpty() || !QFileInfo(from).isFile())
    Raise(rt_error::FileNotFound, QStringLiteral("File not found"));
  QString to = HostPath(destination);
  if (to.isEmpty()) Raise(rt_error::BadFileName, QStringLiteral("Bad file name or number"));
  if (IsSeparator(destination.back()) || QFileInfo(to).isDir()) {
    to = BuildPath(TrimTrailing(to), QFileInfo(from).fileName());
  }
  if (!QFileInfo(QFileInfo(to).path()).isDir())
    Raise(rt_error::PathNotFound, QStringLiteral("Path not found"));
  return {from, to};
}

void FileSystemObject::CopyFile(const QString& source, const QString& destination, bool overwrite) {
  const auto [from, to] = TransferPaths(source, destination);
  QFileInfo target(to);
  if (target.exists()) {
    if (!overwrite) Raise(rt_error::FileAlreadyExists, QStringLiteral("File already exists"));
    if (target.isDir() || ReadOnly(to))
      Raise(rt_error::PermissionDenied, QStringLiteral("Permission denied"));
    if (QFileInfo(from).canonicalFilePath() == target.canonicalFilePath()) {
      Raise(rt_error::PermissionDenied, QStringLiteral("Permission denied"));
    }
  }
  // Into a new temporary file beside the destination (never an existing one truncated in
  // place), flushed, then renamed over it: a copy that fails half way (a full disk) leaves the
  // destination as it was, and no torn file behind.
  try {
    LongNameFiles::Host().ReplaceWithCopy(from, to);
  } catch (const RuntimeError& e) {
    // The host's reason, so that a full disk is not reported as a refusal.
    Raise(rt_error::PermissionDenied, e.Description());
  }
}

void FileSystemObject::MoveFile(const QString& source, const QString& destination) {
  const auto [from, to] = TransferPaths(source, destination);
  // A link and an unlink: the destination is never replaced, not even by a racing writer.
  if (::link(Local(from).c_str(), Local(to).c_str()) != 0) {
    if (errno == EEXIST) Raise(rt_error::FileAlreadyExists, QStringLiteral("File already exists"));
    Raise(rt_error::PermissionDenied, QString::fromLocal8Bit(std::strerror(errno)));
  }
  ::unlink(Local(from).c_str());
}

void FileSystemObject::DeleteFile(const QString& path, bool force) {
  QString host = HostPath(path);
  QFileInfo info(host);
  if (host.isEmpty() || !info.isFile())
    Raise(rt_error::FileNotFound, QStringLiteral("File not found"));
  if (ReadOnly(host)) {
    if (!force) Raise(rt_error::PermissionDenied, QStringLiteral("Permission denied"));
    ::chmod(Local(host).c_str(), 0600);
  }
  if (::unlink(Local(host).c_str()) != 0)
    Raise(rt_error::PermissionDenied, QStringLiteral("Permission denied"));
}

TextStream FileSystemObject::OpenTextFile(const QString& path, int mode, bool create) {
  QString host = HostPath(path);
  if (host.isEmpty()) Raise(rt_error::BadFileName, QStringLiteral("Bad file name or number"));
  QFile file(host);
  if (mode == ForReading) {
    if (!QFileInfo(host).isFile()) {
      if (!create) Raise(rt_error::FileNotFound, QStringLiteral("File not found"));
      if (!file.open(QIODevice::WriteOnly))
        Raise(rt_error::PermissionDenied, QStringLiteral("Permission denied"));
      file.close();
    }
    if (!file.open(QIODevice::ReadOnly))
      Raise(rt_error::PermissionDenied, QStringLiteral("Permission denied"));
    return TextStream(host, mode, file.readAll());
  }
  if (mode != ForWriting && mode != ForAppending) {
    Raise(rt_error::InvalidProcedureCall, QStringLiteral("Invalid procedure call or argument"));
  }
  bool exists = QFileInfo(host).isFile();
  if (!exists && !create) Raise(rt_error::FileNotFound, QStringLiteral("File not found"));
  if (!QFileInfo(QFileInfo(host).path()).isDir())
    Raise(rt_error::PathNotFound, QStringLiteral("Path not found"));
  QIODevice::OpenMode how =
      QIODevice::WriteOnly | (mode == ForAppending ? QIODevice::Append : QIODevice::Truncate);
  if (!file.open(how)) Raise(rt_error::PermissionDenied, QStringLiteral("Permission denied"));
  file.close();
  return TextStream(host, mode);
}

}  // namespace win

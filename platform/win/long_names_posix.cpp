// Typed names over POSIX: open with O_EXCL for new files, a temporary name, fsync and rename for
// replacements.
#include "platform/win/long_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <QFile>
#include <QFileInfo>

#include "platform/win/runtime.h"
#include "platform/win/types.h"

namespace win {

namespace {

std::string Local(const QString& path) { return QFile::encodeName(path).toStdString(); }

QString FolderOf(const QString& path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) return QStringLiteral(".");
  return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

[[noreturn]] void RaiseFor(int error) {
  if (error == ENOENT || error == ENOTDIR)
    throw RuntimeError(rt_error::PathNotFound, QStringLiteral("Path not found"));
  if (error == EEXIST) throw RuntimeError(rt_error::FileAlreadyExists, HostReason(error));
  if (error == EACCES || error == EPERM || error == EROFS)
    throw RuntimeError(rt_error::PermissionDenied, HostReason(error));
  if (error == ENAMETOOLONG || error == EINVAL || error == EILSEQ)
    throw RuntimeError(rt_error::BadFileName, HostReason(error));
  throw RuntimeError(rt_error::PathFileAccessError, HostReason(error));
}

// A folder whose owner may not write it takes no new file, also for a user whom the host
// lets write anywhere (as the file-system object has it).
void CheckFolderWritable(const QString& folder) {
  struct stat st;
  if (::stat(Local(folder).c_str(), &st) != 0) RaiseFor(errno);
  if (!S_ISDIR(st.st_mode)) RaiseFor(ENOTDIR);
  if ((st.st_mode & S_IWUSR) == 0 || ::access(Local(folder).c_str(), W_OK) != 0) RaiseFor(EACCES);
}

int OpenNew(const QString& path) {
  CheckFolderWritable(FolderOf(path));
  int fd;
  do fd = ::open(Local(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) RaiseFor(errno);
  return fd;
}

// Writes all of `source` into `fd` and flushes it to the disk; the host's errno on failure.
int CopyInto(const QString& source, int fd) {
  int in;
  do in = ::open(Local(source).c_str(), O_RDONLY | O_CLOEXEC);
  while (in < 0 && errno == EINTR);
  if (in < 0) return errno;
  // The copy keeps the source's permissions (a copied program stays runnable).
  struct stat st;
  if (::fstat(in, &st) == 0) ::fchmod(fd, st.st_mode & 0777);
  char buffer[65536];
  int error = 0;
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(fd, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        error = w < 0 ? errno : ENOSPC;
        break;
      }
      done += w;
    }
    if (error != 0) break;
  }
  ::close(in);
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  return error;
}

void SyncFolder(const QString& folder) {
  const int fd = ::open(Local(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

QString LongParentFolder(const QString& path) { return FolderOf(path); }

QString LongBaseName(const QString& path) {
  const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot > 0 ? name.left(dot) : name;
}

LongNameFiles& LongNameFiles::Host() {
  static LongNameFiles host;
  return host;
}

QString LongNameProblem(const QString& name) {
  if (name.contains(QLatin1Char('/')))
    return QStringLiteral("A name cannot hold \"/\": it separates the folders of a path.");
  if (name.contains(QChar(0))) return QStringLiteral("A name cannot hold a NUL character.");
  if (name == QStringLiteral(".") || name == QStringLiteral(".."))
    return QStringLiteral("\".\" and \"..\" name folders, not files.");
  return QString();
}

bool LongNameFiles::Exists(const QString& path) const {
  struct stat st;
  return ::lstat(Local(path).c_str(), &st) == 0;
}

bool LongNameFiles::FolderExists(const QString& path) const {
  struct stat st;
  return ::stat(Local(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void LongNameFiles::CreateNew(const QString& path) {
  const int fd = OpenNew(path);
  ::close(fd);
}

void LongNameFiles::ReplaceWithCopy(const QString& source, const QString& destination) {
  const QString folder = FolderOf(destination);
  // A read-only earlier file is not replaced, as the platform has it (the owner may not write
  // it), also for a user whom the host lets write anything.
  struct stat st;
  if (::lstat(Local(destination).c_str(), &st) == 0 &&
      (S_ISDIR(st.st_mode) || (st.st_mode & S_IWUSR) == 0))
    RaiseFor(S_ISDIR(st.st_mode) ? EISDIR : EACCES);
  QString temporary;
  int fd = -1;
  for (int n = 0; fd < 0; ++n) {
    temporary = folder + QStringLiteral("/.%1.%2-%3.part")
                             .arg(QFileInfo(destination).fileName())
                             .arg(::getpid())
                             .arg(n);
    try {
      fd = OpenNew(temporary);
    } catch (const RuntimeError& e) {
      if (e.Number() != rt_error::FileAlreadyExists || n > 100) throw;
    }
  }
  int error = CopyInto(source, fd);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(Local(temporary).c_str(), Local(destination).c_str()) != 0)
    error = errno;
  if (error != 0) {
    ::unlink(Local(temporary).c_str());
    RaiseFor(error);
  }
  SyncFolder(folder);
}

void LongNameFiles::CopyToNew(const QString& source, const QString& destination) {
  const int fd = OpenNew(destination);
  int error = CopyInto(source, fd);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(Local(destination).c_str());
    RaiseFor(error);
  }
  SyncFolder(FolderOf(destination));
}

void LongNameFiles::Remove(const QString& path) { ::unlink(Local(path).c_str()); }

QString LongNameFiles::CreateFreeFolder(const QString& parent, const QString& name) {
  CheckFolderWritable(parent);
  for (int n = 1;; ++n) {
    const QString path =
        parent + QLatin1Char('/') + (n == 1 ? name : QStringLiteral("%1 (%2)").arg(name).arg(n));
    if (::mkdir(Local(path).c_str(), 0777) == 0) {
      SyncFolder(parent);
      return path;
    }
    if (errno != EEXIST || n >= 10000) RaiseFor(errno);
  }
}

}  // namespace win

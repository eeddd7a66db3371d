// Run folders over mkdtemp and flock: a lock dies with the process that held it, so a folder
// whose lock can be taken belongs to nobody.
#include "platform/win/run_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>

#include "platform/win/types.h"

namespace win {

namespace {

constexpr const char* kLockName = ".lock";

std::string Local(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Lock descriptors of this process's run folders, by folder.
std::map<std::string, int>& Locks() {
  static std::map<std::string, int> locks;
  return locks;
}

int OpenLock(const std::string& folder, int flags) {
  int fd;
  do fd = ::open((folder + "/" + kLockName).c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
  while (fd < 0 && errno == EINTR);
  return fd;
}

bool Flock(int fd, int operation) {
  int r;
  do r = ::flock(fd, operation);
  while (r != 0 && errno == EINTR);
  return r == 0;
}

}  // namespace

QString CreateRunFolder(const QString& parent, const QString& prefix) {
  std::string pattern = Local(QDir::cleanPath(parent) + QLatin1Char('/') + prefix) + "-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) {
    const int error = errno;
    throw RuntimeError(rt_error::PermissionDenied, QString::fromLocal8Bit(std::strerror(error)));
  }
  const std::string folder(name.data());
  const int fd = OpenLock(folder, O_RDWR | O_CREAT | O_EXCL);
  if (fd < 0 || !Flock(fd, LOCK_EX | LOCK_NB)) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    ::unlink((folder + "/" + kLockName).c_str());
    ::rmdir(folder.c_str());
    throw RuntimeError(rt_error::PermissionDenied, QString::fromLocal8Bit(std::strerror(error)));
  }
  Locks()[folder] = fd;
  return QFile::decodeName(QByteArray::fromStdString(folder));
}

void NoteRunPlaceholder(const QString& folder, const QString& path) {
  auto it = Locks().find(Local(QDir::cleanPath(folder)));
  if (it == Locks().end()) return;
  const std::string line = Local(path) + '\n';
  // One line per file; a name with a line break in it is not noted (it cannot be read back).
  if (path.contains(QLatin1Char('\n'))) return;
  ssize_t ignored = ::write(it->second, line.data(), line.size());
  (void)ignored;
  ::fsync(it->second);
}

namespace {

// The placeholders noted in an abandoned run folder's lock file go with it while still empty.
void RemoveNotedPlaceholders(int lockFd) {
  std::string noted;
  char buffer[4096];
  ssize_t n;
  while ((n = ::pread(lockFd, buffer, sizeof buffer, static_cast<off_t>(noted.size()))) > 0 &&
         noted.size() < 65536)
    noted.append(buffer, static_cast<size_t>(n));
  size_t start = 0;
  for (size_t end; (end = noted.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string path = noted.substr(start, end - start);
    struct stat st;
    if (!path.empty() && path[0] == '/' && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_size == 0 && st.st_uid == ::geteuid())
      ::unlink(path.c_str());
  }
}

}  // namespace

void ReleaseRunFolder(const QString& folder) {
  auto it = Locks().find(Local(QDir::cleanPath(folder)));
  if (it == Locks().end()) return;
  ::close(it->second);
  Locks().erase(it);
}

void KeepRunFolder(const QString& folder) {
  const std::string host = Local(QDir::cleanPath(folder));
  ::unlink((host + "/" + kLockName).c_str());
  ReleaseRunFolder(folder);
}

int RemoveAbandonedRunFolders(const QString& parent, const QString& prefix) {
  const std::string base = Local(QDir::cleanPath(parent));
  const std::string start = Local(prefix) + "-";
  DIR* dir = ::opendir(base.c_str());
  if (dir == nullptr) return 0;
  std::vector<std::string> candidates;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() > start.size() && name.compare(0, start.size(), start) == 0)
      candidates.push_back(base + "/" + name);
  }
  ::closedir(dir);
  int removed = 0;
  for (const std::string& folder : candidates) {
    if (Locks().count(folder) != 0) continue;  // one of ours, in use
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
      continue;
    const int fd = OpenLock(folder, O_RDONLY);
    if (fd < 0) continue;  // no lock file: not provably abandoned
    const bool free = Flock(fd, LOCK_EX | LOCK_NB);
    if (free) {
      RemoveNotedPlaceholders(fd);
      // Held while it goes, so that no other front end sweeps it at the same time.
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
      ++removed;
    }
    ::close(fd);
  }
  return removed;
}

}  // namespace win

// Message pump, clocks, current drive and folder, plain file access.
#include "platform/win/runtime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

#include "platform/win/filesystem.h"

namespace win {

namespace {

class HostClock : public Clock {
 public:
  double Timer() override { return QTime::currentTime().msecsSinceStartOfDay() / 1000.0; }
  double Now() override {
    QDateTime now = QDateTime::currentDateTime();
    return static_cast<double>(QDate(1899, 12, 30).daysTo(now.date())) +
           now.time().msecsSinceStartOfDay() / 86400000.0;
  }
  void Wait(int ms) override {
    if (QCoreApplication::instance() == nullptr) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return;
    }
    // A short nested loop: the window repaints and handles its input meanwhile.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
  }
  void Sleep(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

Clock* installedClock = nullptr;
QChar currentDrive = QLatin1Char('C');

[[noreturn]] void Raise(int number, const QString& description) {
  throw RuntimeError(number, description);
}

}  // namespace

void DoEvents() {
  if (QCoreApplication::instance() != nullptr)
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void WaitForMessages(int ms) { CurrentClock().Wait(ms); }

void SetClock(Clock* clock) { installedClock = clock; }

Clock& CurrentClock() {
  static HostClock host;
  return installedClock != nullptr ? *installedClock : host;
}

double Timer() { return CurrentClock().Timer(); }
double Now() { return CurrentClock().Now(); }
void Sleep(int ms) { CurrentClock().Sleep(ms); }

void ChDrive(const QString& drive) {
  if (drive.isEmpty()) return;  // as the run time: an empty drive changes nothing
  QChar letter = drive[0].toUpper();
  if (letter < QLatin1Char('A') || letter > QLatin1Char('Z')) {
    Raise(rt_error::DeviceUnavailable, QStringLiteral("Device unavailable"));
  }
  currentDrive = letter;
}

QChar CurDrive() { return currentDrive; }

void ChDir(const QString& path) {
  QString rest = path;
  if (rest.size() >= 2 && rest[1] == QLatin1Char(':')) rest = rest.mid(2);
  if (rest.isEmpty()) return;  // a bare drive: its current folder stays
  if (rest.contains(QChar(0)))
    Raise(rt_error::BadFileName, QStringLiteral("Bad file name or number"));
  QString host = HostPath(rest);
  if (!QFileInfo(host).isDir() || !QDir::setCurrent(host)) {
    Raise(rt_error::PathNotFound, QStringLiteral("Path not found"));
  }
}

QString CurDir() { return QDir::currentPath(); }

void CreateOrTouchFile(const QString& path) {
  QString host = HostPath(path);
  if (host.isEmpty() || host.contains(QChar(0)) || host.endsWith(QLatin1Char('/'))) {
    Raise(rt_error::BadFileName, QStringLiteral("Bad file name or number"));
  }
  // A new file in a folder that its owner may not write is refused as the host would refuse
  // it, also for a user whom the host lets write anywhere.
  const QFileInfo info(host);
  if (!info.exists() && QFileInfo(info.path()).isDir() && !FolderWritable(info.path())) {
    Raise(rt_error::PermissionDenied, HostReason(EACCES));
  }
  int fd =
      ::open(QFile::encodeName(host).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR)
      Raise(rt_error::PathNotFound, QStringLiteral("Path not found"));
    if (error == ENAMETOOLONG || error == EINVAL)
      Raise(rt_error::BadFileName, QStringLiteral("Bad file name or number"));
    // Refused access carries the host's reason, so that the user learns what to change.
    if (error == EACCES || error == EPERM || error == EROFS)
      Raise(rt_error::PermissionDenied, HostReason(error));
    Raise(rt_error::PathFileAccessError, HostReason(error));
  }
  ::close(fd);
}

QByteArray ReadFileBytes(const QString& path, int count) {
  QString host = HostPath(path);
  if (host.isEmpty() || !QFileInfo(host).isFile())
    Raise(rt_error::FileNotFound, QStringLiteral("File not found"));
  QFile file(host);
  if (!file.open(QIODevice::ReadOnly))
    Raise(rt_error::PathFileAccessError, QStringLiteral("Path/File access error"));
  return file.read(count < 0 ? 0 : count);
}

QString HostReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

bool FolderWritable(const QString& path) {
  const QString host = HostPath(path);
  struct stat st {};
  if (host.isEmpty() || ::stat(QFile::encodeName(host).constData(), &st) != 0 ||
      !S_ISDIR(st.st_mode))
    return false;
  if ((st.st_mode & S_IWUSR) == 0) return false;
  return ::access(QFile::encodeName(host).constData(), W_OK | X_OK) == 0;
}

QString DocumentsFolder() {
  // XDG_DOCUMENTS_DIR of user-dirs.dirs, else ~/Documents. A relative name would follow the
  // current folder, which the program changes; that, and a folder that is not there, give HOME.
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (QDir::isAbsolutePath(documents) && QFileInfo(documents).isDir()) return documents;
  return QDir::homePath();
}

QString AppPath() {
  if (QCoreApplication::instance() != nullptr) return QCoreApplication::applicationDirPath();
  return QDir::currentPath();
}

}  // namespace win

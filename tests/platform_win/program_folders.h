// For the tests of where a program is found: a temporary folder whose cwd/ is the current
// folder and whose bin/ leads PATH, the earlier current folder and PATH put back at the end.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace platform_win_test {

class ProgramFolders {
 public:
  // `rest`: what PATH holds after bin/; nothing when empty.
  explicit ProgramFolders(const QByteArray& rest = QByteArray()) {
    if (!dir_.isValid()) return;
    QDir(dir_.path()).mkpath("cwd");
    QDir(dir_.path()).mkpath("bin");
    QByteArray path = QFile::encodeName(dir_.path() + "/bin");
    if (!rest.isEmpty()) path += ":" + rest;
    qputenv("PATH", path);
    QDir::setCurrent(dir_.path() + "/cwd");
  }
  ~ProgramFolders() {
    QDir::setCurrent(oldCwd_);
    qputenv("PATH", oldPath_);
  }
  ProgramFolders(const ProgramFolders&) = delete;
  ProgramFolders& operator=(const ProgramFolders&) = delete;

  bool valid() const { return dir_.isValid(); }
  QString path() const { return dir_.path(); }

 private:
  const QString oldCwd_ = QDir::currentPath();
  const QByteArray oldPath_ = qgetenv("PATH");
  QTemporaryDir dir_;
};

}  // namespace platform_win_test

// A stand-in for DOSBox found along PATH: a shell script given the launcher's arguments
// ("-conf <run folder>/DOSBOX.CONF"), so that what a run does with DOSBox's ending and output
// is seen without DOSBox. The script begins with `run` set to the run's folder.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include "tests/common/private_world.h"

namespace platform_win_test {

class FakeDosBox {
 public:
  explicit FakeDosBox(const QByteArray& script) {
    const QString path = dir_.filePath("dosbox");
    test_common::WriteBytes(path, "#!/bin/sh\nrun=$(dirname \"$2\")\n" + script);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", QFile::encodeName(dir_.path()) + ':' + path_);
  }
  ~FakeDosBox() { qputenv("PATH", path_); }
  FakeDosBox(const FakeDosBox&) = delete;
  FakeDosBox& operator=(const FakeDosBox&) = delete;
  QString Program() const { return dir_.filePath("dosbox"); }

 private:
  QTemporaryDir dir_;
  QByteArray path_ = qgetenv("PATH");
};

}  // namespace platform_win_test

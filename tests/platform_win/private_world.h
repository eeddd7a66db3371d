// A private world for one test program of the platform: its own configuration folder (registry
// store, short-name table) and temporary folder, so that test programs run side by side and
// never touch the user's settings.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/win/registry.h"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

namespace platform_win_test {

class PrivateWorld : public ::testing::Environment {
 public:
  void SetUp() override {
    root_ = std::make_unique<QTemporaryDir>();
    QDir(root_->path()).mkpath(QStringLiteral("config"));
    QDir(root_->path()).mkpath(QStringLiteral("tmp"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root_->path() + "/config"));
    qputenv("TMPDIR", QFile::encodeName(root_->path() + "/tmp"));
    win::SetRegistryStoreFile(QFile::encodeName(root_->path() + "/config/packvault/registry").toStdString());
  }
  void TearDown() override { root_.reset(); }

 private:
  std::unique_ptr<QTemporaryDir> root_;
};

inline const ::testing::Environment* const kPrivateWorld =
    ::testing::AddGlobalTestEnvironment(new PrivateWorld);

inline void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  file.write(bytes);
}

inline QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  return file.readAll();
}

}  // namespace platform_win_test

// A Qt application on the offscreen platform and a private world (configuration folder with the
// registry store and the short-name table, temporary folder) for one front-end test program.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/win/registry.h"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

namespace frontend_gui {

class GuiWorld : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    root_ = std::make_unique<QTemporaryDir>();
    QDir(root_->path()).mkpath(QStringLiteral("config"));
    QDir(root_->path()).mkpath(QStringLiteral("tmp"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root_->path() + "/config"));
    qputenv("TMPDIR", QFile::encodeName(root_->path() + "/tmp"));
    win::SetRegistryStoreFile(QFile::encodeName(root_->path() + "/config/packvault/registry").toStdString());
    static int argc = 1;
    static char name[] = "frontend_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override {
    app_.reset();
    root_.reset();
  }

 private:
  std::unique_ptr<QTemporaryDir> root_;
  std::unique_ptr<QApplication> app_;
};

inline const ::testing::Environment* const kGuiWorld = ::testing::AddGlobalTestEnvironment(new GuiWorld);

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

}  // namespace frontend_gui

// A private world for one test program of the Windows layer or the front end: its own
// temporary folder and configuration folder (settings store, short-name table), so that test
// programs run side by side and never touch the user's settings; for the front end also a Qt
// application on the offscreen platform. Plus file helpers for the tests' folders.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include "platform/win/registry.h"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace test_common {

class PrivateWorld : public ::testing::Environment {
public:
    // `store`: the settings store's path below the configuration folder. `application`: a
    // QApplication lives as long as the world.
    PrivateWorld(const char* store, bool application) : store_(store), application_(application) {}

    void SetUp() override {
        if (application_) qputenv("QT_QPA_PLATFORM", "offscreen");
        root_ = std::make_unique<QTemporaryDir>();
        QDir(root_->path()).mkpath(QStringLiteral("config"));
        QDir(root_->path()).mkpath(QStringLiteral("tmp"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root_->path() + "/config"));
        qputenv("TMPDIR", QFile::encodeName(root_->path() + "/tmp"));
        win::SetRegistryStoreFile(
            QFile::encodeName(root_->path() + "/config/" + QString::fromUtf8(store_))
                .toStdString());
        if (application_) {
            static int argc = 1;
            static char name[] = "frontend_test";
            static char* argv[] = {name, nullptr};
            app_ = std::make_unique<QApplication>(argc, argv);
        }
    }
    void TearDown() override {
        app_.reset();
        root_.reset();
    }

private:
    const char* store_;
    bool application_;
    std::unique_ptr<QTemporaryDir> root_;
    std::unique_ptr<QApplication> app_;
};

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

}  // namespace test_common

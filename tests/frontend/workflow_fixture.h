// Shared set-up of the front end's tests: a Qt application on the offscreen platform, and a
// private world per test process (temporary folder, configuration folder with the registry
// store and the short-name table), so that test programs can run side by side.
//
// WorkflowTest gives each test a program folder with the tools' files, a folder for pack
// images, a scripted launcher, a manual clock and scripted dialogs.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <memory>
#include <utility>
#include <vector>

#include "frontend/BackupWorkflow.h"
#include "frontend/DosShell.h"
#include "frontend/Registry.h"
#include "platform/win/filesystem.h"
#include "platform/win/registry.h"
#include "platform/win/runtime.h"
#include "platform/win/scripted.h"
#include "tests/common/private_world.h"

namespace frontend_test {

inline const ::testing::Environment* const kQtWorld =
    ::testing::AddGlobalTestEnvironment(new test_common::PrivateWorld("registry", true));

// The window as the launch sequence sees it, recording what was done to it.
class FakeWindow : public frontend::LaunchWindow {
 public:
  void ShowAtWork(const QString& text) override {
    atWorkText = text;
    atWorkShown = true;
  }
  void HideAtWork() override { atWorkShown = false; }
  void SetTabsEnabled(bool enabled) override { tabsEnabled = enabled; }
  void Minimize() override { minimized = true; }
  void RestoreNormal() override { minimized = false; }
  win::HWND Handle() override { return nullptr; }

  QString atWorkText;
  bool atWorkShown = false;
  bool tabsEnabled = true;
  bool minimized = false;
};

inline void WriteFile(const QString& path, const QByteArray& bytes) {
  test_common::WriteBytes(path, bytes);
}

inline QByteArray ReadFile(const QString& path) { return test_common::ReadBytes(path); }

// A pack image file: magic, the three length bytes, `data` and, when asked, the trailer.
inline QByteArray Image(int lengthField, const QByteArray& data, bool trailer = true,
                        const QByteArray& magic = "TPK") {
  QByteArray bytes = magic;
  bytes.append(static_cast<char>((lengthField >> 16) & 0xFF));
  bytes.append(static_cast<char>((lengthField >> 8) & 0xFF));
  bytes.append(static_cast<char>(lengthField & 0xFF));
  bytes.append(data);
  if (trailer) bytes.append("\xFF\xFF", 2);
  return bytes;
}

class WorkflowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ASSERT_TRUE(dir_.isValid());
    program_ = dir_.path() + QStringLiteral("/program");
    packs_ = dir_.path() + QStringLiteral("/packs");
    QDir().mkpath(program_);
    QDir().mkpath(packs_);
    documents_ = dir_.path() + QStringLiteral("/documents");
    QDir().mkpath(documents_);
    for (const char* name : {"PAKDUMP.EXE", "PAKDUMP.PIF", "PAKDUMP.BIN", "PAKBURN.EXE",
                             "PAKBURN.PIF", "PAKBURN.BIN", "APAKBURN.BIN"})
      WriteFile(program_ + '/' + QString::fromLatin1(name), QByteArray("tool file ") + name);
    win::ChDir(program_);
  }

  frontend::WorkflowServices Services() {
    // The user's folder for the maker's files is the test's own, empty unless a test fills it.
    frontend::WorkflowServices services{fs_,
                                        dialogs_,
                                        shell_,
                                        window_,
                                        program_,
                                        documents_,
                                        dir_.path() + QStringLiteral("/maker")};
    // The port is there unless a test says otherwise (the machine may have none).
    services.portDevice = [this](int com) { return portDevices_[com]; };
    return services;
  }
  QString portDevices_[2] = {QStringLiteral("/dev/null"), QStringLiteral("/dev/null")};

  // The staging folders ("Packvault-*") in the temporary folder: none once a workflow is over.
  QStringList StagingFolders() {
    const QString temporary = fs_.GetSpecialFolder(win::TemporaryFolder);
    QStringList found;
    for (const QString& name :
         QDir(temporary).entryList({frontend::kStagingFolderName + QStringLiteral("-*")},
                                   QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
      found << temporary + QLatin1Char('/') + name;
    return found;
  }

  // A run of the tool that lasts `seconds`, writes `output` (when given) under the name the
  // command line gives, with `extension`, and the split files `split` (name, bytes) beside it,
  // says `toolLines` last and ends with `exitCode`.
  void ScriptRun(double seconds, win::DWORD exitCode,
                 std::optional<QByteArray> output = std::nullopt, QStringList toolLines = {},
                 std::vector<std::pair<QString, QByteArray>> split = {}) {
    win::ScriptedLauncher::Script script;
    script.exitCode = exitCode;
    script.output = std::move(toolLines);
    script.onExit = [this, seconds, output, split](const win::StartRequest& request) {
      clock_.AdvanceSeconds(seconds);
      stagedAtRun_ = QDir(request.folder).entryList(QDir::Files, QDir::Name);
      if (output && !request.arguments.isEmpty())
        WriteFile(request.folder + '/' + request.arguments.first() + QStringLiteral(".TPK"),
                  *output);
      for (const auto& [name, bytes] : split) WriteFile(request.folder + '/' + name, bytes);
    };
    launcher_.Enqueue(script);
  }

  const std::vector<win::ScriptedDialogs::Shown>& Messages() { return dialogs_.MessageBoxes(); }

  QTemporaryDir dir_;
  QString program_;
  QString packs_;
  QString documents_;  // the user's documents folder as the workflows are given it
  win::FileSystemObject fs_;
  win::ScriptedDialogs dialogs_;
  win::ScriptedLauncher launcher_;
  win::ScopedProcessLauncher launcherGuard_{launcher_};
  win::ManualClock clock_;
  win::ScopedClock clockGuard_{clock_};
  frontend::DosShell shell_;
  FakeWindow window_;
  QStringList stagedAtRun_;  // the staging folder's files while the tool ran
};

// A test of the main window: the settings start empty, and both ports are there whatever this
// machine has.
class WindowTest : public WorkflowTest {
 protected:
  void SetUp() override {
    WorkflowTest::SetUp();
    frontend::DeleteRegistryKey(frontend::kRegistryKeyPath + frontend::kMRUSubKey);
    frontend::DeleteRegistryKey(frontend::kRegistryKeyPath);
    qputenv("PAKDUMP_COM1", "/dev/null");
    qputenv("PAKDUMP_COM2", "/dev/null");
  }
  void TearDown() override {
    qunsetenv("PAKDUMP_COM1");
    qunsetenv("PAKDUMP_COM2");
    WorkflowTest::TearDown();
  }
};

}  // namespace frontend_test

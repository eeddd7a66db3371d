// DosShell module: running a DOS tool and waiting for it, and the staging folder in which the
// tools run.
//
// RunAndWait starts a command line through the run time's shell start, then polls the exit code
// while the window keeps processing its messages, pausing briefly between polls. `launchBusy`
// tells the rest of the window that a launched program runs (closing and a second start are
// refused then). The workflows use the pieces in this order: StagingFolder, CreateStaging,
// CopyToStaging, ChangeToFolder(staging), Launch, and at the end CleanUpStaging.
#pragma once

#include <QString>
#include <QStringList>

#include "platform/win/filesystem.h"
#include "platform/win/types.h"

namespace frontend {

inline const QString kStagingFolderName = QStringLiteral("Packvault");
// A run longer than this (in days, 59.9616 seconds) counts as a time-out.
inline constexpr double kRunTimeout = 0.000694;
// Pause between two polls of the exit code, in milliseconds.
inline constexpr int kPollPauseMs = 25;

class DosShell {
 public:
  // True from the start of a program by RunAndWait until it has ended.
  bool launchBusy = false;

  // Starts the command line with the window style and returns the program's exit code. While
  // another RunAndWait waits, returns 0 at once and starts nothing. A failure to start is
  // raised (win::RuntimeError) with launchBusy False again. When the process cannot be opened
  // the result is 0.
  win::DWORD RunAndWait(const QString& commandLine, int windowStyle, bool pump);

  // When the program of the last RunAndWait ended (the run time's Now), when the platform
  // knows it; 0 otherwise. Its window may have stayed open for a while after that.
  double lastEndTime = 0;
};

// Sets a folder (and its drive, "X:...") as the current one; errors are raised.
void ChangeToFolder(const QString& path);

// The temporary special folder joined with "Packvault".
QString StagingFolder(win::FileSystemObject& fs);
// Creates the staging folder; errors (it exists already) are ignored.
void CreateStaging(win::FileSystemObject& fs, const QString& staging);
// Copies each file from the program folder into the staging folder, overwriting; the first
// failure is raised.
void CopyToStaging(win::FileSystemObject& fs, const QString& programFolder, const QString& staging,
                   const QStringList& files);
// Back to the program folder, then deletes the staging folder with all it holds (read-only
// files are not forced); every error is ignored.
void CleanUpStaging(win::FileSystemObject& fs, const QString& programFolder,
                    const QString& staging);

// What the launch sequence does to the main window.
class LaunchWindow {
 public:
  virtual ~LaunchWindow() = default;
  // fraAtWork to left 360 twips, lblAtWork's text, fraAtWork shown.
  virtual void ShowAtWork(const QString& labelText) = 0;
  virtual void HideAtWork() = 0;
  virtual void SetTabsEnabled(bool enabled) = 0;  // SSTab1
  virtual void Minimize() = 0;
  virtual void RestoreNormal() = 0;  // window state back to normal
  virtual win::HWND Handle() = 0;    // for BringWindowToFront
};

struct LaunchResult {
  win::DWORD exitCode = 0;
  double elapsedDays = 0;  // the program's end (else Now() after) minus Now() before, in days
};

// The launch sequence: at-work panel, minimized window and locked tabs, RunAndWait with window
// style 1 and pumping, then all undone and the window brought to the front. A start failure is
// raised after the window has been restored.
LaunchResult Launch(DosShell& shell, LaunchWindow& window, const QString& atWorkText,
                    const QString& commandLine);

}  // namespace frontend

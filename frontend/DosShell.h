// DosShell module: running a DOS tool and waiting for it, and the staging folder in which the
// tools run.
//
// RunAndWait starts a command line through the run time's shell start, then polls the exit code
// while the window keeps processing its messages, pausing briefly between polls. `launchBusy`
// tells the rest of the window that a launched program runs (closing and a second start are
// refused then). The workflows use the pieces in this order: StagingFolder, CopyToStaging,
// ChangeToFolder(staging), Launch, and at the end CleanUpStaging.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

#include "frontend/restore_core.h"
#include "platform/win/filesystem.h"
#include "platform/win/types.h"

namespace frontend {

// The prefix of every run's staging folder ("Packvault-k3Xq9a").
inline const QString kStagingFolderName = QStringLiteral("Packvault");
// A run longer than this (in days, 59.9616 seconds) counts as a time-out.
inline constexpr double kRunTimeout = restore::kRunTimeoutDays;
// Pause between two polls of the exit code, in milliseconds.
inline constexpr int kPollPauseMs = 25;

class DosShell {
 public:
  DosShell() = default;
  DosShell(const DosShell&) = delete;
  DosShell& operator=(const DosShell&) = delete;
  ~DosShell();

  // True from the start of a program by RunAndWait until it has ended, and again while
  // EndConsole waits for a held window.
  bool launchBusy = false;

  // Starts the command line with the window style and returns the program's exit code. While
  // another RunAndWait waits, returns 0 at once and starts nothing. A failure to start is
  // raised (win::RuntimeError) with launchBusy False again. When the process cannot be opened
  // the result is 0. The program's window stays until EndConsole (or the next RunAndWait).
  win::DWORD RunAndWait(const QString& commandLine, int windowStyle, bool pump);

  // The last lines the program of the last RunAndWait wrote to its window.
  QStringList ConsoleTail(int count) const;
  // The run of the last RunAndWait has been judged: with an empty line its window closes (as
  // its information file allows); otherwise the window stays with `lastLine` and this waits,
  // the window's messages flowing, until the user has closed it.
  void EndConsole(const QString& lastLine);

  // When the program of the last RunAndWait ended (the run time's Now), when the platform
  // knows it; 0 otherwise.
  double lastEndTime = 0;

 private:
  win::HANDLE lastProcess_ = nullptr;  // open until EndConsole
};

// Sets a folder (and its drive, "X:...") as the current one; errors are raised.
void ChangeToFolder(const QString& path);

// A new staging folder of this run's own in the temporary special folder: "Packvault-" and a
// unique tail, private (0700) and locked by this front end until CleanUpStaging, so that two
// windows can run tools side by side. Left-overs of runs whose front end has died are removed
// first. Raises 70 when the folder cannot be made.
QString StagingFolder(win::FileSystemObject& fs);
// Copies each file from the program folder into the staging folder, overwriting; the first
// failure is raised.
void CopyToStaging(win::FileSystemObject& fs, const QString& programFolder, const QString& staging,
                   const QStringList& files);
// Back to the program folder, then deletes the staging folder with all it holds (read-only
// files are not forced) and drops its lock; every error is ignored. An empty path (no staging
// folder was made) only changes the folder.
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
  QStringList lastLines;   // what the program last wrote to its window (kTailLines at most)
};

// How many of a tool's last lines a workflow looks at (and quotes).
inline constexpr int kTailLines = 6;

// The workflow's judgement of a run that has ended: empty when it went well (the tool's window
// closes), else a line that says in words what went wrong (the window is held with it).
using ConsoleVerdict = std::function<QString(const LaunchResult&)>;

// The launch sequence: at-work panel, minimized window and locked tabs, RunAndWait with window
// style 1 and pumping, the verdict on the tool's window (held until the user closes it for a
// failure), then all undone and the window brought to the front. A start failure is raised
// after the window has been restored. Without a verdict the window goes as after a good run.
LaunchResult Launch(DosShell& shell, LaunchWindow& window, const QString& atWorkText,
                    const QString& commandLine, const ConsoleVerdict& verdict = {});

}  // namespace frontend

// Running a DOS tool and waiting for it; the staging folder.
#include "frontend/DosShell.h"

#include "frontend/WinTools.h"
#include "platform/win/process.h"
#include "platform/win/run_folder.h"
#include "platform/win/runtime.h"

namespace frontend {

namespace {

// Clears launchBusy however RunAndWait is left.
struct BusyGuard {
  bool& flag;
  ~BusyGuard() { flag = false; }
};

}  // namespace

DosShell::~DosShell() {
  if (lastProcess_ != nullptr) win::CloseHandle(lastProcess_);
}

QStringList DosShell::ConsoleTail(int count) const {
  return lastProcess_ == nullptr ? QStringList() : win::ProgramOutputTail(lastProcess_, count);
}

void DosShell::EndConsole(const QString& lastLine) {
  if (lastProcess_ == nullptr) return;
  win::HANDLE process = lastProcess_;
  lastProcess_ = nullptr;
  win::EndProgramWindow(process, lastLine);
  if (!lastLine.isEmpty()) {
    const bool wasBusy = launchBusy;
    launchBusy = true;  // nothing else starts while the user reads
    while (win::ProgramWindowOpen(process)) win::WaitForMessages(kPollPauseMs);
    launchBusy = wasBusy;
  }
  win::CloseHandle(process);
}

win::DWORD DosShell::RunAndWait(const QString& commandLine, int windowStyle, bool pump) {
  if (launchBusy) return 0;
  EndConsole(QString());
  launchBusy = true;
  lastEndTime = 0;
  BusyGuard guard{launchBusy};
  win::DWORD processId = win::Shell(commandLine, windowStyle);  // a failure is the caller's
  win::HANDLE process = win::OpenProcess(win::PROCESS_QUERY_INFORMATION, win::FALSE, processId);
  win::DWORD exitCode = 0;
  for (;;) {
    if (pump) win::DoEvents();
    if (!win::GetExitCodeProcess(process, &exitCode)) {
      // A process that cannot be read any more is not waited for.
      if (exitCode == win::STILL_ACTIVE) exitCode = 0;
      break;
    }
    if (exitCode != win::STILL_ACTIVE) break;
    if (pump) {
      win::WaitForMessages(kPollPauseMs);
    } else {
      win::Sleep(kPollPauseMs);
    }
  }
  // The run time is the program's, not the time its last words stayed on the screen.
  double ended = 0;
  if (process != nullptr && win::GetProcessEndTime(process, &ended)) lastEndTime = ended;
  lastProcess_ = process;  // its window waits for EndConsole
  return exitCode;
}

void ChangeToFolder(const QString& path) {
  if (path.size() > 1 && path[1] == QLatin1Char(':')) win::ChDrive(path.left(1));
  if (!path.isEmpty()) win::ChDir(path);
}

QString StagingFolder(win::FileSystemObject& fs) {
  const QString temporary = fs.GetSpecialFolder(win::TemporaryFolder);
  win::RemoveAbandonedRunFolders(temporary, kStagingFolderName);
  return win::CreateRunFolder(temporary, kStagingFolderName);
}

void CopyToStaging(win::FileSystemObject& fs, const QString& programFolder, const QString& staging,
                   const QStringList& files) {
  // The tools copied here are started from here: only a folder of our own will do.
  if (!win::IsPrivateFolder(staging)) {
    throw win::RuntimeError(win::rt_error::PermissionDenied, QStringLiteral("Permission denied"));
  }
  for (const QString& file : files) {
    fs.CopyFile(fs.BuildPath(programFolder, file), fs.BuildPath(staging, file), true);
  }
}

void CleanUpStaging(win::FileSystemObject& fs, const QString& programFolder,
                    const QString& staging) {
  try {
    ChangeToFolder(programFolder);
  } catch (const win::RuntimeError&) {
  }
  if (staging.isEmpty()) return;
  try {
    fs.DeleteFolder(staging, false);
  } catch (const win::RuntimeError&) {
  }
  win::ReleaseRunFolder(staging);
}

LaunchResult Launch(DosShell& shell, LaunchWindow& window, const QString& atWorkText,
                    const QString& commandLine, const ConsoleVerdict& verdict) {
  auto undo = [&window] {
    window.HideAtWork();
    window.SetTabsEnabled(true);
    window.RestoreNormal();
    BringWindowToFront(window.Handle());
  };
  window.ShowAtWork(atWorkText);
  window.Minimize();
  window.SetTabsEnabled(false);
  LaunchResult result;
  double start = win::Now();
  try {
    result.exitCode = shell.RunAndWait(commandLine, win::vbNormalFocus, true);
  } catch (...) {
    undo();
    throw;
  }
  const double end = shell.lastEndTime > 0 ? shell.lastEndTime : win::Now();
  result.elapsedDays = end - start;
  result.lastLines = shell.ConsoleTail(kTailLines);
  shell.EndConsole(verdict ? verdict(result) : QString());
  undo();
  return result;
}

}  // namespace frontend

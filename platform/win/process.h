// Starting programs and reading their exit codes: the run time's shell start and the kernel32
// process functions.
//
// How this works. Shell splits a command line into the program and its arguments (blanks
// separate, double quotes group; no command interpreter is involved, so nothing in an argument
// can become a command), finds the program in the current folder first and then along PATH
// (the name is matched without regard to case), and hands it to the process launcher in use.
// The default launcher runs the program in a console window of the front end backed by a
// pseudo-terminal (platform/win/console.h). Tests install a ScriptedLauncher instead
// (platform/win/scripted.h). A process id stays known to the launcher until its last handle is
// closed after it ended.
#pragma once

#include <functional>

#include <QString>
#include <QStringList>

#include "platform/win/types.h"

namespace win {

// Window styles of Shell.
inline constexpr int vbHide = 0;
inline constexpr int vbNormalFocus = 1;
inline constexpr int vbMinimizedFocus = 2;
inline constexpr int vbMaximizedFocus = 3;
inline constexpr int vbNormalNoFocus = 4;
inline constexpr int vbMinimizedNoFocus = 6;

inline constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
inline constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
inline constexpr DWORD STILL_ACTIVE = 259;

// What a launcher is asked to start.
struct StartRequest {
  QString program;        // host path of the program file that was found
  QStringList arguments;  // the arguments of the command line, in order
  QString folder;         // current folder at the start (host form)
  int windowStyle = vbNormalFocus;
  QString commandLine;  // the command line as given
};

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // Starts the program and returns its process id (never 0); raises RuntimeError when it
  // cannot be started.
  virtual DWORD Start(const StartRequest& request) = 0;
  // False when the id is unknown. Otherwise *exitCode becomes STILL_ACTIVE while the process
  // runs, then its exit code (a process ended by a signal: 128 + the signal number).
  virtual bool QueryExitCode(DWORD processId, DWORD* exitCode) = 0;
  // True while the id is known (what OpenProcess asks; no exit-code read).
  virtual bool Exists(DWORD processId) {
    DWORD code = 0;
    return QueryExitCode(processId, &code);
  }
  // The last handle on the process was closed; an ended process may be forgotten now.
  virtual void Release(DWORD /*processId*/) {}
  // When the program itself ended (the run time's Now), which may be before its exit code is
  // reported (a window held open); false when not known or not yet ended.
  virtual bool QueryEndTime(DWORD /*processId*/, double* /*when*/) { return false; }
  // The front end must end: asks every program still running to end (SIGHUP to its process
  // group) and waits for them up to `waitMs` milliseconds.
  virtual void EndAll(int /*waitMs*/) {}

  // A program's window outlives the program until its caller has judged the run.
  // The last `count` lines the program wrote to its window (the last line last, trailing
  // blank lines left out); empty when there is no window or the id is unknown.
  virtual QStringList OutputTail(DWORD /*processId*/, int /*count*/) { return {}; }
  // The run has been judged. With an empty `lastLine` the window of the ended program closes
  // (unless its information file keeps windows open, then it stays with a line that says the
  // program has ended); otherwise it stays with `lastLine` under the program's output until
  // the user closes it (its close button, Enter or Esc).
  virtual void EndWindow(DWORD /*processId*/, const QString& /*lastLine*/) {}
  // True while a window of the program is still open, a held one included.
  virtual bool WindowOpen(DWORD /*processId*/) { return false; }
};

// Makes the front end end its programs before it ends itself on SIGTERM, SIGHUP or SIGINT:
// the signal is noted by a handler and acted on in the window's event loop (also inside a
// RunAndWait): EndAll on the launcher in use with a wait of `waitMs`, then `finish` with the
// signal number. The default `finish` ends the process by that signal.
void EndProgramsOnHostSignals(int waitMs, std::function<void(int)> finish = {});

// The launcher that Shell uses; nullptr selects the console launcher. The caller keeps
// ownership and must reset it before destroying it.
void SetProcessLauncher(ProcessLauncher* launcher);
ProcessLauncher& CurrentProcessLauncher();

// Splits a command line into its words (blanks separate, "..." groups, quotes removed).
QStringList SplitCommandLine(const QString& commandLine);

// The program file that Shell would start for the first word of a command line: a path as
// given, else the name (with .EXE, .COM or .BAT when it has no extension) in the current
// folder, then along PATH, matched without regard to case. Empty when none is found.
QString ResolveProgram(const QString& program);

// A command line's program, found as ResolveProgram finds it, and its arguments. Raises 5 for
// no words and 53 when the program is not found.
struct ResolvedCommand {
  QString program;
  QStringList arguments;
};
ResolvedCommand ResolveCommand(const QStringList& words);

// The run time's shell start: returns the new process's id. Raises 53 when the program is not
// found, 5 for an empty command line, or the launcher's error.
DWORD Shell(const QString& commandLine, int windowStyle = vbMinimizedFocus);

// kernel32. OpenProcess gives null (GetLastError ERROR_INVALID_PARAMETER) for an unknown id and
// ERROR_ACCESS_DENIED without one of the query rights.
HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);
// When the process ended, in the run time's Now terms (the exit time of GetProcessTimes);
// FALSE while it runs or when that is not known.
BOOL GetProcessEndTime(HANDLE process, double* when);
BOOL CloseHandle(HANDLE handle);

// The launcher's word on the window of the process behind a handle (ProcessLauncher's
// OutputTail, EndWindow and WindowOpen); nothing for a handle that is not open.
QStringList ProgramOutputTail(HANDLE process, int count);
void EndProgramWindow(HANDLE process, const QString& lastLine);
bool ProgramWindowOpen(HANDLE process);

}  // namespace win

// Stand-ins for the user and the outside world, for tests of the front end: a process launcher
// whose programs end when the test says so, a clock that the test sets and whose pauses cost
// no time, and dialogs that answer from a script and record what they were asked.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "platform/win/dialogs.h"
#include "platform/win/process.h"
#include "platform/win/runtime.h"

namespace win {

class ScriptedLauncher : public ProcessLauncher {
 public:
  // How one started program behaves.
  struct Script {
    DWORD exitCode = 0;
    int runningPolls = 0;     // exit-code reads that still see STILL_ACTIVE
    bool startFails = false;  // Start raises RuntimeError 53 instead
    bool openFails = false;   // the process cannot be opened for query (OpenProcess null)
    // Runs once, when the program ends (just before its exit code is first reported): write
    // its output files, move the clock on, try a second RunAndWait ...
    std::function<void(const StartRequest&)> onExit;
    // Reads of WindowOpen that still see the window open after it was held with a last line
    // (EndWindow), as while the user reads it.
    int heldPolls = 0;
    // What the program wrote to its window, the last line last (OutputTail).
    QStringList output;
  };

  // Scripts are used in order, one per Start; without a script a program ends at once with 0.
  void Enqueue(Script script) { scripts_.push_back(std::move(script)); }

  // Every start request, also the failed ones.
  const std::vector<StartRequest>& Started() const { return started_; }
  int Polls() const { return polls_; }  // exit-code reads so far
  int OpenProcesses() const;            // ids not yet released
  // The last line each ended program's window was given (EndWindow), in order; an empty one
  // for a window closed after a good run.
  const QStringList& WindowEnds() const { return windowEnds_; }

  DWORD Start(const StartRequest& request) override;
  bool QueryExitCode(DWORD processId, DWORD* exitCode) override;
  bool Exists(DWORD processId) override;
  void Release(DWORD processId) override;
  bool QueryEndTime(DWORD processId, double* when) override;
  QStringList OutputTail(DWORD processId, int count) override;
  void EndWindow(DWORD processId, const QString& lastLine) override;
  bool WindowOpen(DWORD processId) override;

 private:
  struct Running {
    StartRequest request;
    Script script;
    bool ended = false;
    double endedAt = 0;  // the clock's Now when it ended
    bool held = false;   // its window was given a last line
  };
  std::deque<Script> scripts_;
  std::vector<StartRequest> started_;
  std::map<DWORD, Running> running_;
  DWORD nextId_ = 4000;
  int polls_ = 0;
  QStringList windowEnds_;
};

// Installs a launcher for the lifetime of the guard.
class ScopedProcessLauncher {
 public:
  explicit ScopedProcessLauncher(ProcessLauncher& launcher) { SetProcessLauncher(&launcher); }
  ~ScopedProcessLauncher() { SetProcessLauncher(nullptr); }
  ScopedProcessLauncher(const ScopedProcessLauncher&) = delete;
  ScopedProcessLauncher& operator=(const ScopedProcessLauncher&) = delete;
};

// A clock that stands still until the test moves it; Wait advances it by the pause asked for
// and returns at once.
class ManualClock : public Clock {
 public:
  explicit ManualClock(double now = 46000.5) : now_(now) {}  // a day at noon
  double Timer() override;
  double Now() override { return now_; }
  void Wait(int ms) override;
  void Sleep(int ms) override { Wait(ms); }
  void AdvanceSeconds(double seconds) { now_ += seconds / 86400.0; }
  void SetNow(double days) { now_ = days; }
  int Waits() const { return waits_; }

 private:
  double now_;
  int waits_ = 0;
};

class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock) { SetClock(&clock); }
  ~ScopedClock() { SetClock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

class ScriptedDialogs : public Dialogs {
 public:
  struct Shown {
    QString prompt;
    int buttons;
    QString title;
  };
  // Answers in order; without one queued a message box answers with its default button and a
  // file dialog is cancelled (empty name).
  void AnswerMsgBox(int result) { msgBoxAnswers_.push_back(result); }
  void AnswerFileDialog(const QString& fileName) { fileAnswers_.push_back(fileName); }
  // Runs while a message box is up (before it answers), e.g. to check the window's state.
  std::function<void(const Shown&)> onMsgBox;

  const std::vector<Shown>& MessageBoxes() const { return shown_; }
  const std::vector<FileDialogRequest>& FileDialogs() const { return fileRequests_; }

  int MsgBox(const QString& prompt, int buttons, const QString& title) override;
  QString ShowSave(const FileDialogRequest& request) override;
  QString ShowOpen(const FileDialogRequest& request) override;

 private:
  std::deque<int> msgBoxAnswers_;
  std::deque<QString> fileAnswers_;
  std::vector<Shown> shown_;
  std::vector<FileDialogRequest> fileRequests_;
};

}  // namespace win

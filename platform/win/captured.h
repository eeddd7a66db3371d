// A captured run: start a command line, wait for it to end, and hand back its exit code and
// what it wrote to standard output. The front end uses it for short helper programs whose
// output it reads (the image inspector), where the console window of Shell would only show
// that output to the user.
//
// The program is found as Shell finds it: a path as given, else in the current folder, then
// along PATH. The run gets no input (standard input is empty), its standard error is not
// kept, and it runs in the current folder. The window does not process messages meanwhile,
// so a run is bounded: past its deadline the program is killed and the run says so. Tests
// install a ScriptedCapturedRunner, whose runs answer from a script.
#pragma once

#include <deque>
#include <functional>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "platform/win/types.h"

namespace win {

struct CapturedRequest {
  QString program;        // host path of the program file that was found
  QStringList arguments;  // the arguments of the command line, in order
  QString folder;         // current folder at the start (host form)
  QString commandLine;    // the command line as given
  int deadlineMs = 0;
};

struct CapturedRun {
  DWORD exitCode = 0;     // a program ended by a signal or killed at the deadline: 128 + 9 at most
  QByteArray output;      // standard output, at most kCapturedOutputLimit bytes
  bool timedOut = false;  // killed at the deadline
  bool cut = false;       // the output went on past the limit; the rest was dropped
};

inline constexpr qsizetype kCapturedOutputLimit = qsizetype(64) << 20;
inline constexpr int kCapturedDeadlineMs = 30000;

class CapturedRunner {
 public:
  virtual ~CapturedRunner() = default;
  // Runs the program to its end. Raises RuntimeError 53 when it cannot be started.
  virtual CapturedRun Run(const CapturedRequest& request) = 0;
};

// The runner that RunCaptured uses; nullptr selects the host runner. The caller keeps
// ownership and must reset it before destroying it.
void SetCapturedRunner(CapturedRunner* runner);
CapturedRunner& CurrentCapturedRunner();

// Raises 5 for an empty command line and 53 when the program is not found or cannot start.
CapturedRun RunCaptured(const QString& commandLine, int deadlineMs = kCapturedDeadlineMs);
// The same with the words given apart, for arguments that a command line cannot carry (a file
// name with a double quote in it). The command line noted in the request is the words joined.
CapturedRun RunCaptured(const QString& program, const QStringList& arguments,
                        int deadlineMs = kCapturedDeadlineMs);

// For tests: runs answer in order from the queued scripts; without one a run ends at once with
// exit code 0 and no output.
class ScriptedCapturedRunner : public CapturedRunner {
 public:
  struct Script {
    DWORD exitCode = 0;
    QByteArray output;
    bool startFails = false;  // Run raises RuntimeError 53 instead
    bool timedOut = false;
    // Runs with the request before the answer is given (e.g. to check the current folder).
    std::function<void(const CapturedRequest&)> onRun;
  };
  void Enqueue(Script script) { scripts_.push_back(std::move(script)); }
  // Every request, also the failed ones.
  const std::vector<CapturedRequest>& Requests() const { return requests_; }

  CapturedRun Run(const CapturedRequest& request) override;

 private:
  std::deque<Script> scripts_;
  std::vector<CapturedRequest> requests_;
};

class ScopedCapturedRunner {
 public:
  explicit ScopedCapturedRunner(CapturedRunner& runner) { SetCapturedRunner(&runner); }
  ~ScopedCapturedRunner() { SetCapturedRunner(nullptr); }
  ScopedCapturedRunner(const ScopedCapturedRunner&) = delete;
  ScopedCapturedRunner& operator=(const ScopedCapturedRunner&) = delete;
};

}  // namespace win

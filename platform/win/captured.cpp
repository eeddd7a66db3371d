// The captured run over a host process: the output read as it arrives, up to its limit, and a
// kill at the deadline; and the scripted twin for tests.
#include "platform/win/captured.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>

#include "platform/win/process.h"

namespace win {

namespace {

CapturedRunner* installedRunner = nullptr;

constexpr DWORD kKilledExitCode = 128 + 9;  // as a program ended by SIGKILL

class HostCapturedRunner final : public CapturedRunner {
 public:
  CapturedRun Run(const CapturedRequest& request) override {
    QProcess process;
    process.setProgram(request.program);
    process.setArguments(request.arguments);
    process.setWorkingDirectory(request.folder);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted()) {
      throw RuntimeError(rt_error::FileNotFound, QStringLiteral("File not found"));
    }
    CapturedRun run;
    const QDeadlineTimer deadline(request.deadlineMs > 0 ? request.deadlineMs
                                                         : kCapturedDeadlineMs);
    const auto take = [&] {
      const QByteArray more = process.readAllStandardOutput();
      const qsizetype room = kCapturedOutputLimit - run.output.size();
      if (more.size() > room) run.cut = true;
      run.output += more.left(room);
    };
    // QProcess reads the output while it waits; take it in pieces so that the limit holds.
    while (process.state() != QProcess::NotRunning) {
      if (deadline.hasExpired()) {
        run.timedOut = true;
        process.kill();
        process.waitForFinished(-1);
        break;
      }
      process.waitForFinished(int(qBound(qint64(1), deadline.remainingTime(), qint64(1000))));
      take();
    }
    take();
    if (run.timedOut || process.exitStatus() == QProcess::CrashExit) {
      run.exitCode = kKilledExitCode;
    } else {
      run.exitCode = DWORD(process.exitCode());
    }
    return run;
  }
};

}  // namespace

void SetCapturedRunner(CapturedRunner* runner) { installedRunner = runner; }

CapturedRunner& CurrentCapturedRunner() {
  if (installedRunner != nullptr) return *installedRunner;
  static HostCapturedRunner host;
  return host;
}

namespace {

CapturedRun RunWords(const QStringList& words, const QString& commandLine, int deadlineMs) {
  if (words.isEmpty() || words.front().isEmpty()) {
    throw RuntimeError(rt_error::InvalidProcedureCall,
                       QStringLiteral("Invalid procedure call or argument"));
  }
  ResolvedCommand resolved = ResolveCommand(words);
  CapturedRequest request;
  request.program = resolved.program;
  request.arguments = resolved.arguments;
  request.folder = QDir::currentPath();
  request.commandLine = commandLine;
  request.deadlineMs = deadlineMs;
  return CurrentCapturedRunner().Run(request);
}

}  // namespace

CapturedRun RunCaptured(const QString& commandLine, int deadlineMs) {
  return RunWords(SplitCommandLine(commandLine), commandLine, deadlineMs);
}

CapturedRun RunCaptured(const QString& program, const QStringList& arguments, int deadlineMs) {
  const QStringList words = QStringList{program} + arguments;
  return RunWords(words, words.join(QLatin1Char(' ')), deadlineMs);
}

CapturedRun ScriptedCapturedRunner::Run(const CapturedRequest& request) {
  requests_.push_back(request);
  Script script;
  if (!scripts_.empty()) {
    script = std::move(scripts_.front());
    scripts_.pop_front();
  }
  if (script.onRun) script.onRun(request);
  if (script.startFails)
    throw RuntimeError(rt_error::FileNotFound, QStringLiteral("File not found"));
  CapturedRun run;
  run.exitCode = script.timedOut ? kKilledExitCode : script.exitCode;
  run.output = script.output.left(kCapturedOutputLimit);
  run.cut = script.output.size() > kCapturedOutputLimit;
  run.timedOut = script.timedOut;
  return run;
}

}  // namespace win

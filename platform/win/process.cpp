// Shell start and the process handles of kernel32.
#include "platform/win/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSocketNotifier>

#include "platform/win/console.h"
#include "platform/win/filesystem.h"

namespace win {

namespace {

ProcessLauncher* installedLauncher = nullptr;

struct ProcessHandle {
  ProcessLauncher* launcher;
  DWORD processId;
};

std::map<std::uintptr_t, ProcessHandle>& handles() {
  static std::map<std::uintptr_t, ProcessHandle> table;
  return table;
}
std::uintptr_t nextHandle = 0x2000;

// The file named `name` in `folder`: exact name first, then without regard to case.
QString FindIn(const QString& folder, const QString& name) {
  QDir dir(folder.isEmpty() ? QStringLiteral(".") : folder);
  QFileInfo exact(dir.filePath(name));
  if (exact.isFile()) return exact.filePath();
  const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
  for (const QString& entry : entries) {
    if (entry.compare(name, Qt::CaseInsensitive) == 0) return dir.filePath(entry);
  }
  return QString();
}

QString Resolve(const QString& program) {
  QString normal = program;
  normal.replace(QLatin1Char('\\'), QLatin1Char('/'));
  if (normal.contains(QLatin1Char('/')) || (normal.size() >= 2 && normal[1] == QLatin1Char(':'))) {
    QString host = HostPath(program);
    return QFileInfo(host).isFile() ? host : QString();
  }
  QStringList names{normal};
  if (!normal.contains(QLatin1Char('.'))) {
    names << normal + ".EXE" << normal + ".COM" << normal + ".BAT";
  }
  QStringList folders{QDir::currentPath()};
  const QString path = QProcessEnvironment::systemEnvironment().value(QStringLiteral("PATH"));
  for (const QString& part : path.split(QLatin1Char(':'), Qt::SkipEmptyParts)) folders << part;
  for (const QString& folder : folders) {
    for (const QString& name : names) {
      QString found = FindIn(folder, name);
      if (!found.isEmpty()) return QFileInfo(found).absoluteFilePath();
    }
  }
  return QString();
}

}  // namespace

QString ResolveProgram(const QString& program) { return Resolve(program); }

void SetProcessLauncher(ProcessLauncher* launcher) { installedLauncher = launcher; }

ProcessLauncher& CurrentProcessLauncher() {
  if (installedLauncher != nullptr) return *installedLauncher;
  static ConsoleLauncher console;
  return console;
}

QStringList SplitCommandLine(const QString& commandLine) {
  QStringList words;
  QString word;
  bool inWord = false;
  bool quoted = false;
  for (QChar c : commandLine) {
    if (c == QLatin1Char('"')) {
      quoted = !quoted;
      inWord = true;
    } else if ((c == QLatin1Char(' ') || c == QLatin1Char('\t')) && !quoted) {
      if (inWord) words << word;
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words << word;
  return words;
}

ResolvedCommand ResolveCommand(const QStringList& words) {
  if (words.isEmpty()) {
    throw RuntimeError(rt_error::InvalidProcedureCall,
                       QStringLiteral("Invalid procedure call or argument"));
  }
  ResolvedCommand resolved{Resolve(words.front()), words.mid(1)};
  if (resolved.program.isEmpty())
    throw RuntimeError(rt_error::FileNotFound, QStringLiteral("File not found"));
  return resolved;
}

DWORD Shell(const QString& commandLine, int windowStyle) {
  ResolvedCommand resolved = ResolveCommand(SplitCommandLine(commandLine));
  StartRequest request;
  request.program = resolved.program;
  request.arguments = resolved.arguments;
  request.folder = QDir::currentPath();
  request.windowStyle = windowStyle;
  request.commandLine = commandLine;
  return CurrentProcessLauncher().Start(request);
}

HANDLE OpenProcess(DWORD desiredAccess, BOOL /*inheritHandle*/, DWORD processId) {
  if ((desiredAccess & (PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION)) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  ProcessLauncher& launcher = CurrentProcessLauncher();
  if (processId == 0 || !launcher.Exists(processId)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::uintptr_t id = nextHandle;
  nextHandle += 4;
  handles()[id] = ProcessHandle{&launcher, processId};
  return reinterpret_cast<HANDLE>(id);
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
  auto it = handles().find(reinterpret_cast<std::uintptr_t>(process));
  if (it == handles().end() || exitCode == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DWORD code = 0;
  if (!it->second.launcher->QueryExitCode(it->second.processId, &code)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exitCode = code;
  return TRUE;
}

BOOL GetProcessEndTime(HANDLE process, double* when) {
  auto it = handles().find(reinterpret_cast<std::uintptr_t>(process));
  if (it == handles().end() || when == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return it->second.launcher->QueryEndTime(it->second.processId, when) ? TRUE : FALSE;
}

namespace {

int signalPipe[2] = {-1, -1};

void NoteSignal(int signal) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  ssize_t ignored = ::write(signalPipe[1], &number, 1);
  (void)ignored;
  errno = saved;
}

}  // namespace

void EndProgramsOnHostSignals(int waitMs, std::function<void(int)> finish) {
  static QSocketNotifier* notifier = nullptr;
  static std::function<void(int)> finishing;
  static int wait = 0;
  wait = waitMs;
  finishing = finish ? std::move(finish) : [](int signal) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
  };
  if (notifier == nullptr) {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier =
        new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
      unsigned char number = 0;
      while (::read(signalPipe[0], &number, 1) == 1) {
        CurrentProcessLauncher().EndAll(wait);
        finishing(number);
      }
    });
    struct sigaction action {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(signal, &action, nullptr);
  }
}

namespace {

const ProcessHandle* FindHandle(HANDLE process) {
  auto it = handles().find(reinterpret_cast<std::uintptr_t>(process));
  return it == handles().end() ? nullptr : &it->second;
}

}  // namespace

QStringList ProgramOutputTail(HANDLE process, int count) {
  const ProcessHandle* h = FindHandle(process);
  return h == nullptr ? QStringList() : h->launcher->OutputTail(h->processId, count);
}

void EndProgramWindow(HANDLE process, const QString& lastLine) {
  if (const ProcessHandle* h = FindHandle(process)) h->launcher->EndWindow(h->processId, lastLine);
}

bool ProgramWindowOpen(HANDLE process) {
  const ProcessHandle* h = FindHandle(process);
  return h != nullptr && h->launcher->WindowOpen(h->processId);
}

BOOL CloseHandle(HANDLE handle) {
  auto it = handles().find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == handles().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  ProcessHandle closed = it->second;
  handles().erase(it);
  for (const auto& [id, other] : handles()) {
    if (other.launcher == closed.launcher && other.processId == closed.processId) return TRUE;
  }
  closed.launcher->Release(closed.processId);
  return TRUE;
}

}  // namespace win

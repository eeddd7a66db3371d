// Console windows over pseudo-terminals, and the launcher that starts tools in them.
#include "platform/win/console.h"

#include "platform/win/dosbox.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTimer>
#include <QtMath>

#include "platform/win/dosbox.h"
#include "platform/win/runtime.h"

extern char** environ;

namespace win {

namespace {

constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr int kMaxLines = 2000;

}  // namespace

const QString kCloseHint = QStringLiteral("Press Enter or Esc to close this window.");

// ---- TerminalScreen ------------------------------------------------------------------------

void TerminalScreen::Put(QChar c) {
  // A full line wraps only when the next character comes, as a terminal does: a line of
  // exactly 80 characters followed by CR LF leaves no blank line.
  if (column_ >= kColumns) {
    column_ = 0;
    ++row_;
  }
  while (lines_.size() <= row_) lines_.append(QString());
  QString& line = lines_[row_];
  if (line.size() < column_) line += QString(column_ - line.size(), QLatin1Char(' '));
  if (column_ < line.size()) {
    line[column_] = c;
  } else {
    line += c;
  }
  ++column_;
}

void TerminalScreen::Feed(const QByteArray& bytes) {
  // Text bytes are decoded as UTF-8 across calls; what is not UTF-8 shows as Latin-1.
  QByteArray text;
  auto flush = [&] {
    if (text.isEmpty()) return;
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString decoded = utf8(text);
    if (utf8.hasError()) decoded = QString::fromLatin1(text);
    for (QChar c : decoded) Put(c);
    text.clear();
  };
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    if (escape_ == 1) {
      escape_ = b == '[' ? 2 : 0;
      continue;
    }
    if (escape_ == 2) {
      if (b >= 0x40 && b <= 0x7E) escape_ = 0;
      continue;
    }
    if (b >= 0x20 && b != 0x7F) {
      text += ch;
      continue;
    }
    flush();
    switch (b) {
      case '\r': column_ = 0; break;
      case '\n': ++row_; break;
      case '\b':
        if (column_ > 0) column_ = std::min(column_, kColumns) - 1;
        break;
      case '\t': column_ = std::min(kColumns - 1, (column_ / 8 + 1) * 8); break;
      case 0x1B: escape_ = 1; break;
      default: break;  // BEL and other controls draw nothing
    }
  }
  flush();
  while (lines_.size() <= row_) lines_.append(QString());
  while (lines_.size() > kMaxLines) {
    lines_.removeFirst();
    --row_;
  }
}

QByteArray TerminalBytesForKey(int qtKey, Qt::KeyboardModifiers modifiers, const QString& text) {
  switch (qtKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return QByteArray("\r");
    case Qt::Key_Backspace: return QByteArray("\x7f");
    case Qt::Key_Tab: return QByteArray("\t");
    case Qt::Key_Escape: return QByteArray("\x1b");
    case Qt::Key_Up: return QByteArray("\x1b[A");
    case Qt::Key_Down: return QByteArray("\x1b[B");
    case Qt::Key_Right: return QByteArray("\x1b[C");
    case Qt::Key_Left: return QByteArray("\x1b[D");
    case Qt::Key_Home: return QByteArray("\x1b[H");
    case Qt::Key_End: return QByteArray("\x1b[F");
    case Qt::Key_Insert: return QByteArray("\x1b[2~");
    case Qt::Key_Delete: return QByteArray("\x1b[3~");
    case Qt::Key_PageUp: return QByteArray("\x1b[5~");
    case Qt::Key_PageDown: return QByteArray("\x1b[6~");
    case Qt::Key_F1: return QByteArray("\x1bOP");
    case Qt::Key_F2: return QByteArray("\x1bOQ");
    case Qt::Key_F3: return QByteArray("\x1bOR");
    case Qt::Key_F4: return QByteArray("\x1bOS");
    case Qt::Key_F5: return QByteArray("\x1b[15~");
    case Qt::Key_F6: return QByteArray("\x1b[17~");
    case Qt::Key_F7: return QByteArray("\x1b[18~");
    case Qt::Key_F8: return QByteArray("\x1b[19~");
    case Qt::Key_F9: return QByteArray("\x1b[20~");
    case Qt::Key_F10: return QByteArray("\x1b[21~");
    case Qt::Key_F11: return QByteArray("\x1b[23~");
    case Qt::Key_F12: return QByteArray("\x1b[24~");
    default: break;
  }
  if ((modifiers & Qt::ControlModifier) && qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) {
    return QByteArray(1, static_cast<char>(qtKey - Qt::Key_A + 1));
  }
  return text.toUtf8();
}

// ---- ConsoleWindow -------------------------------------------------------------------------

ConsoleWindow::ConsoleWindow(int masterFd, const QString& title) : masterFd_(masterFd) {
  setWindowTitle(title);
  setReadOnly(true);
  setUndoRedoEnabled(false);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setFocusPolicy(Qt::StrongFocus);
  setTabChangesFocus(false);
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  setFont(font);
  // The whole terminal fits: 80 columns and 25 rows inside the frame, the document's margins
  // and both scroll bars, so that neither bar covers text or is cut off at the window's edge.
  QFontMetrics metrics(font);
  const int margins = 2 * qCeil(document()->documentMargin()) + 2 * frameWidth();
  const int columns = metrics.horizontalAdvance(QString(kColumns, QLatin1Char('M')));
  setMinimumSize(
      columns + margins + verticalScrollBar()->sizeHint().width() + cursorWidth() + 4,
      metrics.lineSpacing() * kRows + margins + horizontalScrollBar()->sizeHint().height() + 4);
  resize(minimumSize());
  notifier_ = std::make_unique<QSocketNotifier>(masterFd_, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { ReadOutput(); });
}

ConsoleWindow::~ConsoleWindow() = default;

void ConsoleWindow::ProgramFinished() {
  if (!ending_) ReadOutput();
  ending_ = true;
  notifier_->setEnabled(false);
}

void ConsoleWindow::ProgramEnded() {
  ProgramFinished();
  close();
}

void ConsoleWindow::HoldOpen(const QString& lastLine) {
  ProgramFinished();
  held_ = true;
  if (screen_.CursorColumn() != 0 || !screen_.Lines().value(screen_.CursorRow()).isEmpty())
    screen_.Feed("\r\n");
  heldLine_ = lastLine + QLatin1Char(' ') + kCloseHint;
  // Broken between words, so that no word is cut at the window's edge.
  QString row;
  for (const QString& word : heldLine_.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    if (!row.isEmpty() && row.size() + 1 + word.size() > kColumns) {
      screen_.Feed((row + QStringLiteral("\r\n")).toUtf8());
      row.clear();
    }
    row += (row.isEmpty() ? QString() : QStringLiteral(" ")) + word;
  }
  screen_.Feed(row.toUtf8());
  ShowScreen();
  if (isHidden()) show();
  raise();
  activateWindow();
}

QStringList ConsoleWindow::OutputTail(int count) const {
  QStringList lines = screen_.Lines();
  for (QString& line : lines) {
    while (line.endsWith(QLatin1Char(' '))) line.chop(1);
  }
  while (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
  return lines.mid(std::max<qsizetype>(0, lines.size() - count));
}

QString EndedLine(const QString& title, DWORD exitCode) {
  if (exitCode == 0) return QStringLiteral("%1 has ended.").arg(title);
  return QStringLiteral("%1 ended with exit code %2.").arg(title).arg(exitCode);
}

bool CloseOnExit(const QString& program) { return ReadDosSettings(program).closeOnExit; }

void ConsoleWindow::ReadOutput() {
  char buffer[4096];
  QByteArray got;
  bool endedNow = false;
  for (;;) {
    ssize_t n = ::read(masterFd_, buffer, sizeof buffer);
    if (n > 0) {
      got.append(buffer, n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // End of output (EIO once the program has closed the terminal).
    notifier_->setEnabled(false);
    endedNow = !ending_;
    ending_ = true;
    break;
  }
  if (!got.isEmpty()) {
    screen_.Feed(got);
    ShowScreen();
  }
  if (endedNow) emit outputEnded();
}

void ConsoleWindow::ShowScreen() {
  setPlainText(screen_.Text());
  QTextCursor cursor(document()->findBlockByNumber(screen_.CursorRow()));
  cursor.movePosition(QTextCursor::EndOfBlock);
  setTextCursor(cursor);
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  horizontalScrollBar()->setValue(0);
}

void ConsoleWindow::keyPressEvent(QKeyEvent* event) {
  // A held window is read, then put away with the keys that close a message.
  if (held_) {
    const int key = event->key();
    if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) close();
    return;
  }
  QByteArray bytes = TerminalBytesForKey(event->key(), event->modifiers(), event->text());
  if (bytes.isEmpty() || ending_) return;
  const char* next = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(masterFd_, next, static_cast<size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    next += n;
    left -= n;
  }
}

void ConsoleWindow::closeEvent(QCloseEvent* event) {
  if (!ending_) {
    emit closedByUser();
  } else {
    held_ = false;
    emit dismissed();
  }
  event->accept();
}

// ---- ConsoleLauncher -----------------------------------------------------------------------

struct ConsoleLauncher::Child {
  pid_t pid = 0;
  int masterFd = -1;
  QPointer<ConsoleWindow> window;
  QString title;
  bool closeOnExit = true;
  bool userClosed = false;  // the window was closed while the program ran
  bool exited = false;
  bool judged = false;  // the caller has said what becomes of the window (EndWindow)
  DWORD exitCode = 0;
  double endedAt = 0;              // the run time's Now when it ended
  std::unique_ptr<DosBoxRun> dos;  // a DOS program's run in DOSBox, until its code is read
  QStringList dosLog;              // DOSBox's last lines when it ended before the DOS program did
};

namespace {

// How long a program may take to end after its window was closed before it is killed.
constexpr int kHangUpGraceMs = 5000;

// How much of DOSBox's log a window shows when DOSBox ended before its DOS program did.
constexpr int kDosBoxLogLines = 12;

// A window of the ended DOS program that shows why DOSBox ended early: the lines are fed to it
// as a program's output through a pipe, which holds them whole (they are far below its
// capacity), so the window reads them all at once. Null without a windowed application.
ConsoleWindow* DosBoxLogWindow(const QString& title, const QStringList& lines) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return nullptr;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  QByteArray text = QStringLiteral("DOSBox ended before %1 did; the last lines of its log:\r\n")
                        .arg(title)
                        .toUtf8();
  for (const QString& line : lines) text += line.left(4 * 80).toUtf8() + "\r\n";
  const char* next = text.constData();
  qsizetype left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fds[1], next, static_cast<size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    next += n;
    left -= n;
  }
  ::close(fds[1]);
  auto* window = new ConsoleWindow(fds[0], title);
  const int fd = fds[0];
  QObject::connect(window, &QObject::destroyed, [fd] { ::close(fd); });
  QObject::connect(window, &ConsoleWindow::dismissed, window, &QObject::deleteLater);
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}

}  // namespace

ConsoleLauncher::ConsoleLauncher() = default;

ConsoleLauncher::~ConsoleLauncher() {
  bool haveApp = QApplication::instance() != nullptr;
  for (auto& [id, child] : children_) {
    if (!child->exited) ::kill(-child->pid, SIGHUP);
    if (haveApp && child->window) delete child->window.data();
    if (child->masterFd >= 0) ::close(child->masterFd);
  }
}

namespace {

// A descriptor closed with its owner unless released.
class OwnedFd {
 public:
  explicit OwnedFd(int fd = -1) : fd_(fd) {}
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

[[noreturn]] void CannotStart(const char* what) {
  throw RuntimeError(rt_error::PermissionDenied, QString::fromLatin1(what));
}

// The master side of a new 80 x 25 pseudo-terminal, and the slave's name.
OwnedFd OpenTerminal(std::string* slaveName) {
  OwnedFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (master.get() < 0 || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0)
    CannotStart("Cannot open a terminal");
  char name[128];
  if (::ptsname_r(master.get(), name, sizeof name) != 0) CannotStart("Cannot open a terminal");
  *slaveName = name;
  struct winsize size {};
  size.ws_row = kRows;
  size.ws_col = kColumns;
  ::ioctl(master.get(), TIOCSWINSZ, &size);
  return master;
}

// What the child runs, prepared before the fork: the host program, its arguments and
// environment, its folder, and where DOSBox's own output goes (a DOS program's log).
struct HostCommand {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::string folder;
  OwnedFd log;

  static std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
  }
};

// The environment of the child: ours, with TERM for our terminal and the run's own variables
// in place of any of the same names.
std::vector<std::string> ChildEnvironment(const QStringList& extra) {
  std::vector<std::string> replaced{"TERM="};
  for (const QString& e : extra)
    replaced.push_back(e.left(e.indexOf(QLatin1Char('=')) + 1).toStdString());
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const bool keep = std::none_of(replaced.begin(), replaced.end(), [e](const std::string& name) {
      return std::strncmp(*e, name.c_str(), name.size()) == 0;
    });
    if (keep) env.emplace_back(*e);
  }
  env.emplace_back("TERM=vt100");
  for (const QString& e : extra) env.push_back(e.toLocal8Bit().toStdString());
  return env;
}

// A DOS program runs in DOSBox; the title and the closing are still the program's own.
// DOSBox's own output (its start-up lines, its complaints) goes to its log, not into a window:
// the program's screen is DOSBox's window, and the log is shown only when DOSBox ended before
// the program did (Reap).
HostCommand CommandFor(const StartRequest& request, const DosBoxRun* dos) {
  HostCommand command;
  const QString program = dos != nullptr ? dos->Program() : request.program;
  command.program = QFile::encodeName(program).toStdString();
  command.args.push_back(command.program);
  for (const QString& a : dos != nullptr ? dos->Arguments() : request.arguments)
    command.args.push_back(a.toLocal8Bit().toStdString());
  command.env = ChildEnvironment(dos != nullptr ? dos->Environment() : QStringList());
  command.folder = QFile::encodeName(request.folder).toStdString();
  if (dos != nullptr) {
    command.log = OwnedFd(::open(QFile::encodeName(dos->LogFile()).constData(),
                                 O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (command.log.get() < 0) CannotStart("Permission denied");
  }
  return command;
}

// In the child: the terminal as its controlling terminal and standard streams (DOSBox's
// output to its log), its folder, then the program. Gives errno when any of it failed.
int RunOnTerminal(const std::string& slaveName, HostCommand& command, char** argv, char** envp) {
  ::setsid();
  const int slave = ::open(slaveName.c_str(), O_RDWR);
  if (slave < 0) return errno;
  ::ioctl(slave, TIOCSCTTY, 0);
  ::dup2(slave, 0);
  ::dup2(slave, 1);
  ::dup2(slave, 2);
  if (slave > 2) ::close(slave);
  if (command.log.get() >= 0) {
    ::dup2(command.log.get(), 1);
    ::dup2(command.log.get(), 2);
  }
  ::signal(SIGPIPE, SIG_DFL);
  if (!command.folder.empty() && ::chdir(command.folder.c_str()) != 0) return errno;
  ::execve(command.program.c_str(), argv, envp);
  return errno;
}

// Starts the command on the terminal; a failure to start it (no such program, no right to
// run it) is raised after the child has been reaped.
pid_t ForkOnTerminal(const std::string& slaveName, HostCommand& command) {
  std::vector<char*> argv = HostCommand::Pointers(command.args);
  std::vector<char*> envp = HostCommand::Pointers(command.env);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) CannotStart("Cannot start the program");
  OwnedFd reading(report[0]);
  OwnedFd writing(report[1]);
  const pid_t pid = ::fork();
  if (pid < 0) CannotStart("Cannot start the program");
  if (pid == 0) {
    const int err = RunOnTerminal(slaveName, command, argv.data(), envp.data());
    ssize_t ignored = ::write(writing.get(), &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  }
  writing = OwnedFd();
  int childError = 0;
  ssize_t n;
  do n = ::read(reading.get(), &childError, sizeof childError);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return pid;  // the exec closed the report pipe: the program runs
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (childError == ENOENT)
    throw RuntimeError(rt_error::FileNotFound, QStringLiteral("File not found"));
  throw RuntimeError(rt_error::PermissionDenied,
                     QStringLiteral("Permission denied: %1")
                         .arg(QString::fromLocal8Bit(std::strerror(childError))));
}

}  // namespace

DWORD ConsoleLauncher::Start(const StartRequest& request) {
  std::string slaveName;
  OwnedFd master = OpenTerminal(&slaveName);
  std::unique_ptr<DosBoxRun> dos;
  if (IsDosProgram(request.program)) dos = std::make_unique<DosBoxRun>(request);
  HostCommand command = CommandFor(request, dos.get());
  const pid_t pid = ForkOnTerminal(slaveName, command);
  ::fcntl(master.get(), F_SETFL, ::fcntl(master.get(), F_GETFL) | O_NONBLOCK);

  auto child = std::make_unique<Child>();
  child->pid = pid;
  child->masterFd = master.release();
  child->title = QFileInfo(request.program).completeBaseName().toUpper();
  child->closeOnExit = CloseOnExit(request.program);
  child->dos = std::move(dos);
  // A DOS program's screen is DOSBox's window (or none without a display): no window of ours.
  if (child->dos == nullptr && qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr)
    child->window = OpenWindow(*child, request.windowStyle);
  const DWORD id = static_cast<DWORD>(pid);
  children_[id] = std::move(child);
  return id;
}

ConsoleWindow* ConsoleLauncher::OpenWindow(const Child& child, int windowStyle) {
  auto* window = new ConsoleWindow(child.masterFd, child.title);
  const DWORD id = static_cast<DWORD>(child.pid);
  QObject::connect(window, &ConsoleWindow::closedByUser, window, [this, id] { UserClosed(id); });
  // A held window may outlive its process's record: it goes by itself once put away.
  QObject::connect(window, &ConsoleWindow::dismissed, window, &QObject::deleteLater);
  QObject::connect(window, &ConsoleWindow::outputEnded, window, [this, id] {
    auto it = children_.find(id);
    if (it != children_.end()) Reap(*it->second, false);
  });
  switch (windowStyle) {
    case vbHide: break;
    case vbMinimizedFocus:
    case vbMinimizedNoFocus: window->showMinimized(); break;
    case vbMaximizedFocus: window->showMaximized(); break;
    case vbNormalNoFocus:
      window->setAttribute(Qt::WA_ShowWithoutActivating);
      window->show();
      break;
    default:
      window->show();
      window->raise();
      window->activateWindow();
      break;
  }
  return window;
}

void ConsoleLauncher::Reap(Child& child, bool wait) {
  if (child.exited) return;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(child.pid, &status, wait ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != child.pid) return;
  child.exited = true;
  child.endedAt = Now();
  if (WIFEXITED(status)) {
    child.exitCode = static_cast<DWORD>(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    child.exitCode = 128u + static_cast<DWORD>(WTERMSIG(status));
  }
  if (child.dos) {
    // When the ladder never ran, DOSBox ended before the program did (it could not start, its
    // window was closed): its log's last lines say why. They are kept, and shown in a window of
    // the program's unless the front end is ending, before the run's folder goes.
    if (!child.dos->ProgramEnded()) {
      child.dosLog = child.dos->LogTail(kDosBoxLogLines);
      if (!child.userClosed) child.window = DosBoxLogWindow(child.title, child.dosLog);
    }
    // The DOS program's own code, from its batch file.
    child.exitCode = child.dos->ExitCode(child.exitCode, WIFSIGNALED(status));
    child.dos.reset();
  }
  if (child.window) {
    // A window the user closed is not brought back. Otherwise the program's last words stay
    // on the screen until the caller has judged the run (EndWindow): only the caller knows
    // whether they explain a failure.
    if (child.userClosed) {
      child.window->ProgramEnded();
      child.window->deleteLater();
    } else {
      child.window->ProgramFinished();
    }
  }
  if (child.masterFd >= 0) {
    // The window's notifier goes with the window; the descriptor is closed once it is gone.
    int fd = child.masterFd;
    child.masterFd = -1;
    if (child.window) {
      QObject::connect(child.window.data(), &QObject::destroyed, [fd] { ::close(fd); });
    } else {
      ::close(fd);
    }
  }
}

bool ConsoleLauncher::QueryExitCode(DWORD processId, DWORD* exitCode) {
  auto it = children_.find(processId);
  if (it == children_.end()) return false;
  Child& child = *it->second;
  if (!child.exited && !child.window && child.masterFd >= 0) {
    // Without a window nobody reads the terminal; drain it so that the program never blocks.
    char buffer[4096];
    while (::read(child.masterFd, buffer, sizeof buffer) > 0) {
    }
  }
  Reap(child, false);
  *exitCode = child.exited ? child.exitCode : STILL_ACTIVE;
  return true;
}

QStringList ConsoleLauncher::OutputTail(DWORD processId, int count) {
  auto it = children_.find(processId);
  if (it == children_.end()) return {};
  if (!it->second->window) {
    // Without a window only what DOSBox said when it ended early is known.
    const QStringList& log = it->second->dosLog;
    return log.mid(std::max<qsizetype>(0, log.size() - std::max(count, 0)));
  }
  return it->second->window->OutputTail(count);
}

void ConsoleLauncher::EndWindow(DWORD processId, const QString& lastLine) {
  auto it = children_.find(processId);
  if (it == children_.end() || !it->second->exited) return;
  Child& child = *it->second;
  child.judged = true;
  ConsoleWindow* window = child.window.data();
  if (window == nullptr || !window->isVisible()) return;
  if (!lastLine.isEmpty()) {
    window->HoldOpen(lastLine);
  } else if (!child.closeOnExit) {
    window->HoldOpen(EndedLine(child.title, child.exitCode));
  } else {
    window->ProgramEnded();
    window->deleteLater();
  }
}

bool ConsoleLauncher::WindowOpen(DWORD processId) {
  auto it = children_.find(processId);
  return it != children_.end() && it->second->window && it->second->window->isVisible();
}

bool ConsoleLauncher::QueryEndTime(DWORD processId, double* when) {
  auto it = children_.find(processId);
  if (it == children_.end() || !it->second->exited) return false;
  *when = it->second->endedAt;
  return true;
}

void ConsoleLauncher::UserClosed(DWORD processId) {
  auto it = children_.find(processId);
  if (it == children_.end() || it->second->exited) return;
  it->second->userClosed = true;
  const pid_t pid = it->second->pid;
  ::kill(-pid, SIGHUP);
  // A program that does not end on the hang-up is not left holding the serial port.
  QTimer::singleShot(kHangUpGraceMs, timers_.get(), [this, processId, pid] {
    auto found = children_.find(processId);
    if (found == children_.end() || found->second->pid != pid) return;
    Reap(*found->second, false);
    if (!found->second->exited) ::kill(-pid, SIGKILL);
  });
}

void ConsoleLauncher::EndAll(int waitMs) {
  for (auto& [id, child] : children_) {
    if (child->exited) continue;
    child->userClosed = true;
    ::kill(-child->pid, SIGHUP);
  }
  // Waits on the children themselves: they end by SIGHUP within a moment.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    bool running = false;
    for (auto& [id, child] : children_) {
      Reap(*child, false);
      running = running || !child->exited;
    }
    if (!running || std::chrono::steady_clock::now() >= deadline) break;
    struct timespec pause {
      0, 10 * 1000 * 1000
    };
    ::nanosleep(&pause, nullptr);
  }
}

void ConsoleLauncher::Release(DWORD processId) {
  auto it = children_.find(processId);
  if (it == children_.end() || !it->second->exited) return;
  // Nobody judged the run: the window goes as its information file says.
  if (!it->second->judged) EndWindow(processId, QString());
  children_.erase(it);
}

}  // namespace win

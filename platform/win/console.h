// The console window in which a started DOS tool talks to the user, and the launcher that
// starts tools in it.
//
// How this works. Each program gets a pseudo-terminal (80 x 25) and a window of ours showing
// the terminal's screen. Output bytes are drawn as a terminal would: a bare CR returns to the
// start of the line, LF moves down, BS moves left, TAB goes to the next multiple of eight;
// escape sequences are swallowed. Typed keys go to the program as a terminal sends them: text as
// is, Enter as CR, Backspace as DEL, Escape, Ctrl+letter as the control byte, arrows, Home/End,
// Insert/Delete, PgUp/PgDn and F1 to F12 as their usual escape sequences.
//
// When the program ends, its exit code is reported at once and the window stays as it is until
// the caller has judged the run (EndWindow): a run that ended well closes its window, as the
// program information file beside it (<NAME>.PIF, "close_on_exit=yes", the default) allows;
// for a failure the caller gives a last line that says in words what went wrong, and the
// window stays open with it until the user closes it (Enter, Esc or its close button): the
// program's last words (why it gave up) can be read. Closing the window while the program runs hangs the terminal up and
// sends SIGHUP to its process group; a program that is still there some seconds later is
// killed. EndAll does the same for every program when the front end itself must end.
//
// A DOS program (an MZ executable or a .COM file) runs in DOSBox instead (platform/win/dosbox.h):
// DOSBox's own window is the program's screen and no window of ours is shown; DOSBox's own
// lines go to a log in the run's folder, shown in a window of ours only when DOSBox ended
// before the program did. The exit code is the DOS program's, read from its batch file's ladder.
#pragma once

#include <map>
#include <memory>

#include <QByteArray>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QStringList>

#include "platform/win/process.h"

namespace win {

// The screen of a simple terminal: lines of text and a cursor.
class TerminalScreen {
 public:
  void Feed(const QByteArray& bytes);
  QStringList Lines() const { return lines_; }
  QString Text() const { return lines_.join(QLatin1Char('\n')); }
  int CursorRow() const { return row_; }
  int CursorColumn() const { return column_; }

 private:
  void Put(QChar c);
  QStringList lines_{QString()};
  int row_ = 0;
  int column_ = 0;
  int escape_ = 0;  // 0 plain, 1 after ESC, 2 inside a CSI sequence
};

// The bytes a terminal sends for a key (empty when the key sends nothing).
QByteArray TerminalBytesForKey(int qtKey, Qt::KeyboardModifiers modifiers, const QString& text);

class ConsoleWindow : public QPlainTextEdit {
  Q_OBJECT
 public:
  ConsoleWindow(int masterFd, const QString& title);
  ~ConsoleWindow() override;
  const TerminalScreen& Screen() const { return screen_; }
  // The program has ended: shows what output is left and stays as it is (keys go nowhere).
  void ProgramFinished();
  // The program has ended: shows what output is left and closes the window.
  void ProgramEnded();
  // The program has ended: shows what output is left, then `lastLine` and kCloseHint on a
  // line of their own, and stays open until the user closes it (its close button, Enter or
  // Esc; then `dismissed`).
  void HoldOpen(const QString& lastLine);
  bool Held() const { return held_; }
  // The line a held window was given, kCloseHint included (shown broken between words).
  QString HeldLine() const { return heldLine_; }
  // The last `count` lines on the screen, trailing blanks and blank lines left out.
  QStringList OutputTail(int count) const;

 signals:
  // The terminal reported end of output (the program closed it or ended).
  void outputEnded();
  // The user closed the window while the program ran.
  void closedByUser();
  // The window was closed after its program ended (held or not).
  void dismissed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void ReadOutput();
  int masterFd_;
  TerminalScreen screen_;
  void ShowScreen();
  std::unique_ptr<QSocketNotifier> notifier_;
  bool ending_ = false;
  bool held_ = false;
  QString heldLine_;
};

// What a held window's last line ends with.
extern const QString kCloseHint;

// The line a window held by its information file ends with: "PAKDUMP has ended." (or "...
// ended with exit code 131." when nobody judged a run that ended so).
QString EndedLine(const QString& title, DWORD exitCode);

// What a program information file says about closing the window at the end: the file
// <base name>.PIF beside the program (name matched without regard to case), its line
// "close_on_exit=yes|no"; true without one.
bool CloseOnExit(const QString& program);

class ConsoleLauncher : public ProcessLauncher {
 public:
  ConsoleLauncher();
  ~ConsoleLauncher() override;
  DWORD Start(const StartRequest& request) override;
  bool QueryExitCode(DWORD processId, DWORD* exitCode) override;
  bool QueryEndTime(DWORD processId, double* when) override;
  void Release(DWORD processId) override;
  void EndAll(int waitMs) override;
  QStringList OutputTail(DWORD processId, int count) override;
  void EndWindow(DWORD processId, const QString& lastLine) override;
  bool WindowOpen(DWORD processId) override;

 private:
  struct Child;
  void Reap(Child& child, bool wait);
  // The console window of a program just started, shown as the window style asks.
  ConsoleWindow* OpenWindow(const Child& child, int windowStyle);
  void UserClosed(DWORD processId);
  std::map<DWORD, std::unique_ptr<Child>> children_;
  // The context of the launcher's timers: they go with the launcher.
  std::unique_ptr<QObject> timers_ = std::make_unique<QObject>();
};

}  // namespace win

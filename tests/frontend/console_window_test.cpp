// A real program in the console window: its output drawn as on a terminal, typed keys passed
// to it, and the window closing when it ends with its exit code.
#include <csignal>

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QElapsedTimer>

#include "platform/win/console.h"
#include "tests/frontend/gui_world.h"

namespace frontend_gui {
namespace {

// Lets the window work until the condition holds; false after 20 s (a hung program).
bool ProcessEventsUntil(const std::function<bool()>& done) {
  QTimer wake;  // wakes the loop now and then, so that a program's end without output is seen
  wake.start(20);
  QElapsedTimer limit;
  limit.start();
  while (!done()) {
    if (limit.elapsed() > 20000) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// The shell running `script` in the folder.
win::StartRequest ShellRequest(const QTemporaryDir& dir, const char* script) {
  win::StartRequest request;
  request.program = "/bin/sh";
  request.arguments = {"-c", script};
  request.folder = dir.path();
  return request;
}

win::ConsoleWindow* FindConsole() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* console = qobject_cast<win::ConsoleWindow*>(w)) return console;
  }
  return nullptr;
}

TEST(ConsoleWindow, ShowsTheOutputPassesKeysAndClosesWhenTheProgramEnds) {
  QTemporaryDir dir;
  win::ConsoleLauncher launcher;
  win::StartRequest request = ShellRequest(
      dir,
      "printf 'Block 1 of 2\\rBlock 2\\r\\nName? '; read x; printf 'got %s\\r\\n' \"$x\"; exit 0");
  request.windowStyle = win::vbNormalFocus;
  win::DWORD pid = launcher.Start(request);

  QPointer<win::ConsoleWindow> console = FindConsole();
  ASSERT_NE(console, nullptr);
  EXPECT_TRUE(console->isVisible());
  EXPECT_EQ(console->windowTitle(), "SH");
  QString finalText;
  QObject::connect(console, &win::ConsoleWindow::outputEnded,
                   [&] { finalText = console->Screen().Text(); });

  ASSERT_TRUE(ProcessEventsUntil([&] { return console->Screen().Text().contains("Name? "); }));
  EXPECT_EQ(console->Screen().Lines().first(), "Block 2 of 2")
      << "a bare CR returns to the line start";

  for (auto [key, text] :
       {std::pair{Qt::Key_O, "o"}, std::pair{Qt::Key_K, "k"}, std::pair{Qt::Key_Return, "\r"}}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString::fromLatin1(text));
    QApplication::sendEvent(console, &press);
  }
  win::DWORD code = win::STILL_ACTIVE;
  ASSERT_TRUE(ProcessEventsUntil([&] {
    launcher.QueryExitCode(pid, &code);
    return code != win::STILL_ACTIVE;
  }));
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(finalText.contains("got ok")) << finalText.toStdString();
  ASSERT_FALSE(console.isNull());
  EXPECT_TRUE(launcher.WindowOpen(pid)) << "the window waits for the caller's verdict";
  EXPECT_EQ(launcher.OutputTail(pid, 2), QStringList({"Name? ok", "got ok"}));
  launcher.EndWindow(pid, QString());
  EXPECT_FALSE(console->isVisible()) << "the window closes";
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(console.isNull()) << "and goes";
}

TEST(ConsoleWindow, ClosingTheWindowEndsTheProgram) {
  QTemporaryDir dir;
  win::ConsoleLauncher launcher;
  win::StartRequest request = ShellRequest(dir, "printf 'waiting'; read x; exit 0");
  win::DWORD pid = launcher.Start(request);
  QPointer<win::ConsoleWindow> console = FindConsole();
  ASSERT_NE(console, nullptr);
  ASSERT_TRUE(ProcessEventsUntil([&] { return console->Screen().Text().contains("waiting"); }));
  console->close();
  win::DWORD code = win::STILL_ACTIVE;
  ASSERT_TRUE(ProcessEventsUntil([&] {
    launcher.QueryExitCode(pid, &code);
    return code != win::STILL_ACTIVE;
  }));
  EXPECT_EQ(code, 128u + SIGHUP);
  EXPECT_FALSE(console->isVisible()) << "a window the user closed is not brought back";
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(console.isNull());
}

// The exit code once the program has ended; fails after 20 s.
win::DWORD WaitForExitCode(win::ConsoleLauncher& launcher, win::DWORD pid) {
  win::DWORD code = win::STILL_ACTIVE;
  EXPECT_TRUE(ProcessEventsUntil([&] {
    launcher.QueryExitCode(pid, &code);
    return code != win::STILL_ACTIVE;
  }));
  return code;
}

// A program that gives up leaves its explanation on the screen: given a verdict, the window
// stays open with that line under the program's words until the user puts it away, with its
// close button, Enter or Esc; typed keys reach nobody meanwhile.
TEST(ConsoleWindow, AHeldWindowShowsTheVerdictAndClosesWithItsCloseButtonEnterOrEsc) {
  struct Case {
    const char* how;
    int key;  // 0: the close button
  } cases[] = {{"close button", 0}, {"Enter", Qt::Key_Return}, {"Esc", Qt::Key_Escape}};
  for (const Case& c : cases) {
    QTemporaryDir dir;
    win::ConsoleLauncher launcher;
    win::DWORD pid = launcher.Start(ShellRequest(
        dir, "printf 'cannot open /dev/ttyUSB0: Permission denied\\r\\n\\r\\n'; exit 131"));
    QPointer<win::ConsoleWindow> console = FindConsole();
    ASSERT_NE(console, nullptr);
    EXPECT_EQ(WaitForExitCode(launcher, pid), 131u) << "the code comes when the program ends";
    EXPECT_EQ(launcher.OutputTail(pid, 6),
              QStringList({"cannot open /dev/ttyUSB0: Permission denied"}))
        << "blank lines at the end are no words";
    launcher.EndWindow(pid, "PAKDUMP cannot open its serial port.");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(console.isNull());
    EXPECT_TRUE(console->isVisible());
    EXPECT_TRUE(console->Held());
    EXPECT_TRUE(launcher.WindowOpen(pid));
    const QStringList lines = console->Screen().Lines();
    EXPECT_EQ(lines.value(0), "cannot open /dev/ttyUSB0: Permission denied");
    EXPECT_EQ(console->Screen().Text().simplified(),
              "cannot open /dev/ttyUSB0: Permission denied PAKDUMP cannot open its serial port. "
              "Press Enter or Esc to close this window.");
    QKeyEvent other(QEvent::KeyPress, Qt::Key_Y, Qt::NoModifier, "y");
    QApplication::sendEvent(console, &other);
    EXPECT_TRUE(console->isVisible()) << "another key does not close it";
    if (c.key == 0) {
      console->close();
    } else {
      QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier);
      QApplication::sendEvent(console, &press);
    }
    EXPECT_FALSE(launcher.WindowOpen(pid)) << c.how;
    launcher.Release(pid);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(console.isNull()) << c.how;
  }
}

// Whether a run that ends well closes its window is the program information file's say.
TEST(ConsoleWindow, ARunThatEndsWellClosesItsWindowAsTheInformationFileSays) {
  struct Case {
    const char* pif;  // nullptr: none
    bool closes;
  } cases[] = {{nullptr, true}, {"close_on_exit=yes\n", true}, {"[x]\nclose_on_exit=no\n", false}};
  for (const Case& c : cases) {
    QTemporaryDir dir;
    const QString tool = dir.path() + "/tool";
    WriteBytes(tool, "#!/bin/sh\nprintf 'done'\nexit 0\n");
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (c.pif != nullptr) WriteBytes(dir.path() + "/TOOL.PIF", c.pif);
    EXPECT_EQ(win::CloseOnExit(tool), c.closes) << (c.pif ? c.pif : "none");
    win::ConsoleLauncher launcher;
    win::StartRequest request;
    request.program = tool;
    request.folder = dir.path();
    win::DWORD pid = launcher.Start(request);
    QPointer<win::ConsoleWindow> console = FindConsole();
    ASSERT_NE(console, nullptr);
    EXPECT_EQ(WaitForExitCode(launcher, pid), 0u);
    launcher.EndWindow(pid, QString());
    if (c.closes) {
      EXPECT_FALSE(console->isVisible());
    } else {
      EXPECT_TRUE(console->isVisible());
      EXPECT_EQ(console->Screen().Lines().value(console->Screen().CursorRow()),
                "TOOL has ended. Press Enter or Esc to close this window.");
      console->close();
    }
    launcher.Release(pid);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(console.isNull());
  }
}

// The whole terminal, 80 columns by 25 rows, is inside the window: no horizontal scrolling is
// needed for a full line, and a scroll bar that shows lies wholly inside the window.
TEST(ConsoleWindow, EightyColumnsAndBothScrollBarsFitTheWindow) {
  QTemporaryDir dir;
  win::ConsoleLauncher launcher;
  win::DWORD pid = launcher.Start(ShellRequest(dir,
                                               "i=0; while [ $i -lt 40 ]; do printf '%080d\\r\\n' "
                                               "$i; i=$((i+1)); done; printf 'end'; read x"));
  QPointer<win::ConsoleWindow> console = FindConsole();
  ASSERT_NE(console, nullptr);
  ASSERT_TRUE(ProcessEventsUntil([&] { return console->Screen().Text().endsWith("end"); }));
  QApplication::processEvents();
  EXPECT_EQ(console->horizontalScrollBar()->maximum(), 0) << "an 80-column line fits";
  for (QScrollBar* bar : {console->horizontalScrollBar(), console->verticalScrollBar()}) {
    if (!bar->isVisible()) continue;
    const QRect inWindow(bar->mapTo(console.data(), QPoint(0, 0)), bar->size());
    EXPECT_TRUE(console->rect().contains(inWindow)) << "scroll bar cut off";
  }
  const int rows = console->viewport()->height() / console->fontMetrics().lineSpacing();
  EXPECT_GE(rows, 25);
  console->close();
  WaitForExitCode(launcher, pid);
}

// When the front end must end it asks its programs to end first and waits for them, so that
// none is left holding the serial port; the real signals take that path too.
TEST(ConsoleWindow, EndAllEndsTheRunningProgramsAndWaitsForThem) {
  QTemporaryDir dir;
  win::ConsoleLauncher launcher;
  win::DWORD pid = launcher.Start(ShellRequest(dir, "printf 'waiting'; read x; exit 0"));
  QPointer<win::ConsoleWindow> console = FindConsole();
  ASSERT_NE(console, nullptr);
  ASSERT_TRUE(ProcessEventsUntil([&] { return console->Screen().Text().contains("waiting"); }));
  launcher.EndAll(20000);
  double ended = 0;
  EXPECT_TRUE(launcher.QueryEndTime(pid, &ended)) << "ended before EndAll returned";
  win::DWORD code = 0;
  ASSERT_TRUE(launcher.QueryExitCode(pid, &code));
  EXPECT_EQ(code, 128u + SIGHUP);
  EXPECT_FALSE(console->Held());
}

class HostSignal : public ::testing::TestWithParam<int> {};

TEST_P(HostSignal, EndsTheProgramFirstAndThenTheFrontEnd) {
  QTemporaryDir dir;
  win::ConsoleLauncher launcher;
  win::SetProcessLauncher(&launcher);
  int finishedBy = 0;
  bool programEndedFirst = false;
  win::DWORD pid = 0;
  win::EndProgramsOnHostSignals(20000, [&](int signal) {
    double ended = 0;
    programEndedFirst = launcher.QueryEndTime(pid, &ended);
    finishedBy = signal;
  });
  pid = launcher.Start(ShellRequest(dir, "printf 'waiting'; read x; exit 0"));
  QPointer<win::ConsoleWindow> console = FindConsole();
  ASSERT_NE(console, nullptr);
  ASSERT_TRUE(ProcessEventsUntil([&] { return console->Screen().Text().contains("waiting"); }));
  ::raise(GetParam());
  EXPECT_TRUE(ProcessEventsUntil([&] { return finishedBy != 0; }));
  win::SetProcessLauncher(nullptr);
  EXPECT_EQ(finishedBy, GetParam());
  EXPECT_TRUE(programEndedFirst);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, HostSignal, ::testing::Values(SIGTERM, SIGHUP, SIGINT), [](const auto& p) {
      return std::string(p.param == SIGTERM ? "SIGTERM" : p.param == SIGHUP ? "SIGHUP" : "SIGINT");
    });

TEST(ConsoleEndedLine, SaysHowTheProgramEnded) {
  EXPECT_EQ(win::EndedLine("PAKDUMP", 0), "PAKDUMP has ended.");
  EXPECT_EQ(win::EndedLine("PAKDUMP", 129), "PAKDUMP ended with exit code 129.");
  EXPECT_EQ(win::EndedLine("PAKBURN", 40), "PAKBURN ended with exit code 40.");
}

}  // namespace
}  // namespace frontend_gui

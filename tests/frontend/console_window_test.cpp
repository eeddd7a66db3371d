// A real program in the console window: its output drawn as on a terminal, typed keys passed
// to it, and the window closing when it ends with its exit code.
#include <csignal>

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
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
  win::StartRequest request = ShellRequest(dir, "printf 'Block 1 of 2\\rBlock 2\\r\\nName? '; read x; printf 'got %s\\r\\n' \"$x\"; exit 3");
  request.windowStyle = win::vbNormalFocus;
  win::DWORD pid = launcher.Start(request);

  QPointer<win::ConsoleWindow> console = FindConsole();
  ASSERT_NE(console, nullptr);
  EXPECT_TRUE(console->isVisible());
  EXPECT_EQ(console->windowTitle(), "SH");
  QString finalText;
  QObject::connect(console, &win::ConsoleWindow::outputEnded, [&] { finalText = console->Screen().Text(); });

  ASSERT_TRUE(ProcessEventsUntil([&] { return console->Screen().Text().contains("Name? "); }));
  EXPECT_EQ(console->Screen().Lines().first(), "Block 2 of 2") << "a bare CR returns to the line start";

  for (auto [key, text] : {std::pair{Qt::Key_O, "o"}, std::pair{Qt::Key_K, "k"}, std::pair{Qt::Key_Return, "\r"}}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString::fromLatin1(text));
    QApplication::sendEvent(console, &press);
  }
  win::DWORD code = win::STILL_ACTIVE;
  ASSERT_TRUE(ProcessEventsUntil([&] {
    launcher.QueryExitCode(pid, &code);
    return code != win::STILL_ACTIVE;
  }));
  EXPECT_EQ(code, 3u);
  EXPECT_TRUE(finalText.contains("got ok")) << finalText.toStdString();
  ASSERT_FALSE(console.isNull());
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
}

}  // namespace
}  // namespace frontend_gui

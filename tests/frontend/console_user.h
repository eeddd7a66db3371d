// The user in front of a tool's console window, for tests that run real tools: reads the last
// line of a window that stayed open after its tool ended, and closes it, as a user does after
// reading why the tool gave up. Looks at the windows from the event loop, so it acts while a
// workflow waits in RunAndWait.
#pragma once

#include <QApplication>
#include <QStringList>
#include <QTimer>

#include "platform/win/console.h"

namespace frontend_test {

class ConsoleReader {
 public:
  ConsoleReader() {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
    timer_.start(20);
  }
  virtual ~ConsoleReader() = default;
  // The last line of every window that was held open, in the order they were closed.
  const QStringList& LastLines() const { return lastLines_; }

 protected:
  // Called for each console window on every look, before a held one is closed.
  virtual void Answer(win::ConsoleWindow& /*console*/) {}

 private:
  void Look() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* console = qobject_cast<win::ConsoleWindow*>(widget);
      if (console == nullptr || !console->isVisible()) continue;
      Answer(*console);
      if (console->Held()) {
        lastLines_ << console->HeldLine();
        console->close();
      }
    }
  }
  QTimer timer_;
  QStringList lastLines_;
};

}  // namespace frontend_test

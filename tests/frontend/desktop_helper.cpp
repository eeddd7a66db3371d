// Packvault's window on a real X server, driven for the desktop tests: names the image in the
// save dialog and clicks "Start backup..." as the user would, then tells the test on stdout
// what it needs to act as the user at the keyboard, one line each:
//   console             PAKDUMP's console window waits for the pack to be placed
//   transfer            the pack is coming in (the key was taken)
//   question N          the Nth Y/N question is on the console's screen
//   held LINE           a console window was held open with LINE (a failed run); the helper
//                       closes it, as a user who has read it, so that the backup comes back
//   unlocked busy=B tabs=T minimized=M message=FIRST
//                       the backup has come back: the window's state and the first line of
//                       the last message box
// and then the whole of that message box ("title T", one "text L" for each of its lines,
// "boxes N" for how many were shown), the first entry of the recent list ("recent PATH"), the
// console windows still on the screen ("consoles N", then "window TITLE" each) and "end".
// Message boxes are answered by script so that nothing waits for a person.
//
// Arguments: the program folder and the folder for the image, then optionally --pack-name NAME
// (the image's name as typed in the save dialog, default "Desktop pack"; Qt takes --name for
// itself) and --stay (quit only when stdin ends, so that the test can look at the desktop while
// the window is there).
#include <QApplication>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <map>

#include "frontend/frmMain.h"
#include "platform/win/console.h"
#include "platform/win/scripted.h"

namespace {

void Say(const QString& line) {
  std::printf("%s\n", line.toLocal8Bit().constData());
  std::fflush(stdout);
}

// What the helper has told about one console window so far.
struct Told {
  bool console = false;
  bool transfer = false;
  int questions = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = QApplication::arguments();
  if (args.size() < 3) {
    std::fprintf(
        stderr,
        "usage: desktop_helper <program folder> <image folder> [--pack-name NAME] [--stay]\n");
    return 2;
  }
  QString name = QStringLiteral("Desktop pack");
  bool stay = false;
  for (int i = 3; i < args.size(); ++i) {
    if (args.at(i) == QStringLiteral("--pack-name") && i + 1 < args.size()) {
      name = args.at(++i);
    } else if (args.at(i) == QStringLiteral("--stay")) {
      stay = true;
    } else {
      std::fprintf(stderr, "desktop_helper: unknown argument %s\n", qPrintable(args.at(i)));
      return 2;
    }
  }

  win::ScriptedDialogs dialogs;
  frontend::frmMainOptions options;
  options.programFolder = args.at(1);
  options.documentsFolder = args.at(2);
  options.dialogs = &dialogs;
  frontend::frmMain window(options);
  window.show();
  window.SelectTab(frontend::kBackupTab);
  // The image folder and name are chosen as the user does it, in the save dialog.
  dialogs.AnswerFileDialog(args.at(2) + QLatin1Char('/') + name + QStringLiteral(".tpk"));
  window.findChild<QPushButton*>(QStringLiteral("pbBackupFile"))->click();

  // Each console window is told about once per step; the screen is read from the event loop,
  // which the backup keeps running while PAKDUMP runs.
  std::map<const QWidget*, Told> told;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* console = qobject_cast<win::ConsoleWindow*>(widget);
      if (console == nullptr || !console->isVisible()) continue;
      Told& state = told[console];
      const QString text = console->Screen().Text();
      if (!state.console && text.contains(QStringLiteral("press a key on the PC"))) {
        state.console = true;
        Say(QStringLiteral("console"));
      }
      if (state.console && !state.transfer &&
          text.contains(QStringLiteral("Loading pack data block"))) {
        state.transfer = true;
        Say(QStringLiteral("transfer"));
      }
      for (int shown = static_cast<int>(text.count(QStringLiteral("(Y/N)")));
           state.questions < shown;) {
        Say(QStringLiteral("question %1").arg(++state.questions));
      }
      if (console->Held()) {
        Say(QStringLiteral("held ") + console->HeldLine());
        console->close();
      }
    }
  });
  look.start(20);

  QTimer::singleShot(0, [&] {
    window.findChild<QPushButton*>(QStringLiteral("pbStartBackup"))->click();
    // The click returns when the backup has ended.
    const auto& shown = dialogs.MessageBoxes();
    const QString message = shown.empty() ? QString() : shown.back().prompt;
    const QWidget* tabs = window.findChild<QWidget*>(QStringLiteral("SSTab1"));
    Say(QStringLiteral("unlocked busy=%1 tabs=%2 minimized=%3 message=%4")
            .arg(window.Shell().launchBusy ? 1 : 0)
            .arg(tabs != nullptr && tabs->isEnabled() ? 1 : 0)
            .arg(window.isMinimized() ? 1 : 0)
            .arg(message.section(QLatin1Char('\n'), 0, 0)));
    Say(QStringLiteral("title ") + (shown.empty() ? QString() : shown.back().title));
    for (const QString& line : message.split(QLatin1Char('\n')))
      Say(QStringLiteral("text ") + line);
    Say(QStringLiteral("boxes %1").arg(shown.size()));
    Say(QStringLiteral("recent ") + window.MRU().value(0));
    // What the X server has been asked to show by now: closed windows are unmapped there too.
    QApplication::processEvents();
    QGuiApplication::sync();
    QStringList open;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (qobject_cast<win::ConsoleWindow*>(widget) != nullptr && widget->isVisible())
        open << widget->windowTitle();
    }
    Say(QStringLiteral("consoles %1").arg(open.size()));
    for (const QString& title : open) Say(QStringLiteral("window ") + title);
    Say(QStringLiteral("end"));
    if (!stay) QApplication::quit();
  });

  // With --stay the window stays until the test ends stdin.
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  input.setEnabled(stay);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[256];
    if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
      input.setEnabled(false);
      QApplication::quit();
    }
  });
  return app.exec();
}

// Packvault's window on a real X server, driven for the desktop test: starts a backup as the
// user would, tells the test on stdout when PAKDUMP's console window waits for the pack
// ("console"), and when the backup has come back with the window usable again ("unlocked",
// with the window's state and the message shown). Message boxes are answered by script so that
// nothing waits for a person. Arguments: the program folder and the folder for the image.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

#include "frontend/frmMain.h"
#include "platform/win/console.h"
#include "platform/win/scripted.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = QApplication::arguments();
  if (args.size() < 3) {
    std::fprintf(stderr, "usage: desktop_helper <program folder> <image folder>\n");
    return 2;
  }
  win::ScriptedDialogs dialogs;
  frontend::frmMainOptions options;
  options.programFolder = args.at(1);
  options.documentsFolder = args.at(2);
  options.dialogs = &dialogs;
  frontend::frmMain window(options);
  window.show();
  window.SelectTab(frontend::kBackupTab);
  // The image folder is chosen as the user does it, in the save dialog.
  dialogs.AnswerFileDialog(args.at(2) + QStringLiteral("/Desktop pack.tpk"));
  window.findChild<QPushButton*>(QStringLiteral("pbBackupFile"))->click();

  bool told = false;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    if (told) return;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* console = qobject_cast<win::ConsoleWindow*>(widget);
      if (console != nullptr && console->isVisible() &&
          console->Screen().Text().contains(QStringLiteral("press a key on the PC"))) {
        told = true;
        std::printf("console\n");
        std::fflush(stdout);
      }
    }
  });
  look.start(20);

  QTimer::singleShot(0, [&] {
    window.findChild<QPushButton*>(QStringLiteral("pbStartBackup"))->click();
    // The click returns when the backup has ended.
    const auto& shown = dialogs.MessageBoxes();
    const QWidget* tabs = window.findChild<QWidget*>(QStringLiteral("SSTab1"));
    std::printf("unlocked busy=%d tabs=%d minimized=%d message=%s\n",
                window.Shell().launchBusy ? 1 : 0, tabs != nullptr && tabs->isEnabled() ? 1 : 0,
                window.isMinimized() ? 1 : 0, shown.empty() ? "" : qPrintable(shown.back().prompt.section(QLatin1Char('\n'), 0, 0)));
    std::fflush(stdout);
    QApplication::quit();
  });
  return app.exec();
}

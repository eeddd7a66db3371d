// Packvault: sets the application up and shows the main window.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <cstdio>

#include "frontend/frmMain.h"
#include "platform/win/process.h"
#include "platform/win/runtime.h"

namespace {

// The tools and their companion files lie beside the front end. Started from the build's bin
// folder the program folder is the packvault folder beside it; installed, it is
// lib/packvault under the prefix.
QString ProgramFolder() {
  const QString own = win::AppPath();
  const QStringList candidates = {own, QDir::cleanPath(own + QStringLiteral("/../packvault")),
                                  QDir::cleanPath(own + QStringLiteral("/../lib/packvault"))};
  for (const QString& folder : candidates)
    if (QFileInfo::exists(folder + QStringLiteral("/PAKDUMP.EXE"))) return folder;
  for (const QString& folder : candidates.mid(1))
    if (QFileInfo(folder).isDir()) return folder;
  return own;
}

// "--screenshots <folder>": renders every tab and panel of the real window to PNG files and
// ends, for the documentation. The window is never closed, so no settings are written.
int RenderScreenshots(frontend::frmMain& window, const QString& folder) {
  QDir().mkpath(folder);
  window.show();
  const auto save = [&](const char* name) {
    QApplication::processEvents();
    const QString path = folder + '/' + QString::fromLatin1(name) + QStringLiteral(".png");
    if (!window.grab().save(path)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
  };
  const auto click = [&](const char* name) {
    if (QObject* control = window.findChild<QObject*>(QString::fromLatin1(name)))
      QMetaObject::invokeMethod(control, "clicked");
  };
  bool ok = true;
  const std::pair<int, const char*> tabs[] = {{frontend::kRestoreTab, "restore"},
                                              {frontend::kBackupTab, "backup"},
                                              {frontend::kSetupTab, "setup"},
                                              {frontend::kAboutTab, "about"}};
  for (const auto& [tab, name] : tabs) {
    window.SelectTab(tab);
    ok = save(name) && ok;
  }
  window.SelectTab(frontend::kRestoreTab);
  click("hotRestoreHelp");
  ok = save("restore-help") && ok;
  window.SelectTab(frontend::kSetupTab);
  click("hotPortHelp");
  ok = save("port-help") && ok;

  window.SelectTab(frontend::kRestoreTab);
  if (auto* info = window.findChild<QGroupBox*>(QStringLiteral("fraFileInfo"))) {
    if (auto* text = info->findChild<QPlainTextEdit*>(QStringLiteral("tbFileInfo")))
      text->setPlainText(QStringLiteral("Games pack, backed up before the trip.\n\n"
                                        "Holds the card games and the diary."));
    // Where the window shows it: 720 twips from the top.
    const double dpi = QGuiApplication::primaryScreen()->logicalDotsPerInch();
    info->move(info->x(), qRound(720 / 15.0 * dpi / 96.0));
    info->show();
    info->raise();
    ok = save("file-info") && ok;
    info->hide();
  }
  window.SelectTab(frontend::kBackupTab);
  window.ShowAtWork(QStringLiteral("Packvault has launched PAKDUMP."));
  ok = save("at-work") && ok;
  window.HideAtWork();
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Vaultware"));
  QApplication::setApplicationName(QStringLiteral("Packvault"));
  QApplication::setApplicationVersion(
      QStringLiteral("%1.%2").arg(PV_VERSION_MAJOR).arg(PV_VERSION_MINOR));

  frontend::frmMainOptions options;
  options.programFolder = ProgramFolder();
  frontend::frmMain window(options);
  const QStringList arguments = QApplication::arguments();
  const qsizetype shots = arguments.indexOf(QStringLiteral("--screenshots"));
  if (shots > 0 && shots + 1 < arguments.size())
    return RenderScreenshots(window, arguments.at(shots + 1));
  // Ended by the desktop or a hang-up, Packvault first ends the tool it runs, so that no tool
  // is left behind holding the serial port.
  win::EndProgramsOnHostSignals(2000);
  window.show();
  return app.exec();
}

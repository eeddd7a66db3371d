// Packvault: sets the application up and shows the main window.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QScreen>
#include <QTemporaryDir>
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

// A pack image for the contents picture: two procedure blocks and a deleted one, a block of
// another kind, and a data file with live and deleted records.
bool WriteSampleImage(const QString& path) {
  QByteArray pack(10, '\0');
  const auto record = [&](int type, const QByteArray& payload) {
    pack += char(payload.size());
    pack += char(type);
    pack += payload;
  };
  const auto header = [&](int type, const char* name, int last) {
    QByteArray field = QByteArray(name).leftJustified(8, ' ');
    field += char(last);
    record(type, field);
  };
  const auto block = [&](int type, const char* name, const QByteArray& body) {
    header(type, name, 0);
    QByteArray count;
    count += char(body.size() >> 8);
    count += char(body.size() & 0xFF);
    record(0x80, count);
    pack += body;
  };
  const QByteArray source("PROC:\0", 6);
  const QByteArray procedure = QByteArray("\0\x02\xAA\xBB\0\x06", 6) + source;
  block(0x83, "CARDS", procedure);
  block(0x83, "DIARY", procedure);
  block(0x03, "OLDGAME", procedure);
  block(0x82, "TABLE", QByteArray(40, '\x07'));
  header(0x81, "MAIN", 0x90);
  for (const char* entry : {"Ann", "Bob", "Cy"}) record(0x90, entry);
  record(0x10, "Dot");
  record(0xFF, {});
  QByteArray file("TPK");
  file += char(pack.size() >> 16);
  file += char(pack.size() >> 8);
  file += char(pack.size());
  file += pack + QByteArray("\xFF\xFF", 2);
  QFile out(path);
  return out.open(QIODevice::WriteOnly) && out.write(file) == file.size();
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
  for (int tab = 0; tab < int(frontend::frmMain::TabPages().size()); ++tab) {
    window.SelectTab(tab);
    ok = save(frontend::frmMain::TabPages()[tab].picture) && ok;
  }
  window.SelectTab(frontend::kRestoreTab);
  click("hotRestoreHelp");
  ok = save("restore-help") && ok;
  window.SelectTab(frontend::kSetupTab);
  click("hotPortHelp");
  ok = save("port-help") && ok;

  window.SelectTab(frontend::kRestoreTab);
  window.ShowFileInfo(
      QStringLiteral("Games pack, backed up before the trip.\n\n"
                     "Holds the card games and the diary."));
  ok = save("file-info") && ok;
  if (auto* info = window.findChild<QWidget*>(QStringLiteral("fraFileInfo"))) info->hide();

  // The contents panel on a small image of its own, read by the real tpkinfo.
  QTemporaryDir images;
  const QString image = images.path() + QStringLiteral("/Games.tpk");
  if (!images.isValid() || !WriteSampleImage(image)) {
    std::fprintf(stderr, "cannot write the sample image %s\n", qPrintable(image));
    ok = false;
  } else {
    window.SelectTab(frontend::kRestoreTab);
    window.ShowContents(image);
    ok = save("contents") && ok;
    window.SelectTab(frontend::kAboutTab);  // a tab change closes the panel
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

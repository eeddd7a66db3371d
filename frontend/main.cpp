// Packvault: sets the application up and shows the main window.
#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include "frontend/frmMain.h"
#include "platform/win/runtime.h"

namespace {

// The tools and their companion files lie beside the front end. Started from the build's
// bin folder, the program folder is the packvault folder beside it.
QString ProgramFolder() {
  const QString own = win::AppPath();
  if (QFileInfo::exists(own + QStringLiteral("/PAKDUMP.EXE"))) return own;
  const QString sibling = QDir::cleanPath(own + QStringLiteral("/../packvault"));
  if (QFileInfo::exists(sibling + QStringLiteral("/PAKDUMP.EXE"))) return sibling;
  return own;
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
  window.show();
  return app.exec();
}

// The run time's time of day: Now counts days from 30 December 1899 with the time as the
// fraction, Timer the seconds since midnight; a manual clock moves only when told.
#include <cmath>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "platform/win/runtime.h"
#include "platform/win/scripted.h"
#include "tests/platform_win/private_world.h"

namespace platform_win_test {
namespace {

TEST(TimeOfDay, NowAndTimerOfTheHostClockAgree) {
  double now = win::Now();
  double timer = win::Timer();
  double day = std::floor(now);
  EXPECT_EQ(static_cast<qint64>(day), QDate(1899, 12, 30).daysTo(QDate::currentDate()));
  double secondsFromNow = (now - day) * 86400.0;
  // Both were read within moments of each other; a midnight in between wraps Timer.
  double difference = std::fabs(secondsFromNow - timer);
  if (difference > 43200.0) difference = 86400.0 - difference;
  EXPECT_LT(difference, 2.0) << secondsFromNow << " " << timer;
  EXPECT_GE(timer, 0.0);
  EXPECT_LT(timer, 86400.0);
}

TEST(TimeOfDay, AManualClockMovesOnlyWhenTold) {
  win::ManualClock clock(46000.5);
  win::ScopedClock scoped(clock);
  EXPECT_DOUBLE_EQ(win::Timer(), 43200.0);
  win::WaitForMessages(25);
  win::Sleep(25);
  EXPECT_EQ(clock.Waits(), 2);
  EXPECT_NEAR((win::Now() - 46000.5) * 86400.0, 0.05, 1e-6);
  clock.AdvanceSeconds(60);
  EXPECT_NEAR(win::Timer(), 43260.05, 1e-6);
}

// The documents folder: the desktop's answer when it names a folder that exists, else HOME.
TEST(DocumentsFolder, IsTheDesktopsDocumentsFolderElseHome) {
  if (QStandardPaths::findExecutable(QStringLiteral("xdg-user-dir")).isEmpty())
    GTEST_SKIP() << "xdg-user-dir is not installed";
  QTemporaryDir home;
  const QByteArray oldHome = qgetenv("HOME");
  qputenv("HOME", QFile::encodeName(home.path()));
  const QString dirs = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/user-dirs.dirs");
  struct Case {
    const char* what;
    const char* line;  // user-dirs.dirs; nullptr: none
    bool makeFolder;
    QString expected;
  } cases[] = {
      {"set up and present", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", true,
       home.path() + "/Dokumente"},
      {"set up but missing", "XDG_DOCUMENTS_DIR=\"$HOME/Gone\"\n", false, home.path()},
      {"not set up", nullptr, false, home.path()},
  };
  for (const Case& c : cases) {
    QFile::remove(dirs);
    if (c.line != nullptr) WriteBytes(dirs, c.line);
    if (c.makeFolder) QDir().mkpath(c.expected);
    EXPECT_EQ(win::DocumentsFolder(), c.expected) << c.what;
  }
  QFile::remove(dirs);
  qputenv("HOME", oldHome);
}

}  // namespace
}  // namespace platform_win_test

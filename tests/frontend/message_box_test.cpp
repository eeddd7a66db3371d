// The real message boxes on the offscreen platform: a long name without blanks wraps inside the
// box instead of being clipped, and the text the user reads is the text the workflow gave.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include "platform/win/dialogs.h"
#include "tests/frontend/gui_world.h"

namespace frontend_gui {
namespace {

constexpr QChar kBreak(0x200B);

TEST(MessageBoxText, BreaksAfterSeparatorsAndInLongRunsOnly) {
  struct Case {
    const char* text;
    int breaks;
  } cases[] = {
      {"Received 12 bytes in", 0},
      {"/home/u/My pack.tpk", 3},                         // after each '/'
      {"C:\\Packs\\Games.tpk", 2},                        // after each '\'
      {"0123456789012345678901234567890123456789", 0},    // 40: may stand
      {"01234567890123456789012345678901234567890", 1},   // 41: one break
      {"0123456789012345678901234567890123456789 x", 0},  // the blank breaks
  };
  for (const Case& c : cases) {
    const QString shown = win::WrappableText(QString::fromLatin1(c.text));
    EXPECT_EQ(shown.count(kBreak), c.breaks) << c.text;
    QString plain = shown;
    plain.remove(kBreak);
    EXPECT_EQ(plain, QString::fromLatin1(c.text)) << "nothing else changes";
  }
  const QString run(200, QLatin1Char('x'));
  for (const QString& part : win::WrappableText(run).split(kBreak)) EXPECT_LE(part.size(), 40);
}

// Shows a box through the real dialogs and measures it while it is up.
struct Shown {
  QString text;
  bool wraps = false;
  int labelWidth = 0;
  int boxWidth = 0;
  int textHeight = 0;  // what the label needs for its text at its width
  int labelHeight = 0;
  int narrowest = 0;  // the width the label needs at least: its longest unbreakable piece
};

Shown ShowAndMeasure(const QString& prompt) {
  Shown shown;
  QTimer::singleShot(0, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (box == nullptr || !box->isVisible()) continue;
      auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
      if (label != nullptr) {
        shown.text = label->text();
        shown.wraps = label->wordWrap();
        shown.labelWidth = label->width();
        shown.labelHeight = label->height();
        shown.textHeight = label->heightForWidth(label->width());
        shown.narrowest = label->minimumSizeHint().width();
      }
      shown.boxWidth = box->width();
      box->accept();
    }
  });
  win::QtDialogs dialogs;
  dialogs.MsgBox(prompt, win::vbOKOnly | win::vbCritical, QStringLiteral("Packvault error"));
  return shown;
}

TEST(MessageBox, ALongNameWithoutBlanksWrapsInsideTheBox) {
  const QString name = QStringLiteral("/home/user/Documents/") + QString(120, QLatin1Char('P')) +
                       QStringLiteral(".tpk");
  const QString prompt = QStringLiteral("Illegal file name:\n") + name;
  const Shown shown = ShowAndMeasure(prompt);
  ASSERT_FALSE(shown.text.isEmpty()) << "the box was shown";
  QString plain = shown.text;
  plain.remove(kBreak);
  EXPECT_EQ(plain, prompt);
  EXPECT_TRUE(shown.wraps);
  const int screenWidth = QGuiApplication::primaryScreen()->availableGeometry().width();
  EXPECT_LE(shown.boxWidth, screenWidth);
  const int oneLine = QFontMetrics(QApplication::font()).horizontalAdvance(name);
  EXPECT_LT(shown.labelWidth, oneLine) << "the name is broken into lines";
  EXPECT_LE(shown.narrowest, shown.labelWidth) << "no piece is wider than the label (clipped)";
  EXPECT_GE(shown.labelHeight, shown.textHeight) << "and every line is inside the label";
}

}  // namespace
}  // namespace frontend_gui

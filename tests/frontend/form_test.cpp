// The window's form as a table (frontend/form.h): rows that fit together (names, parents,
// places, tab order, access keys), the caption helpers, and the Qt window that is built from
// the table alone: a widget of each row's name, where the row puts it, saying what it says,
// reached with Tab in the row's order and pressed with Alt and its access key.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QTabBar>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "frontend/Registry.h"
#include "frontend/form.h"
#include "frontend/frmMain.h"
#include "tests/frontend/workflow_fixture.h"

namespace frontend_test {
namespace {

namespace form = frontend::form;
using form::Kind;

bool HoldsControls(Kind kind) {
  return kind == Kind::Panel || kind == Kind::FramedPanel || kind == Kind::ScrollPanel;
}

bool TakesFocus(Kind kind) {
  return kind == Kind::Link || kind == Kind::Button || kind == Kind::OptionButton ||
         kind == Kind::ComboBox || kind == Kind::EditBox || kind == Kind::TextBox ||
         kind == Kind::ScrollPanel;
}

std::string Parent(const form::Control& row) { return row.parent ? row.parent : ""; }

// The panel on the window that a window control lies in, or its page's name: the controls
// whose access keys must differ.
std::string KeyScope(const form::Control& row) {
  if (row.page != form::kOnWindow) return "page " + std::to_string(row.page);
  const form::Control* top = &row;
  while (top->parent != nullptr) top = form::Find(top->parent);
  return top->name;
}

TEST(FormTable, CaptionsKeysAndNames) {
  EXPECT_EQ(form::Plain("&Help"), "Help");
  EXPECT_EQ(form::AccessKey("&Help"), 'H');
  EXPECT_EQ(form::Plain("S&tart backup..."), "Start backup...");
  EXPECT_EQ(form::AccessKey("S&tart backup..."), 'T');
  EXPECT_EQ(form::Plain("A && B"), "A & B");
  EXPECT_EQ(form::AccessKey("A && B"), 0);
  EXPECT_EQ(form::AccessKey("Fish && &chips"), 'C');
  EXPECT_EQ(form::Plain(""), "");
  EXPECT_EQ(form::AccessKey(""), 0);
  EXPECT_EQ(form::AccessKey("COM&1"), '1');

  // Full names: a control array's rows by name and index, the others by name.
  const form::Control* version = form::Find("lblProgVersion2");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->page, frontend::kSetupTab);
  EXPECT_EQ(form::Name(*version), "lblProgVersion2");
  ASSERT_NE(form::Find("obPort2"), nullptr);
  EXPECT_EQ(form::Plain(form::Find("obPort2")->caption), "COM2");
  EXPECT_EQ(form::Find("obPort"), nullptr);
  EXPECT_EQ(form::Find("obPort3"), nullptr);
  ASSERT_NE(form::Find("pbStartBackup"), nullptr);
  EXPECT_EQ(form::Find("pbStartBackup")->page, frontend::kBackupTab);
  EXPECT_EQ(form::Find("nothing"), nullptr);

  ASSERT_EQ(form::Tabs().size(), 4u);
  EXPECT_EQ(form::Plain(form::Tabs()[frontend::kRestoreTab].caption), "Restore");
  EXPECT_EQ(form::Plain(form::Tabs()[frontend::kAboutTab].caption), "About");
}

// Every row fits: one name each, its parent a panel before it on the same page, inside its
// page, panel or the window, the tab order and the access keys of each page and panel apart.
TEST(FormTable, RowsFitTogether) {
  const form::Window& window = form::MainWindow();
  std::set<std::string> names;
  std::map<std::string, const form::Control*> seen;  // the rows before, by full name
  std::map<std::pair<int, std::string>, std::set<int>> tabIndexes;
  std::map<std::string, std::set<char>> keys;
  std::map<std::string, int> contents;  // of each scroll panel
  for (const form::Tab& tab : form::Tabs()) {
    const char key = form::AccessKey(tab.caption);
    ASSERT_NE(key, 0) << tab.caption;
    for (int page = 0; page < int(form::Tabs().size()); ++page)
      EXPECT_TRUE(keys["page " + std::to_string(page)].insert(key).second) << tab.caption;
  }

  for (const form::Control& row : form::Controls()) {
    const std::string name = form::Name(row);
    SCOPED_TRACE(name);
    ASSERT_NE(row.name, nullptr);
    ASSERT_NE(row.caption, nullptr);
    EXPECT_TRUE(names.insert(name).second) << "a second row of that name";
    EXPECT_TRUE(row.page == form::kOnWindow || (row.page >= 0 && row.page < 4));
    EXPECT_GT(row.width, 0);
    EXPECT_GT(row.height, 0);

    // The place it lies in.
    int left = 0, top = 0, right = window.clientWidth, bottom = window.clientHeight;
    if (row.parent != nullptr) {
      ASSERT_TRUE(seen.count(row.parent)) << "its parent " << row.parent << " comes before it";
      const form::Control& panel = *seen[row.parent];
      EXPECT_TRUE(HoldsControls(panel.kind)) << row.parent << " is no panel";
      EXPECT_EQ(row.page, panel.page) << "a panel's control takes the panel's page";
      right = panel.width;
      bottom = panel.height;
      if (panel.kind == Kind::ScrollPanel) {
        // Its content: one panel, as wide as the scroll panel without its scroll bar, as tall
        // as the content needs.
        EXPECT_EQ(row.kind, Kind::Panel);
        EXPECT_EQ(++contents[row.parent], 1) << "one content panel";
        EXPECT_LT(row.width, panel.width);
        bottom = row.top + row.height;
      }
    } else if (row.page != form::kOnWindow) {
      left = window.pageLeft;
      right = window.tabWidth;
      bottom = window.tabHeight;
    }
    EXPECT_GE(row.left, left);
    EXPECT_GE(row.top, top);
    EXPECT_LE(row.left + row.width, right);
    EXPECT_LE(row.top + row.height, bottom);

    // Tab stops and access keys.
    if (row.tabIndex >= 0) {
      EXPECT_TRUE(TakesFocus(row.kind)) << "a tab stop that takes no focus";
      const std::pair<int, std::string> where(row.page, Parent(row));
      EXPECT_TRUE(tabIndexes[where].insert(row.tabIndex).second)
          << "tab index " << row.tabIndex << " twice";
    } else {
      EXPECT_FALSE(TakesFocus(row.kind)) << "a control the Tab key does not reach";
    }
    const char key = form::AccessKey(row.caption);
    if (row.kind == Kind::Button && !form::Plain(row.caption).empty()) {
      EXPECT_NE(key, 0) << "a button without an access key";
    }
    if (key != 0) {
      EXPECT_TRUE(keys[KeyScope(row)].insert(key).second)
          << "access key " << key << " twice in " << KeyScope(row);
      EXPECT_TRUE(row.kind != Kind::Label || row.buddy != nullptr)
          << "a label's key acts on its buddy";
    }
    if (row.buddy != nullptr) {
      const form::Control* buddy = form::Find(row.buddy);
      ASSERT_NE(buddy, nullptr) << row.buddy;
      EXPECT_EQ(buddy->page, row.page);
      EXPECT_GE(buddy->tabIndex, 0) << "a buddy takes the focus";
    }
    seen[name] = &row;
  }
  for (const form::Control& row : form::Controls()) {
    if (row.kind == Kind::ScrollPanel) {
      EXPECT_EQ(contents[form::Name(row)], 1) << form::Name(row) << " holds its content";
    }
  }
}

class FormWindow : public WindowTest {
 protected:
  std::unique_ptr<frontend::frmMain> Open() {
    frontend::frmMainOptions options;
    options.programFolder = program_;
    options.dialogs = &dialogs_;
    options.documentsFolder = documents_;
    options.makerFolder = dir_.path() + QStringLiteral("/maker");
    auto window = std::make_unique<frontend::frmMain>(options);
    window->show();
    return window;
  }
  // Twips to the window's pixels, as the screen scales them.
  static int Px(int twips) {
    const double scale = QGuiApplication::primaryScreen()->logicalDotsPerInch() / 96.0;
    return qRound(twips * scale / form::kTwipsPerPixel);
  }
  static QString Name(const form::Control& row) { return QString::fromStdString(form::Name(row)); }
  static QWidget* Widget(QWidget& window, const char* name) {
    return window.findChild<QWidget*>(QString::fromUtf8(name));
  }
  // Lets the window work until `done`, within a deadline.
  static bool Eventually(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 5000)
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
  }
  static void AltKey(QWidget& window, char key) {
    QWidget* target = window.focusWidget() ? window.focusWidget() : &window;
    QKeyEvent press(QEvent::KeyPress, Qt::Key(key), Qt::AltModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key(key), Qt::AltModifier);
    QApplication::sendEvent(target, &release);
  }
};

// The window has a widget of each row's name, in the row's parent and place (twips scaled),
// with its caption, font, colour, state and tab order.
TEST_F(FormWindow, EveryRowIsAWidgetWhereTheRowPutsIt) {
  auto window = Open();
  const form::Window& design = form::MainWindow();
  EXPECT_EQ(window->size(), QSize(Px(design.clientWidth), Px(design.clientHeight)));
  auto* bar = window->findChild<QTabBar*>(QStringLiteral("SSTab1_captions"));
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(bar->count(), int(form::Tabs().size()));
  for (int i = 0; i < bar->count(); ++i)
    EXPECT_EQ(bar->tabText(i).toStdString(), form::Plain(form::Tabs()[i].caption));

  for (const form::Control& row : form::Controls()) {
    SCOPED_TRACE(form::Name(row));
    QWidget* widget = window->findChild<QWidget*>(Name(row));
    ASSERT_NE(widget, nullptr);
    // Its parent: the panel, a scroll panel's viewport, the page or the window.
    QWidget* parent = widget->parentWidget();
    if (row.parent != nullptr) {
      QWidget* panel = Widget(*window, row.parent);
      if (auto* scroll = qobject_cast<QScrollArea*>(panel)) {
        EXPECT_EQ(scroll->widget(), widget);
      } else {
        EXPECT_EQ(parent, panel);
      }
    } else if (row.page == form::kOnWindow) {
      EXPECT_EQ(parent, window.get());
    } else {
      EXPECT_EQ(parent->objectName(), QStringLiteral("page%1").arg(row.page));
    }
    const int left = row.parent == nullptr && row.page != form::kOnWindow
                         ? row.left - design.pageLeft
                         : row.left;
    const QRect designed(Px(left), Px(row.top), Px(row.width), Px(row.height));
    if (row.autoSize) {
      EXPECT_EQ(widget->pos(), designed.topLeft());
      EXPECT_EQ(widget->size(), widget->sizeHint());
    } else {
      EXPECT_EQ(widget->geometry(), designed);
    }

    const QString caption = QString::fromStdString(form::Plain(row.caption));
    // Labels without a caption say what the program sets.
    if (auto* label = qobject_cast<QLabel*>(widget); label && !caption.isEmpty()) {
      EXPECT_EQ(label->text(), caption);
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      EXPECT_EQ(button->text(), caption);
    }
    if (auto* panel = qobject_cast<QGroupBox*>(widget)) {
      EXPECT_EQ(panel->title(), caption);
    }
    if (row.font.face != nullptr) {
      EXPECT_EQ(widget->font().families().value(0), QString::fromUtf8(row.font.face));
      EXPECT_EQ(widget->font().pointSizeF(), row.font.points);
      EXPECT_EQ(widget->font().bold(), row.font.bold);
      EXPECT_EQ(widget->font().italic(), row.font.italic);
      EXPECT_EQ(widget->font().underline(), row.font.underline);
    }
    if (row.foreground != form::kDefaultColour) {
      EXPECT_EQ(widget->palette().color(QPalette::WindowText).rgb(), 0xFF000000u | row.foreground);
    }
    EXPECT_EQ(widget->isHidden(), !row.visible);
    EXPECT_EQ(widget->testAttribute(Qt::WA_ForceDisabled), !row.enabled);
    EXPECT_EQ((widget->focusPolicy() & Qt::TabFocus) != 0, row.tabIndex >= 0);
  }

  // The Tab key's way, from the captions on: each page's and panel's stops in their order.
  std::map<QWidget*, int> place;
  int step = 0;
  for (QWidget* next = bar->nextInFocusChain(); next != bar; next = next->nextInFocusChain())
    place.emplace(next, step++);
  std::map<std::pair<int, std::string>, std::vector<const form::Control*>> stops;
  for (const form::Control& row : form::Controls())
    if (row.tabIndex >= 0) stops[{row.page, Parent(row)}].push_back(&row);
  for (auto& [where, rows] : stops) {
    std::sort(rows.begin(), rows.end(), [](const form::Control* a, const form::Control* b) {
      return a->tabIndex < b->tabIndex;
    });
    for (std::size_t i = 1; i < rows.size(); ++i)
      EXPECT_LT(place[Widget(*window, form::Name(*rows[i - 1]).c_str())],
                place[Widget(*window, form::Name(*rows[i]).c_str())])
          << form::Name(*rows[i - 1]) << " before " << form::Name(*rows[i]);
  }
  // The pages' stops come in the order of the pages.
  EXPECT_LT(place[Widget(*window, "pbStartRestore")], place[Widget(*window, "tbBackupFile")]);
  EXPECT_LT(place[Widget(*window, "pbStartBackup")], place[Widget(*window, "obPort1")]);
}

// Alt and a caption's access key: a tab is selected, a label's buddy takes the focus, an option
// is chosen, a link opens its panel and a button is pressed; the keys of the pages not shown
// and of a disabled button do nothing.
TEST_F(FormWindow, AltAndTheAccessKeyPressTheControl) {
  auto window = Open();
  window->activateWindow();
  QApplication::processEvents();
  ASSERT_EQ(window->Tab(), frontend::kAboutTab);

  AltKey(*window, 'B');
  EXPECT_EQ(window->Tab(), frontend::kBackupTab);
  auto* name = window->findChild<QLineEdit*>(QStringLiteral("tbBackupFile"));
  window->findChild<QWidget*>(QStringLiteral("pbBackupFile"))->setFocus();
  AltKey(*window, 'N');
  EXPECT_EQ(window->focusWidget(), name) << "Backup &name gives its box the focus";
  // The start button is disabled without a name: its key does nothing, and the Restore page's
  // start button with the same key is not shown.
  AltKey(*window, 'T');
  QApplication::processEvents();
  EXPECT_TRUE(launcher_.Started().empty());
  EXPECT_TRUE(Messages().empty());

  AltKey(*window, 'S');
  EXPECT_EQ(window->Tab(), frontend::kSetupTab);
  auto* com2 = window->findChild<QRadioButton*>(QStringLiteral("obPort2"));
  AltKey(*window, '2');
  EXPECT_TRUE(Eventually([&] { return com2->isChecked(); }));
  EXPECT_EQ(window->focusWidget(), com2);
  auto* help = window->findChild<QWidget*>(QStringLiteral("fraPortHelp"));
  AltKey(*window, 'H');
  EXPECT_TRUE(help->isVisible());
  AltKey(*window, 'O');
  EXPECT_TRUE(Eventually([&] { return !help->isVisible(); })) << "Cl&ose Help closes it";

  // On the Backup tab with a name, Alt+T starts the backup.
  AltKey(*window, 'B');
  name->setText(QStringLiteral("Keyed"));
  ScriptRun(10, 35, Image(2, "ab"));
  AltKey(*window, 'T');
  EXPECT_TRUE(Eventually([&] { return !launcher_.Started().empty(); }));
  EXPECT_TRUE(Eventually([&] { return !Messages().empty(); }));
}

}  // namespace
}  // namespace frontend_test

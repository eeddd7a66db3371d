// The main window on the offscreen platform: caption and tabs, help panels, the focus on the
// Backup tab, the version labels, the refusal to close while a tool runs, the settings written
// at closing, the restore start with its description panel and the recently used list, and the
// contents panel of the Restore tab.
#include <QComboBox>
#include <QKeyEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>

#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "frontend/Registry.h"
#include "frontend/frmMain.h"
#include "tests/common/pack_image.h"
#include "tests/frontend/workflow_fixture.h"

namespace frontend_test {
namespace {

using frontend::frmMain;

const QString kCloseRefused = QStringLiteral(
    "You can't close Packvault now! Please close the program that was launched first.");

class MainWindow : public WindowTest {
 protected:
  std::unique_ptr<frmMain> Open(int contentsDeadlineMs = frontend::kContentsDeadlineMs) {
    frontend::frmMainOptions options;
    options.programFolder = program_;
    options.dialogs = &dialogs_;
    options.documentsFolder = documents_;
    options.makerFolder = dir_.path() + QStringLiteral("/maker");
    options.versionMajor = 0;
    options.versionMinor = 91;
    options.contentsDeadlineMs = contentsDeadlineMs;
    auto window = std::make_unique<frmMain>(options);
    window->show();
    return window;
  }

  template <typename T>
  static T* Control(frmMain& window, const char* name) {
    T* control = window.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(control, nullptr) << name;
    return control;
  }

  // A window whose image list holds one image with a description file beside it, chosen.
  std::unique_ptr<frmMain> OpenOnDescribedImage(const char* image, const char* description) {
    const QString path = packs_ + '/' + QString::fromLatin1(image);
    WriteFile(path, Image(2, "ab"));
    WriteFile(packs_ + '/' + QString::fromLatin1(description), "A pack of games.");
    frontend::SaveMRU({path});
    auto window = Open();
    ChooseImage(*window, 0);
    return window;
  }

  // Chooses entry `index` of the restore tab's image list, as a click on it does.
  static QComboBox* ChooseImage(frmMain& window, int index) {
    window.SelectTab(frontend::kRestoreTab);
    auto* combo = Control<QComboBox>(window, "cbImageMRU");
    combo->setCurrentIndex(index);
    emit combo->activated(index);
    return combo;
  }
};

TEST_F(MainWindow, OpensOnAboutWithItsCaptionAndHiddenPanels) {
  auto window = Open();
  EXPECT_EQ(window->Tab(), frontend::kAboutTab);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Packvault"));
  for (const char* panel :
       {"fraAtWork", "fraFileInfo", "fraRestoreHelp", "fraPortHelp", "fraContents"})
    EXPECT_FALSE(Control<QWidget>(*window, panel)->isVisible()) << panel;
  EXPECT_FALSE(Control<QPushButton>(*window, "pbStartBackup")->isEnabled());
  EXPECT_FALSE(Control<QPushButton>(*window, "pbStartRestore")->isEnabled());
  EXPECT_TRUE(Control<QComboBox>(*window, "cbImageMRU")->isHidden());
  EXPECT_TRUE(Control<QRadioButton>(*window, "obPort1")->isChecked());
}

TEST_F(MainWindow, RestoreTabCaptionIsPackreviveAndOtherTabsPackvault) {
  auto window = Open();
  const std::pair<int, const char*> steps[] = {
      {frontend::kRestoreTab, "Packrevive"}, {frontend::kBackupTab, "Packvault"},
      {frontend::kRestoreTab, "Packrevive"}, {frontend::kSetupTab, "Packvault"},
      {frontend::kRestoreTab, "Packrevive"}, {frontend::kAboutTab, "Packvault"}};
  for (const auto& [tab, caption] : steps) {
    window->SelectTab(tab);
    EXPECT_EQ(window->windowTitle(), QString::fromLatin1(caption)) << "tab " << tab;
  }
}

TEST_F(MainWindow, EveryTabShowsTheVersionAndItsProgramName) {
  auto window = Open();
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(Control<QLabel>(*window, ("lblProgVersion" + n).c_str())->text(),
              QStringLiteral("V 0.91"));
    EXPECT_EQ(Control<QLabel>(*window, ("lblProgName" + n).c_str())->text(),
              i == 0 ? QStringLiteral("Packrevive") : QStringLiteral("Packvault"));
  }
}

// The tabs, their captions and their pages come from the window's one table; the captions
// share the tab bar's height evenly.
TEST_F(MainWindow, TabsComeFromTheTableAndShareTheBar) {
  auto window = Open();
  auto* bar = Control<QTabBar>(*window, "SSTab1_captions");
  const auto pages = frmMain::TabPages();
  ASSERT_EQ(bar->count(), int(pages.size()));
  for (int i = 0; i < bar->count(); ++i) {
    EXPECT_EQ(bar->tabText(i), QString::fromLatin1(pages[i].caption)) << i;
    // The table's builder filled the page: its title label is there.
    EXPECT_NE(Control<QLabel>(*window, ("lblProgName" + std::to_string(i)).c_str()), nullptr);
  }
  int total = 0;
  for (int i = 0; i < bar->count(); ++i) total += bar->tabRect(i).height();
  EXPECT_LE(total, bar->height());
  EXPECT_GT(total, bar->height() - 4 * bar->count());
  for (int i = 1; i < bar->count(); ++i)
    EXPECT_LE(std::abs(bar->tabRect(i).height() - bar->tabRect(0).height()), 1) << i;
}

TEST_F(MainWindow, HelpPanelOpensOverThePageAndHidesOnATabChange) {
  auto window = Open();
  window->SelectTab(frontend::kSetupTab);
  auto* help = Control<QGroupBox>(*window, "fraPortHelp");
  QMetaObject::invokeMethod(Control<QLabel>(*window, "hotPortHelp"), "clicked");
  EXPECT_TRUE(help->isVisible());
  EXPECT_EQ(help->pos(), QPoint(40, 48));  // 600, 720 twips
  window->SelectTab(frontend::kAboutTab);
  EXPECT_FALSE(help->isVisible());

  window->SelectTab(frontend::kRestoreTab);
  auto* restoreHelp = Control<QGroupBox>(*window, "fraRestoreHelp");
  QMetaObject::invokeMethod(Control<QLabel>(*window, "hotRestoreHelp"), "clicked");
  EXPECT_TRUE(restoreHelp->isVisible());
  Control<QPushButton>(*window, "cbCloseRestoreHelp")->click();
  EXPECT_FALSE(restoreHelp->isVisible());
}

TEST_F(MainWindow, BackupTabPutsTheCursorIntoTheNameBoxEachTime) {
  auto window = Open();
  auto* name = Control<QLineEdit>(*window, "tbBackupFile");
  for (int round = 0; round < 2; ++round) {
    window->SelectTab(frontend::kSetupTab);
    Control<QRadioButton>(*window, "obPort2")->setFocus();
    window->SelectTab(frontend::kBackupTab);
    EXPECT_EQ(window->focusWidget(), name) << "round " << round;
  }
}

TEST_F(MainWindow, StartBackupIsEnabledExactlyWhileTheNameBoxHoldsText) {
  auto window = Open();
  auto* name = Control<QLineEdit>(*window, "tbBackupFile");
  auto* start = Control<QPushButton>(*window, "pbStartBackup");
  name->setText(QStringLiteral("x"));
  EXPECT_TRUE(start->isEnabled());
  name->clear();
  EXPECT_FALSE(start->isEnabled());
}

// A name of blanks only counts as no name.
TEST_F(MainWindow, StartBackupStaysDisabledForANameOfBlanks) {
  auto window = Open();
  auto* name = Control<QLineEdit>(*window, "tbBackupFile");
  auto* start = Control<QPushButton>(*window, "pbStartBackup");
  for (const char* text : {" ", "    ", "\t", " \t "}) {
    name->setText(QStringLiteral("x"));
    name->setText(QString::fromLatin1(text));
    EXPECT_FALSE(start->isEnabled()) << '"' << text << '"';
  }
  name->setText(QStringLiteral("  a  "));
  EXPECT_TRUE(start->isEnabled());
}

// Keys as the user presses them on the focused control.
void Press(QWidget* widget, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier,
                  key == Qt::Key_Space ? QStringLiteral(" ") : QString());
  QApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier,
                    key == Qt::Key_Space ? QStringLiteral(" ") : QString());
  QApplication::sendEvent(widget, &release);
}

// Return in the name box starts the backup exactly when the button could be pressed.
TEST_F(MainWindow, ReturnInTheNameBoxStartsTheBackupWhenTheButtonIsEnabled) {
  auto window = Open();
  window->SelectTab(frontend::kBackupTab);
  auto* name = Control<QLineEdit>(*window, "tbBackupFile");
  name->setText(QStringLiteral("   "));
  Press(name, Qt::Key_Return);
  EXPECT_TRUE(launcher_.Started().empty());
  EXPECT_TRUE(Messages().empty());
  for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
    name->setText(QStringLiteral("Pack %1").arg(key));
    ScriptRun(10, 35, Image(2, "ab"));
    Press(name, key);
  }
  ASSERT_EQ(launcher_.Started().size(), 2u);
  EXPECT_EQ(window->MRU().value(0),
            window->CurrentPath() + QStringLiteral("/Pack %1.tpk").arg(Qt::Key_Enter));
}

// Return and Space press the focused button or link, as a click does.
TEST_F(MainWindow, ReturnAndSpacePressAFocusedButtonOrLink) {
  struct Case {
    int tab;
    const char* control;
    const char* panel;  // shown by the press
  } cases[] = {{frontend::kSetupTab, "hotPortHelp", "fraPortHelp"},
               {frontend::kRestoreTab, "hotRestoreHelp", "fraRestoreHelp"}};
  auto window = Open();
  for (const Case& c : cases) {
    for (int key : {Qt::Key_Return, Qt::Key_Space}) {
      window->SelectTab(c.tab);
      auto* panel = Control<QGroupBox>(*window, c.panel);
      ASSERT_FALSE(panel->isVisible());
      auto* link = Control<QWidget>(*window, c.control);
      EXPECT_EQ(link->focusPolicy() & Qt::TabFocus, Qt::TabFocus) << c.control;
      Press(link, key);
      EXPECT_TRUE(panel->isVisible()) << c.control << " key " << key;
      // The panel's own button closes it again from the keyboard.
      auto* close = panel->findChild<QPushButton*>();
      ASSERT_NE(close, nullptr);
      Press(close, key == Qt::Key_Return ? Qt::Key_Space : Qt::Key_Return);
      EXPECT_FALSE(panel->isVisible()) << c.control << " key " << key;
    }
  }
  window->SelectTab(frontend::kBackupTab);
  for (int key : {Qt::Key_Return, Qt::Key_Space}) {
    Control<QLineEdit>(*window, "tbBackupFile")->setText(QStringLiteral("Games %1").arg(key));
    ScriptRun(10, 35, Image(2, "ab"));
    Press(Control<QPushButton>(*window, "pbStartBackup"), key);
  }
  EXPECT_EQ(launcher_.Started().size(), 2u);
}

// Tab from the tab captions walks through every control of the page shown and back to them.
TEST_F(MainWindow, EveryControlOfEachTabIsReachedWithTab) {
  struct Case {
    int tab;
    std::vector<const char*> controls;
  } cases[] = {
      {frontend::kRestoreTab,
       {"pbSelectImage", "cbImageMRU", "hotRestoreHelp", "pbContents", "pbStartRestore"}},
      {frontend::kBackupTab, {"tbBackupFile", "pbBackupFile", "pbStartBackup"}},
      {frontend::kSetupTab, {"obPort1", "hotPortHelp"}},
  };
  const QString image = packs_ + QStringLiteral("/Games.tpk");
  WriteFile(image, Image(2, "ab"));
  frontend::SaveMRU({image});
  auto window = Open();
  window->activateWindow();
  QApplication::processEvents();
  for (const Case& c : cases) {
    window->SelectTab(c.tab);
    if (c.tab == frontend::kRestoreTab) ChooseImage(*window, 0);  // enables pbStartRestore
    if (c.tab == frontend::kBackupTab)
      Control<QLineEdit>(*window, "tbBackupFile")->setText(QStringLiteral("Games"));
    auto* captions = Control<QWidget>(*window, "SSTab1_captions");
    captions->setFocus(Qt::TabFocusReason);
    std::set<QString> reached;
    for (int step = 0; step < 20; ++step) {
      QWidget* focused = window->focusWidget();
      ASSERT_NE(focused, nullptr);
      Press(focused, Qt::Key_Tab);
      if (window->focusWidget() == captions) break;
      reached.insert(window->focusWidget()->objectName());
    }
    EXPECT_EQ(window->focusWidget(), captions) << "Tab comes round again on tab " << c.tab;
    for (const char* control : c.controls)
      EXPECT_TRUE(reached.count(QString::fromLatin1(control))) << control << " on tab " << c.tab;
  }
}

TEST_F(MainWindow, ClosingWhileAToolRunsIsRefusedAndClosingAfterwardsWritesTheSettings) {
  auto window = Open();
  window->SelectTab(frontend::kSetupTab);
  Control<QRadioButton>(*window, "obPort2")->setChecked(true);
  window->SelectTab(frontend::kBackupTab);
  Control<QLineEdit>(*window, "tbBackupFile")->setText(QStringLiteral("Games"));

  bool closedWhileRunning = true;
  bool atWorkWhileRunning = false;
  win::ScriptedLauncher::Script script;
  script.onExit = [&](const win::StartRequest& request) {
    atWorkWhileRunning = Control<QWidget>(*window, "fraAtWork")->isVisible();
    closedWhileRunning = window->close();
    WriteFile(request.folder + '/' + request.arguments.first() + QStringLiteral(".TPK"),
              Image(2, "ab"));
  };
  launcher_.Enqueue(script);
  Control<QPushButton>(*window, "pbStartBackup")->click();

  EXPECT_FALSE(closedWhileRunning);
  EXPECT_TRUE(atWorkWhileRunning);
  ASSERT_EQ(Messages().size(), 2u);
  EXPECT_EQ(Messages()[0].prompt, kCloseRefused);
  EXPECT_EQ(Messages()[0].title, QStringLiteral("Packvault"));
  EXPECT_EQ(Messages()[0].buttons, win::vbOKOnly | win::vbCritical);
  EXPECT_TRUE(Messages()[1].prompt.startsWith(QStringLiteral("Received 4 bytes in")));
  EXPECT_TRUE(frontend::ReadSetting(frontend::kPortValue).isEmpty()) << "nothing saved yet";
  EXPECT_FALSE(Control<QWidget>(*window, "fraAtWork")->isVisible());
  EXPECT_TRUE(Control<QWidget>(*window, "SSTab1")->isEnabled());

  EXPECT_TRUE(window->close());
  EXPECT_EQ(frontend::ReadSetting(frontend::kPortValue), QStringLiteral("2"));
  EXPECT_EQ(frontend::ReadSetting(frontend::kLastPathValue), program_);
  QStringList saved;
  ASSERT_TRUE(frontend::LoadMRU(saved));
  EXPECT_EQ(saved, QStringList{program_ + QStringLiteral("/Games.tpk")});
}

TEST_F(MainWindow, LoadTakesThePortTheFolderAndTheList) {
  frontend::WriteSetting(frontend::kPortValue, QStringLiteral("2"));
  frontend::WriteSetting(frontend::kLastPathValue, packs_);
  frontend::SaveMRU({packs_ + QStringLiteral("/A.tpk"), QStringLiteral("/elsewhere/B.tpk")});
  auto window = Open();
  EXPECT_TRUE(Control<QRadioButton>(*window, "obPort2")->isChecked());
  EXPECT_EQ(window->CurrentPath(), packs_);
  auto* combo = Control<QComboBox>(*window, "cbImageMRU");
  EXPECT_FALSE(combo->isHidden());
  ASSERT_EQ(combo->count(), 2);
  EXPECT_EQ(combo->itemText(0), QStringLiteral("A"));
  EXPECT_EQ(combo->itemText(1), QStringLiteral("B  (/elsewhere)"));
}

// A program folder that the user may not write (an installed one) is no place for backups: the
// window starts in the documents folder, unless a stored folder says otherwise.
TEST_F(MainWindow, WithAReadOnlyProgramFolderBackupsStartInTheDocumentsFolder) {
  ASSERT_TRUE(QFile::setPermissions(program_, QFile::ReadOwner | QFile::ExeOwner));
  auto window = Open();
  EXPECT_EQ(window->CurrentPath(), documents_);
  window->SelectTab(frontend::kBackupTab);
  Control<QLineEdit>(*window, "tbBackupFile")->setText(QStringLiteral("My pack"));
  ScriptRun(10, 35, Image(2, "ab"));
  Control<QPushButton>(*window, "pbStartBackup")->click();
  QFile::setPermissions(program_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  EXPECT_EQ(ReadFile(documents_ + QStringLiteral("/My pack.tpk")), Image(2, "ab"));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].prompt,
            QStringLiteral("Received 4 bytes in\n") + documents_ + QStringLiteral("/My pack.tpk"));
}

// A damaged settings store is told to the user in a message box, once, and not again by the
// next window of the same program.
TEST_F(MainWindow, ADamagedSettingsStoreIsShownOnceInAMessageBox) {
  const QString store = QString::fromStdString(win::RegistryStoreFile());
  WriteFile(store, "not a settings store\n");
  testing::internal::CaptureStderr();
  auto window = Open();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("cannot read the settings store"), std::string::npos) << "stderr too";
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_TRUE(Messages()[0].prompt.startsWith(
      QStringLiteral("Packvault cannot read its settings store\n") + store +
      QStringLiteral("\n(not a settings store or damaged).\n"
                     "It was kept as\n") +
      store + QStringLiteral(".unreadable-")))
      << Messages()[0].prompt.toStdString();
  EXPECT_EQ(Messages()[0].buttons, win::vbOKOnly | win::vbExclamation);
  EXPECT_EQ(Messages()[0].title, QStringLiteral("Packvault"));
  window.reset();
  auto again = Open();
  EXPECT_EQ(Messages().size(), 1u);
}

// The port option buttons are light yellow on their light yellow field, not grey: the parts
// of each button beside its indicator and its text are drawn in the field's colour.
TEST_F(MainWindow, PortOptionButtonsAreDrawnLightYellow) {
  auto window = Open();
  window->SelectTab(frontend::kSetupTab);
  const QColor lightYellow(255, 255, 192);
  for (const char* name : {"obPort1", "obPort2"}) {
    auto* option = Control<QRadioButton>(*window, name);
    const QImage image = option->grab().toImage();
    ASSERT_FALSE(image.isNull());
    int yellow = 0;
    int other = 0;
    // The last few columns of the button hold neither the indicator nor the text "COMn".
    for (int x = image.width() - 8; x < image.width(); ++x) {
      for (int y = 0; y < image.height(); ++y) {
        if (image.pixelColor(x, y).rgb() == lightYellow.rgb())
          ++yellow;
        else
          ++other;
      }
    }
    EXPECT_GT(yellow, 0) << name;
    EXPECT_EQ(other, 0) << name << ": drawn in another colour";
  }
}

TEST_F(MainWindow, DescriptionPanelWithAbortRestoresNothing) {
  auto window = OpenOnDescribedImage("Games.tpk", "Games.txt");
  auto* start = Control<QPushButton>(*window, "pbStartRestore");
  ASSERT_TRUE(start->isEnabled());
  start->click();

  auto* panel = Control<QGroupBox>(*window, "fraFileInfo");
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->y(), 48);  // 720 twips
  EXPECT_EQ(Control<QPlainTextEdit>(*window, "tbFileInfo")->toPlainText(),
            QStringLiteral("A pack of games."));
  EXPECT_FALSE(Control<QWidget>(*window, "SSTab1")->isEnabled());

  Control<QPushButton>(*window, "pbFileinfoAbort")->click();
  EXPECT_FALSE(panel->isVisible());
  EXPECT_TRUE(Control<QWidget>(*window, "SSTab1")->isEnabled());
  EXPECT_TRUE(launcher_.Started().empty());
}

TEST_F(MainWindow, DescriptionPanelWithContinueRestoresTheFirstEntry) {
  auto window = OpenOnDescribedImage("GAMES.TPK", "GAMES.txt");
  Control<QPushButton>(*window, "pbStartRestore")->click();
  Control<QPushButton>(*window, "pbFileinfoCont")->click();
  EXPECT_FALSE(Control<QGroupBox>(*window, "fraFileInfo")->isVisible());
  ASSERT_EQ(launcher_.Started().size(), 1u);
  EXPECT_EQ(launcher_.Started()[0].commandLine, QStringLiteral("PAKBURN.EXE GAMES"));
  ASSERT_EQ(Messages().size(), 1u) << "only the confirmation of a good restore";
  EXPECT_EQ(Messages()[0].title, QStringLiteral("Packrevive"));
  EXPECT_EQ(Messages()[0].buttons, win::vbOKOnly | win::vbInformation);
}

TEST_F(MainWindow, ChoosingTheThirdImageMovesItToTheHeadAndStartUsesIt) {
  for (const char* name : {"A.TPK", "B.TPK", "C.TPK"})
    WriteFile(packs_ + '/' + QString::fromLatin1(name), Image(2, "ab"));
  frontend::SaveMRU({packs_ + QStringLiteral("/A.TPK"), packs_ + QStringLiteral("/B.TPK"),
                     packs_ + QStringLiteral("/C.TPK")});
  auto window = Open();
  auto* combo = ChooseImage(*window, 2);
  EXPECT_EQ(window->MRU().first(), packs_ + QStringLiteral("/C.TPK"));
  EXPECT_EQ(combo->currentIndex(), 0);
  Control<QPushButton>(*window, "pbStartRestore")->click();
  ASSERT_EQ(launcher_.Started().size(), 1u);
  EXPECT_EQ(launcher_.Started()[0].commandLine, QStringLiteral("PAKBURN.EXE C"));
}

TEST_F(MainWindow, InvalidImageLeavesTheListAndDisablesStart) {
  WriteFile(packs_ + QStringLiteral("/Bad.tpk"), QByteArray("TPK\x00\x10", 5));
  frontend::SaveMRU({packs_ + QStringLiteral("/Bad.tpk")});
  auto window = Open();
  auto* combo = ChooseImage(*window, 0);
  Control<QPushButton>(*window, "pbStartRestore")->click();
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].prompt, packs_ + QStringLiteral("/Bad.tpk\nis not a valid TPK file!"));
  EXPECT_TRUE(window->MRU().isEmpty());
  EXPECT_FALSE(Control<QPushButton>(*window, "pbStartRestore")->isEnabled());
  EXPECT_TRUE(combo->isHidden());
}

TEST_F(MainWindow, SaveDialogPutsTheBaseNameIntoTheBoxAndMovesTheFolder) {
  auto window = Open();
  window->SelectTab(frontend::kBackupTab);
  dialogs_.AnswerFileDialog(packs_ + QStringLiteral("/Games.tpk"));
  Control<QPushButton>(*window, "pbBackupFile")->click();
  ASSERT_EQ(dialogs_.FileDialogs().size(), 1u);
  EXPECT_EQ(dialogs_.FileDialogs()[0].filter, QStringLiteral("Quarvel pack images (*.tpk)|*.tpk"));
  EXPECT_EQ(dialogs_.FileDialogs()[0].flags, 2056);
  EXPECT_EQ(dialogs_.FileDialogs()[0].initDir, program_);
  EXPECT_EQ(Control<QLineEdit>(*window, "tbBackupFile")->text(), QStringLiteral("Games"));
  EXPECT_EQ(window->CurrentPath(), packs_);
  EXPECT_EQ(window->focusWidget(), Control<QPushButton>(*window, "pbStartBackup"));
}

// The Backup tab says where a backup goes, and follows the folder chosen in the save dialog.
TEST_F(MainWindow, TheBackupTabShowsTheFolderABackupIsFiledIn) {
  auto window = Open();
  window->SelectTab(frontend::kBackupTab);
  auto* folder = Control<QLabel>(*window, "lblBackupFolder");
  EXPECT_TRUE(folder->isVisible());
  EXPECT_EQ(folder->toolTip(), program_);
  EXPECT_TRUE(folder->text().startsWith(QStringLiteral("Filed in: ")));
  dialogs_.AnswerFileDialog(packs_ + QStringLiteral("/Games.tpk"));
  Control<QPushButton>(*window, "pbBackupFile")->click();
  EXPECT_EQ(folder->toolTip(), packs_);
  EXPECT_TRUE(folder->text().endsWith(QStringLiteral("packs"))) << folder->text().toStdString();
  EXPECT_LE(folder->fontMetrics().horizontalAdvance(folder->text()), folder->width())
      << "a long path is shortened in the middle, never cut off";
}

// The port help tells a Linux PC's names for the ports beside the words for COM1 and COM2; it
// scrolls, for it is more than the panel holds.
TEST_F(MainWindow, ThePortHelpSaysHowALinuxPcNamesItsPort) {
  auto window = Open();
  window->SelectTab(frontend::kSetupTab);
  QMetaObject::invokeMethod(Control<QLabel>(*window, "hotPortHelp"), "clicked");
  QString text;
  for (const char* name : {"Label21", "Label20", "Label23", "Label24", "Label25"})
    text += Control<QLabel>(*window, name)->text() + ' ';
  for (const char* words : {"COM1 and COM2", "PAKDUMP_COM1", "/dev/serial/by-id/", "dialout"})
    EXPECT_TRUE(text.contains(QString::fromLatin1(words))) << words;
  auto* body = Control<QScrollArea>(*window, "scrPortHelp");
  EXPECT_TRUE(body->isVisible());
  EXPECT_GT(body->verticalScrollBar()->maximum(), 0) << "the rest is reached by scrolling";
  const QRect inPanel(body->mapTo(Control<QWidget>(*window, "fraPortHelp"), QPoint(0, 0)),
                      body->size());
  EXPECT_TRUE(Control<QWidget>(*window, "fraPortHelp")->rect().contains(inPanel));
}

// A name chosen in the save dialog is the user's as it stands: a '\\' is part of it on a host
// that allows one.
TEST_F(MainWindow, SaveDialogKeepsABackslashInTheChosenName) {
  auto window = Open();
  window->SelectTab(frontend::kBackupTab);
  dialogs_.AnswerFileDialog(packs_ + QStringLiteral("/back\\slash.tpk"));
  Control<QPushButton>(*window, "pbBackupFile")->click();
  EXPECT_EQ(Control<QLineEdit>(*window, "tbBackupFile")->text(), QStringLiteral("back\\slash"));
  EXPECT_EQ(window->CurrentPath(), packs_);
}

TEST(SaveDialogFlags, APathInAFolderThatIsNotThereIsRefusedWhenThePathMustExist) {
  QTemporaryDir dir;
  const QString there = dir.path() + QStringLiteral("/pack.tpk");
  const QString missing = dir.path() + QStringLiteral("/no such folder/pack.tpk");
  EXPECT_TRUE(win::PathPassesDialogFlags(there, win::cdlOFNPathMustExist));
  EXPECT_FALSE(win::PathPassesDialogFlags(missing, win::cdlOFNPathMustExist));
  EXPECT_FALSE(win::PathPassesDialogFlags(missing, 2056));
  EXPECT_TRUE(win::PathPassesDialogFlags(missing, win::cdlOFNNoChangeDir));
}

TEST_F(MainWindow, OpenDialogAddsTheImageAndEnablesStart) {
  WriteFile(packs_ + QStringLiteral("/Games.tpk"), Image(2, "ab"));
  auto window = Open();
  window->SelectTab(frontend::kRestoreTab);
  dialogs_.AnswerFileDialog(packs_ + QStringLiteral("/Games.tpk"));
  Control<QPushButton>(*window, "pbSelectImage")->click();
  ASSERT_EQ(dialogs_.FileDialogs().size(), 1u);
  EXPECT_EQ(dialogs_.FileDialogs()[0].flags, 4104);
  EXPECT_TRUE(dialogs_.FileDialogs()[0].fileName.isEmpty());
  EXPECT_EQ(window->MRU(), QStringList{packs_ + QStringLiteral("/Games.tpk")});
  EXPECT_EQ(window->CurrentPath(), packs_);
  EXPECT_TRUE(Control<QPushButton>(*window, "pbStartRestore")->isEnabled());
  EXPECT_EQ(Control<QComboBox>(*window, "cbImageMRU")->itemText(0), QStringLiteral("Games"));
}

TEST_F(MainWindow, TheSetupTabShowsWhereTheMakersFilesAreAndWhereTheyGo) {
  const QString maker = dir_.path() + QStringLiteral("/maker");
  QFile::remove(program_ + QStringLiteral("/APAKBURN.BIN"));
  const QByteArray home = qgetenv("HOME");
  qputenv("HOME", QFile::encodeName(dir_.path()));  // the folder is shown below ~ then
  auto window = Open();
  window->SelectTab(frontend::kSetupTab);
  auto* status = Control<QLabel>(*window, "lblMakerFiles");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->text(), "Missing for restores: APAKBURN.BIN\nCopy it into ~/maker");
  EXPECT_EQ(status->toolTip(), "PAKDUMP.BIN: in " + program_ + "\nPAKBURN.EXE: in " + program_ +
                                   "\nPAKBURN.BIN: in " + program_ + "\nAPAKBURN.BIN: missing");
  // Both lines are drawn whole.
  EXPECT_LE(status->heightForWidth(status->width()), status->height());
  // It lies clear of every other control of the page.
  for (QWidget* other :
       status->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (other == status || other->objectName().startsWith(QStringLiteral("lblBackGround")) ||
        !other->isVisibleTo(window.get()))
      continue;
    EXPECT_FALSE(status->geometry().intersects(other->geometry()))
        << other->objectName().toStdString();
  }
  // The port help covers it whole; closed, the line is back.
  QMetaObject::invokeMethod(Control<QLabel>(*window, "hotPortHelp"), "clicked");
  EXPECT_FALSE(status->isVisible());
  Control<QPushButton>(*window, "cbClosePortHelp")->click();
  EXPECT_TRUE(status->isVisible());
  // Files copied while the window is open are seen when the tab is shown again.
  QDir().mkpath(maker);
  WriteFile(maker + QStringLiteral("/APAKBURN.BIN"), "the maker's");
  window->SelectTab(frontend::kAboutTab);
  window->SelectTab(frontend::kSetupTab);
  EXPECT_EQ(status->text(),
            "The maker's files for backups and restores were found.\nThey are looked for in "
            "~/maker first.");
  EXPECT_TRUE(status->toolTip().endsWith("APAKBURN.BIN: in " + maker))
      << status->toolTip().toStdString();
  // The longest status, with every file missing, is drawn whole too; the simulator's
  // stand-in code file is no maker's file.
  WriteFile(program_ + QStringLiteral("/PAKDUMP.BIN"), "... tabulon-sim stand-in ...");
  for (const char* name : {"PAKBURN.EXE", "PAKBURN.BIN"})
    QFile::remove(program_ + '/' + QString::fromLatin1(name));
  QFile::remove(maker + QStringLiteral("/APAKBURN.BIN"));
  window->SelectTab(frontend::kAboutTab);
  window->SelectTab(frontend::kSetupTab);
  EXPECT_EQ(status->text(),
            "Missing: PAKDUMP.BIN, PAKBURN.EXE, PAKBURN.BIN, APAKBURN.BIN\nCopy them into ~/maker");
  EXPECT_LE(status->heightForWidth(status->width()), status->height());
  qputenv("HOME", home);
}

// The desktop's folders, as QStandardPaths names them, in a home of the test's own: HOME,
// XDG_CONFIG_HOME (which holds user-dirs.dirs) and XDG_DATA_HOME are the test's, and are put
// back after it.
class DesktopFolders : public MainWindow {
 protected:
  void SetUp() override {
    MainWindow::SetUp();
    home_ = dir_.path() + QStringLiteral("/home");
    QDir().mkpath(home_ + QStringLiteral("/.config"));
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
      saved_.push_back({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
    qputenv("HOME", QFile::encodeName(home_));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_ + QStringLiteral("/.config")));
    qunsetenv("XDG_DATA_HOME");
  }
  void TearDown() override {
    for (const Saved& saved : saved_) {
      if (saved.set)
        qputenv(saved.name, saved.value);
      else
        qunsetenv(saved.name);
    }
    MainWindow::TearDown();
  }
  // user-dirs.dirs holding `lines`, "@HOME@" standing for the home folder; nullptr: none.
  void UserDirs(const char* lines) {
    const QString file = home_ + QStringLiteral("/.config/user-dirs.dirs");
    QFile::remove(file);
    if (lines != nullptr)
      WriteFile(file, QByteArray(lines).replace("@HOME@", QFile::encodeName(home_)) + '\n');
  }
  // The window's documents folder as it was found before: the answer of `xdg-user-dir
  // DOCUMENTS` when that is a folder, else HOME. Empty when xdg-user-dir is not installed.
  static QString AsXdgUserDirGaveIt() {
    QProcess ask;
    ask.start(QStringLiteral("xdg-user-dir"), {QStringLiteral("DOCUMENTS")});
    if (!ask.waitForFinished(10000) || ask.exitStatus() != QProcess::NormalExit ||
        ask.exitCode() != 0)
      return QString();
    const QString answer = QString::fromLocal8Bit(ask.readAllStandardOutput()).trimmed();
    return !answer.isEmpty() && QFileInfo(answer).isDir() ? answer : QDir::homePath();
  }

  struct Saved {
    const char* name;
    QByteArray value;
    bool set;
  };
  std::vector<Saved> saved_;
  QString home_;
};

// The documents folder, where backups go when the program folder cannot be written: the
// desktop's when it is there, else HOME, as xdg-user-dir named it but for two cases.
TEST_F(DesktopFolders, TheDocumentsFolderIsTheDesktopsElseHome) {
  const struct {
    const char* what;
    const char* userDirs;  // nullptr: no user-dirs.dirs
    const char* folder;    // made for the case: below HOME, or "./" and the current folder
    const char* expected;  // below HOME, or "" for HOME itself
    bool asXdgUserDir;
  } cases[] = {
      {"set up and there", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"", "Dokumente", "/Dokumente",
       true},
      {"set up by its whole path", "XDG_DOCUMENTS_DIR=\"@HOME@/Papers\"", "Papers", "/Papers",
       true},
      {"set up among the others",
       "XDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\nXDG_MUSIC_DIR="
       "\"$HOME/Music\"",
       "Papers", "/Papers", true},
      {"set up but not there", "XDG_DOCUMENTS_DIR=\"$HOME/Gone\"", nullptr, "", true},
      {"set up as the home folder", "XDG_DOCUMENTS_DIR=\"$HOME\"", nullptr, "", true},
      {"not set up", nullptr, nullptr, "", true},
      {"not set up, the entry missing", "XDG_MUSIC_DIR=\"$HOME/Music\"", nullptr, "", true},
      // Where the two part. Not set up, Qt's documents folder is ~/Documents, xdg-user-dir's
      // HOME; and a relative name, which followed the current folder (later a staging folder)
      // when xdg-user-dir gave it, is no folder.
      {"not set up, ~/Documents there", nullptr, "Documents", "/Documents", false},
      {"a relative name", "XDG_DOCUMENTS_DIR=\"Docs\"", "./Docs", "", false},
  };
  for (const auto& c : cases) {
    UserDirs(c.userDirs);
    QString made;
    if (c.folder != nullptr) {
      const QString folder = QString::fromLatin1(c.folder);
      made = folder.startsWith(QStringLiteral("./")) ? QDir::currentPath() + folder.mid(1)
                                                     : home_ + QLatin1Char('/') + folder;
      ASSERT_TRUE(QDir().mkpath(made)) << c.what;
    }
    const QString expected = home_ + QString::fromLatin1(c.expected);
    EXPECT_EQ(win::DocumentsFolder(), expected) << c.what;
    const QString before = AsXdgUserDirGaveIt();
    if (!before.isEmpty()) {
      EXPECT_EQ(before == expected, c.asXdgUserDir)
          << c.what << ": xdg-user-dir gave " << before.toStdString();
    }
    if (!made.isEmpty()) QDir(made).removeRecursively();
  }
}

// A window given no folders takes the desktop's: the documents folder for backups when the
// program folder cannot be written, and the data folder's packvault for the maker's files.
TEST_F(DesktopFolders, AWindowGivenNoFoldersTakesTheDesktops) {
  UserDirs("XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"");
  QDir().mkpath(home_ + QStringLiteral("/Dokumente"));
  const struct {
    const char* dataHome;  // XDG_DATA_HOME; nullptr: not set
    const char* shown;     // the maker's folder on the Setup tab
  } cases[] = {
      {nullptr, "~/.local/share/packvault"},         {"@HOME@/data", "~/data/packvault"},
      {"@HOME@/data/", "~/data/packvault"},          {"", "~/.local/share/packvault"},
      {"relative/data", "~/.local/share/packvault"},
  };
  ASSERT_TRUE(QFile::setPermissions(program_, QFile::ReadOwner | QFile::ExeOwner));
  for (const auto& c : cases) {
    if (c.dataHome == nullptr)
      qunsetenv("XDG_DATA_HOME");
    else
      qputenv("XDG_DATA_HOME", QByteArray(c.dataHome).replace("@HOME@", QFile::encodeName(home_)));
    frontend::frmMainOptions options;
    options.programFolder = program_;
    options.dialogs = &dialogs_;
    frmMain window(options);
    EXPECT_EQ(window.CurrentPath(), home_ + QStringLiteral("/Dokumente")) << c.dataHome;
    window.SelectTab(frontend::kSetupTab);
    EXPECT_EQ(Control<QLabel>(window, "lblMakerFiles")->text(),
              QStringLiteral("The maker's files for backups and restores were found.\nThey are "
                             "looked for in %1 first.")
                  .arg(QString::fromLatin1(c.shown)))
        << c.dataHome;
  }
  QFile::setPermissions(program_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The contents panel, filled by the real tpkinfo of the program folder.
class ContentsView : public MainWindow {
 protected:
  void SetUp() override {
    MainWindow::SetUp();
    const QString inspector = program_ + QStringLiteral("/tpkinfo");
    ASSERT_TRUE(QFile::copy(QStringLiteral(PV_BUILD_DIR "/packvault/tpkinfo"), inspector));
    QFile::setPermissions(inspector, QFile::ReadOwner | QFile::ExeOwner);
  }
  // A window whose image list holds `bytes` as Games.tpk, chosen.
  std::unique_ptr<frmMain> OpenOn(const Bytes& bytes,
                                  int contentsDeadlineMs = frontend::kContentsDeadlineMs) {
    WriteFile(GamesImage(),
              QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    frontend::SaveMRU({GamesImage()});
    auto window = Open(contentsDeadlineMs);
    ChooseImage(*window, 0);
    return window;
  }
  QString GamesImage() const { return packs_ + QStringLiteral("/Games.tpk"); }
  static frontend::ContentsReader* Reader(frmMain& window) {
    auto* reader = window.findChild<frontend::ContentsReader*>(QStringLiteral("contentsReader"));
    EXPECT_NE(reader, nullptr);
    return reader;
  }
  // Lets the window work until the report that the panel waits for has come, within a
  // deadline; false when it did not come.
  static bool ReportCame(frmMain& window) {
    frontend::ContentsReader* reader = Reader(window);
    if (reader == nullptr || !reader->Running()) return reader != nullptr;
    QEventLoop loop;
    bool came = false;
    QObject::connect(reader, &frontend::ContentsReader::Finished, &loop, [&] {
      came = true;
      loop.quit();
    });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    return came;
  }
  // The reader's tpkinfo process that runs now; null without one.
  static QProcess* Running(frontend::ContentsReader& reader) {
    for (QProcess* run : reader.findChildren<QProcess*>())
      if (run->state() != QProcess::NotRunning) return run;
    return nullptr;
  }
  // Waits, within a deadline, for `run` to end; true when it ended killed.
  static bool Killed(QProcess* run) {
    QEventLoop loop;
    bool killed = false;
    QObject::connect(run, &QProcess::finished, &loop, [&](int, QProcess::ExitStatus status) {
      killed = status == QProcess::CrashExit;
      loop.quit();
    });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    if (run->state() != QProcess::NotRunning) loop.exec();
    return killed;
  }
  static QString Panel(frmMain& window) {
    return Control<QPlainTextEdit>(window, "tbContents")->toPlainText();
  }
  QString Shown(frmMain& window) {
    Control<QPushButton>(window, "pbContents")->click();
    EXPECT_TRUE(ReportCame(window));
    EXPECT_TRUE(Control<QGroupBox>(window, "fraContents")->isVisible());
    return Panel(window);
  }

  // The program folder's tpkinfo made a shell script with `body`; it notes each start in
  // Starts() and its arguments in Arguments().
  void FakeInspector(const QByteArray& body) {
    const QString inspector = program_ + QStringLiteral("/tpkinfo");
    QFile::remove(inspector);
    WriteFile(inspector, "#!/bin/sh\necho started >> '" + QFile::encodeName(Log()) +
                             "'\nprintf '%s\\n' \"$@\" > '" + QFile::encodeName(Args()) + "'\n" +
                             body + "\n");
    QFile::setPermissions(inspector, QFile::ReadOwner | QFile::ExeOwner);
  }
  int Starts() const { return int(ReadFile(Log()).count("started\n")); }
  QStringList Arguments() const {
    return QString::fromUtf8(ReadFile(Args())).split('\n', Qt::SkipEmptyParts);
  }
  QString Log() const { return dir_.path() + QStringLiteral("/inspector.log"); }
  QString Args() const { return dir_.path() + QStringLiteral("/inspector.args"); }

  // A FIFO that a fake inspector reads one line from before it goes on: it waits there until
  // Release(). Held open for writing, so that the inspector's open never waits.
  QByteArray Gate() {
    const QByteArray gate = QFile::encodeName(dir_.path() + QStringLiteral("/gate"));
    if (gateFd_ < 0) {
      EXPECT_EQ(::mkfifo(gate.constData(), 0600), 0);
      gateFd_ = ::open(gate.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      EXPECT_GE(gateFd_, 0);
    }
    return gate;
  }
  void Release() { EXPECT_EQ(::write(gateFd_, "go\n", 3), 3); }
  void TearDown() override {
    if (gateFd_ >= 0) ::close(gateFd_);
    MainWindow::TearDown();
  }
  int gateFd_ = -1;

  // Two procedure blocks, one of them deleted, a block of kind 2, a data file with live and
  // deleted records.
  static PackImageBuilder Generated() {
    PackImageBuilder b;
    b.block(0x83, "CARDS", procedure_body({0xAA}, bytes_of(std::string("P:\0", 3))))
        .block(0x03, "OLD", procedure_body({}, {}))
        .block(0x82, "TABLE", {1, 2, 3})
        .data_header(0x81, "PEOPLE", 0x91)
        .record(0x91, bytes_of("ann"))
        .record(0x91, bytes_of("cy"))
        .record(0x11, bytes_of("bob"))
        .end();
    return b;
  }
};

TEST_F(ContentsView, ButtonFollowsTheStartButton) {
  auto window = Open();
  window->SelectTab(frontend::kRestoreTab);
  auto* contents = Control<QPushButton>(*window, "pbContents");
  EXPECT_EQ(contents->text(), QStringLiteral("Contents..."));
  EXPECT_FALSE(contents->isEnabled());
  WriteFile(packs_ + QStringLiteral("/Games.tpk"), Image(2, "ab"));
  dialogs_.AnswerFileDialog(packs_ + QStringLiteral("/Games.tpk"));
  Control<QPushButton>(*window, "pbSelectImage")->click();
  EXPECT_TRUE(Control<QPushButton>(*window, "pbStartRestore")->isEnabled());
  EXPECT_TRUE(contents->isEnabled());
  // The button lies beside the window's own controls, not over them.
  for (const char* control :
       {"pbStartRestore", "hotRestoreHelp", "Label13", "cbImageMRU", "pbSelectImage"})
    EXPECT_FALSE(contents->geometry().intersects(Control<QWidget>(*window, control)->geometry()))
        << control;
}

TEST_F(ContentsView, GeneratedImageShowsItsSizeBlocksByKindAndDataFiles) {
  const Bytes file = Generated().file();
  auto window = OpenOn(file);
  const QString text = Shown(*window);
  const QString expected = QStringLiteral(
                               "Games.tpk\n"
                               "File size %1 bytes, image %2 bytes\n"
                               "\n"
                               "Blocks by kind\n"
                               "  kind 2: 1 block\n"
                               "  kind 3 (procedure): 1 block, 1 deleted\n"
                               "Data files\n"
                               "  PEOPLE (type 0x91): 2 records, 1 deleted\n"
                               "\n"
                               "The image is whole.")
                               .arg(file.size())
                               .arg(file.size() - 8);
  EXPECT_EQ(text, expected);
  auto* panel = Control<QGroupBox>(*window, "fraContents");
  EXPECT_EQ(panel->pos(), QPoint(40, 48));  // where the help panels open: 600, 720 twips
  EXPECT_EQ(panel->title(), QStringLiteral("Contents"));
  // Looking is not restoring: nothing started, the list and the start button as they were.
  EXPECT_TRUE(launcher_.Started().empty());
  EXPECT_TRUE(Messages().empty());
  EXPECT_TRUE(Control<QPushButton>(*window, "pbStartRestore")->isEnabled());
  Control<QPushButton>(*window, "cbCloseContents")->click();
  EXPECT_FALSE(panel->isVisible());
  // Shown from the program (the screenshots), the report is in place when the call returns.
  window->ShowContents(GamesImage());
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(Panel(*window), expected);
}

TEST_F(ContentsView, DamagedImageShowsWhatWasFoundAndWhereItIsDamaged) {
  const PackImageBuilder b = Generated();
  Bytes cut = b.file();
  const std::int32_t table = 16 + 11 + 4 + 8 + 11 + 4 + 4;  // the TABLE block's header
  cut.resize(std::size_t(table + 11 + 4 + 1));              // inside its body
  auto window = OpenOn(cut);
  const QString text = Shown(*window);
  EXPECT_TRUE(text.contains(QStringLiteral("  kind 3 (procedure): 1 block, 1 deleted\n")))
      << qPrintable(text);
  EXPECT_TRUE(text.contains(QStringLiteral("No data files"))) << qPrintable(text);
  EXPECT_TRUE(
      text.endsWith(QStringLiteral("\nDamaged at offset %1 (0x%2): this record runs past the end: "
                                   "the file ends at offset %3")
                        .arg(table)
                        .arg(QString::number(table, 16).toUpper())
                        .arg(cut.size())))
      << qPrintable(text);
  EXPECT_FALSE(text.contains(QStringLiteral("The image is whole.")));
}

TEST_F(ContentsView, PanelClosesOnATabChangeAndOnAnotherImage) {
  auto window = OpenOn(Generated().file());
  auto* panel = Control<QGroupBox>(*window, "fraContents");
  Shown(*window);
  window->SelectTab(frontend::kAboutTab);
  EXPECT_FALSE(panel->isVisible());
  window->SelectTab(frontend::kRestoreTab);
  Shown(*window);
  ChooseImage(*window, 0);
  EXPECT_FALSE(panel->isVisible());
}

// When tpkinfo gives no report the panel says why, and nothing else happens. Every run gets
// the image's name as one word after "--".
TEST_F(ContentsView, NoReportIsSaidInThePanel) {
  const struct {
    const char* what;
    const char* body;  // of the fake tpkinfo
    const char* said;
  } cases[] = {
      {"cannot read", "exit 2", "tpkinfo could not read the image (exit code 2)."},
      {"ended by a signal", "kill -9 $$", "tpkinfo could not read the image (exit code 137)."},
      {"not a report", "echo 'Usage: tpkinfo'", "The report of tpkinfo could not be read."},
      {"cut report", "printf '{\"file_size\": 3, '; exit 1",
       "The report of tpkinfo could not be read."},
  };
  auto window = OpenOn(Generated().file());
  for (const auto& c : cases) {
    FakeInspector(c.body);
    EXPECT_EQ(Shown(*window), QStringLiteral("Games.tpk\n\n") + QString::fromLatin1(c.said))
        << c.what;
    EXPECT_EQ(Arguments(), QStringList({"--json", "--", GamesImage()})) << c.what;
  }
  EXPECT_EQ(Starts(), int(std::size(cases)));
  EXPECT_TRUE(Messages().empty());
  EXPECT_TRUE(launcher_.Started().empty());

  // Without tpkinfo in the program folder, or with one that cannot be started.
  const QString notFound =
      QStringLiteral("Games.tpk\n\ntpkinfo was not found in the program folder:\n") + program_;
  QFile::setPermissions(program_ + QStringLiteral("/tpkinfo"), QFile::ReadOwner);
  EXPECT_EQ(Shown(*window), notFound);
  QFile::remove(program_ + QStringLiteral("/tpkinfo"));
  EXPECT_EQ(Shown(*window), notFound);
  EXPECT_EQ(Starts(), int(std::size(cases)));
}

// tpkinfo runs while the window goes on: the panel says it reads until the report comes, and
// a second click meanwhile starts no second run.
TEST_F(ContentsView, PanelSaysItReadsUntilTheReportComes) {
  const QString real = dir_.path() + QStringLiteral("/real-tpkinfo");
  ASSERT_TRUE(QFile::copy(program_ + QStringLiteral("/tpkinfo"), real));
  FakeInspector("read line < '" + Gate() + "'\nexec '" + QFile::encodeName(real) + "' \"$@\"");
  const Bytes file = Generated().file();
  auto window = OpenOn(file);
  auto* button = Control<QPushButton>(*window, "pbContents");
  button->click();
  EXPECT_TRUE(Control<QGroupBox>(*window, "fraContents")->isVisible());
  EXPECT_EQ(Panel(*window), QStringLiteral("Games.tpk\n\nReading the image..."));
  QProcess* run = Running(*Reader(*window));
  ASSERT_NE(run, nullptr);
  button->click();
  // Still that run, and no other (a run ended by a click would count until its end is seen).
  EXPECT_EQ(Reader(*window)->findChildren<QProcess*>().size(), 1);
  EXPECT_NE(run->state(), QProcess::NotRunning);
  EXPECT_EQ(Panel(*window), QStringLiteral("Games.tpk\n\nReading the image..."));
  Release();
  ASSERT_TRUE(ReportCame(*window));
  EXPECT_TRUE(Panel(*window).startsWith(
      QStringLiteral("Games.tpk\nFile size %1 bytes, image %2 bytes\n\nBlocks by kind\n")
          .arg(file.size())
          .arg(file.size() - 8)))
      << qPrintable(Panel(*window));
  EXPECT_EQ(Starts(), 1);
}

// A closed panel ends its run (tpkinfo is killed); a run past the deadline is killed too,
// and the panel says so.
TEST_F(ContentsView, ClosedPanelEndsTheRunAndALateOneIsGivenUp) {
  FakeInspector("read line < '" + Gate() + "'\necho '{}'");
  auto window = OpenOn(Generated().file(), 200);
  auto* panel = Control<QGroupBox>(*window, "fraContents");
  const struct {
    const char* what;
    void (*close)(frmMain&);
  } closes[] = {
      {"close button", [](frmMain& w) { Control<QPushButton>(w, "cbCloseContents")->click(); }},
      {"tab change", [](frmMain& w) { w.SelectTab(frontend::kAboutTab); }},
      {"another image", [](frmMain& w) { ChooseImage(w, 0); }},
  };
  for (const auto& c : closes) {
    window->SelectTab(frontend::kRestoreTab);
    Control<QPushButton>(*window, "pbContents")->click();
    QProcess* run = Running(*Reader(*window));
    ASSERT_NE(run, nullptr) << c.what;
    c.close(*window);
    EXPECT_FALSE(panel->isVisible()) << c.what;
    EXPECT_FALSE(Reader(*window)->Running()) << c.what;
    EXPECT_TRUE(Killed(run)) << c.what;
  }
  EXPECT_EQ(Panel(*window), QStringLiteral("Games.tpk\n\nReading the image..."));
  // Left open, the run that never answers is given up at the deadline.
  window->SelectTab(frontend::kRestoreTab);
  EXPECT_EQ(Shown(*window), QStringLiteral("Games.tpk\n\ntpkinfo did not finish in time."));
}

}  // namespace
}  // namespace frontend_test

// frmMain, the one window of Packvault: a tab control with the Restore, Backup, Setup and
// About tabs, and over it the at-work panel, the description panel, two help panels and the
// contents panel of the Restore tab (what the chosen image holds, from tpkinfo's report).
//
// The layout is the table of form.h, which the Win32 renderer reads too: frmMain makes a Qt
// widget of each row (named, placed, styled and ordered from it, twips turned into pixels at
// 96 dpi, 15 twips a pixel, scaled with the screen) and keeps the members by their names; the
// code here is the Qt side of the window. Its behaviour (Load, Unload, the event handlers, the
// recently used list) is frontend/main_form.h, shared with the Win32 window: this window is its
// view, and its services lead into the workflows of BackupWorkflow and RestoreWorkflow.
#pragma once

#include <QHash>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <span>

#include "frontend/BackupWorkflow.h"
#include "frontend/DosShell.h"
#include "frontend/ImageContents.h"
#include "frontend/Registry.h"
#include "frontend/form.h"
#include "frontend/main_form.h"
#include "platform/win/dialogs.h"
#include "platform/win/filesystem.h"

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTabBar;

namespace frontend {

class QtFormAdapter;

// A label that reacts to a click, as the window's blue links do. It takes the focus with Tab
// and is pressed with Return, Enter or Space, like a button; a focused one shows a focus frame.
class HotLabel : public QLabel {
  Q_OBJECT
 public:
  explicit HotLabel(const QString& text, QWidget* parent = nullptr);
 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

// What the window is started with. Null services are replaced by the real ones.
struct frmMainOptions {
  QString programFolder;            // empty: the folder the program was started from
  win::Dialogs* dialogs = nullptr;  // message boxes and file dialogs; null: Qt's
  win::FileSystemObject* fs = nullptr;
  QString documentsFolder;              // empty: the user's documents folder
  QString makerFolder;                  // empty: the user's folder for the maker's files
  int versionMajor = PV_VERSION_MAJOR;  // the program's version numbers
  int versionMinor = PV_VERSION_MINOR;
  // How long tpkinfo may take for the contents panel.
  int contentsDeadlineMs = kContentsDeadlineMs;
};

class frmMain : public QWidget, public LaunchWindow {
  Q_OBJECT
 public:
  explicit frmMain(const frmMainOptions& options = {}, QWidget* parent = nullptr);
  ~frmMain() override;

  // One tab of the tab control: its caption as shown (form::Tabs() without the access-key
  // mark), the name of its picture in the documentation and the builder of its page's
  // behaviour. The form's table gives the tabs their order and the tab bar its sizes.
  struct TabPage {
    const char* caption;
    const char* picture;
    void (frmMain::*build)();
  };
  static std::span<const TabPage> TabPages();

  // The description panel with `text`, where a restore start shows it (the tabs stay as they
  // are; the restore start disables them itself).
  void ShowFileInfo(const QString& text);
  // The contents panel for `image`, holding what tpkinfo of the program folder reports on it
  // when this returns; the window's messages are processed meanwhile. The Contents... button
  // starts the same read and returns at once, the panel saying that it reads.
  void ShowContents(const QString& image);

  // The tab control's current tab, and a tab change as a click on its caption makes it.
  int Tab() const;
  void SelectTab(int index);

  QStringList MRU() const;
  QString CurrentPath() const;
  DosShell& Shell() { return shell_; }

  // LaunchWindow: what the launch sequence does to the window.
  void ShowAtWork(const QString& labelText) override;
  void HideAtWork() override;
  void SetTabsEnabled(bool enabled) override;
  void Minimize() override;
  void RestoreNormal() override;
  win::HWND Handle() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // Building the window, in the order the constructor calls them.
  void BuildWindow();
  void BuildTabControl();
  void BuildControls();  // a widget for every row of form::Controls()
  void BuildRestoreTab();
  void BuildBackupTab();
  void BuildSetupTab();
  void BuildAboutTab();
  void BuildPanels();
  void BuildHelpPanels();
  void BuildContentsPanel();
  void BuildTabOrder();
  void BindAccessKeys();
  void ConnectEvents();
  // A click (or change) of the row's widget goes to the shared handlers under its name.
  void Route(QWidget* widget, const char* name);
  void ShowReport(const QString& image, const ImageContents& contents);

  // Helpers.
  int Tw(int twips) const;  // twips to pixels
  QWidget* Page(int index) const;
  // The Qt widget of one row of the form, made, named, placed and styled.
  QWidget* Build(const form::Control& row);
  // The widget of that full name (form::Name()), which the table must hold.
  template <typename T>
  T* Member(const QString& name) const;
  // The tab stops of `page` inside `parent` (nullptr: on the page or window itself) after
  // `previous` in the Tab order; `previous` ends as the last of them.
  void ChainTabStops(int page, const char* parent, QWidget*& previous);
  void FramedPanel(QGroupBox* panel, const QColor& colour) const;
  bool eventFilter(QObject* watched, QEvent* event) override;
  WorkflowServices Services();
  friend class QtFormAdapter;

  frmMainOptions options_;
  double scale_ = 1.0;
  std::unique_ptr<win::Dialogs> ownDialogs_;
  std::unique_ptr<win::FileSystemObject> ownFs_;
  win::Dialogs* dialogs_ = nullptr;
  win::FileSystemObject* fs = nullptr;
  DosShell shell_;
  win::CommonDialog oDialog;
  // The shared behaviour, over this window.
  std::unique_ptr<QtFormAdapter> adapter_;
  std::unique_ptr<mainform::MainForm> form_;

  // Every widget made from the form, by its full name.
  QHash<QString, QWidget*> controls_;

  // Controls, named as in the window's design.
  QWidget* SSTab1 = nullptr;
  QTabBar* tabBar_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QLabel* lblProgName[4] = {};
  QLabel* lblProgVersion[4] = {};
  QPushButton* pbSelectImage = nullptr;
  QComboBox* cbImageMRU = nullptr;
  HotLabel* hotRestoreHelp = nullptr;
  QPushButton* pbStartRestore = nullptr;
  QLineEdit* tbBackupFile = nullptr;
  QPushButton* pbBackupFile = nullptr;
  QPushButton* pbStartBackup = nullptr;
  QRadioButton* obPort[3] = {};  // obPort[1] COM1, obPort[2] COM2
  HotLabel* hotPortHelp = nullptr;
  QLabel* lblMakerFiles = nullptr;    // Setup tab: where the maker's files were found
  QLabel* lblBackupFolder = nullptr;  // Backup tab: the folder a backup is filed in
  QWidget* fraAtWork = nullptr;
  QLabel* lblAtWork = nullptr;
  QGroupBox* fraFileInfo = nullptr;
  QPlainTextEdit* tbFileInfo = nullptr;
  QPushButton* pbFileinfoCont = nullptr;
  QPushButton* pbFileinfoAbort = nullptr;
  QGroupBox* fraRestoreHelp = nullptr;
  QPushButton* cbCloseRestoreHelp = nullptr;
  QGroupBox* fraPortHelp = nullptr;
  QPushButton* cbClosePortHelp = nullptr;
  // The contents view, ours beside the window's design: a button beside pbStartRestore, enabled
  // with it, and a panel in the help panels' style.
  QPushButton* pbContents = nullptr;
  QGroupBox* fraContents = nullptr;
  QPlainTextEdit* tbContents = nullptr;
  QPushButton* cbCloseContents = nullptr;
  // Runs tpkinfo for the panel; a panel that is closed ends the run.
  ContentsReader* contentsReader_ = nullptr;
};

}  // namespace frontend

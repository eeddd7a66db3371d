// The main window: layout, Load and Unload, the tab control, the help panels, the contents
// panel and the event handlers that lead into the two workflows.
#include "frontend/frmMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QIcon>
#include <QLineEdit>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QTabBar>

#include <string_view>

#include "frontend/ImageContents.h"
#include "frontend/RestoreWorkflow.h"
#include "platform/win/long_names.h"
#include "platform/win/runtime.h"
#include "platform/win/window.h"

namespace frontend {

namespace {

// Window and tab control, in twips.
constexpr int kClientWidth = 5895;
constexpr int kClientHeight = 3735;
constexpr int kTabWidth = 5895;
constexpr int kTabHeight = 3755;
// The tab captions run down the left edge; the pages begin to their right.
constexpr int kPageLeft = 360;
constexpr int kHelpLeft = 600;
constexpr int kPanelTop = 720;       // where the description, help and contents panels open
constexpr int kPanelHidden = -3000;  // their place while hidden, above the window
constexpr int kAtWorkLeft = 360;
// The help and contents panels, and the close button at their foot.
constexpr int kHelpWidth = 5055;
constexpr int kHelpHeight = 2930;
constexpr int kCloseLeft = 3960;
constexpr int kCloseTop = 2590;
// Pixels of a caption's frame inside its share of the tab bar.
constexpr int kCaptionInset = 3;

const QColor kLightYellow(255, 255, 192);
const QColor kDarkRed(192, 0, 0);
const QColor kLinkBlue(0, 0, 255);

const QString kFilter = QStringLiteral("Quarvel pack images (*.tpk)|*.tpk");
const QString kCloseRefused = QStringLiteral(
    "You can't close Packvault now! Please close the program that was launched first.");

// Verdana where it is installed, else a sans of the same metrics.
QFont Verdana(double points, bool bold = false, bool italic = false, bool underline = false) {
  QFont font;
  font.setFamilies({QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans")});
  font.setPointSizeF(points);
  font.setBold(bold);
  font.setItalic(italic);
  font.setUnderline(underline);
  return font;
}

QFont TabCaptionFont() {
  QFont font;
  font.setFamilies(
      {QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
  font.setPointSizeF(9.75);
  font.setBold(true);
  return font;
}

void Colour(QWidget* widget, QPalette::ColorRole role, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(role, colour);
  widget->setPalette(palette);
}

void Background(QWidget* widget, const QColor& colour) {
  widget->setAutoFillBackground(true);
  Colour(widget, QPalette::Window, colour);
}

}  // namespace

HotLabel::HotLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setFocusPolicy(Qt::StrongFocus);
}

void HotLabel::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        emit clicked();
        event->accept();
        return;
      }
      break;
    default: break;
  }
  QLabel::keyPressEvent(event);
}

void HotLabel::paintEvent(QPaintEvent* event) {
  QLabel::paintEvent(event);
  if (!hasFocus()) return;
  QPainter painter(this);
  QStyleOptionFocusRect option;
  option.initFrom(this);
  option.backgroundColor = palette().color(QPalette::Window);
  style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

void HotLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    emit clicked();
  QLabel::mouseReleaseEvent(event);
}

frmMain::frmMain(const frmMainOptions& options, QWidget* parent)
    : QWidget(parent), options_(options) {
  BuildWindow();
  BuildTabControl();
  for (const TabPage& page : TabPages()) (this->*page.build)();
  BuildPanels();
  BuildHelpPanels();
  BuildContentsPanel();
  ConnectEvents();
  Form_Load();
}

std::span<const frmMain::TabPage> frmMain::TabPages() {
  static constexpr TabPage pages[] = {{"Restore", "restore", &frmMain::BuildRestoreTab},
                                      {"Backup", "backup", &frmMain::BuildBackupTab},
                                      {"Setup", "setup", &frmMain::BuildSetupTab},
                                      {"About", "about", &frmMain::BuildAboutTab}};
  static_assert(std::string_view(pages[kRestoreTab].caption) == "Restore");
  static_assert(std::string_view(pages[kBackupTab].caption) == "Backup");
  static_assert(std::string_view(pages[kSetupTab].caption) == "Setup");
  static_assert(std::string_view(pages[kAboutTab].caption) == "About");
  return pages;
}

frmMain::~frmMain() = default;

// ---- Layout ---------------------------------------------------------------------------------

int frmMain::Tw(int twips) const { return qRound(twips * scale_ / 15.0); }

void frmMain::Place(QWidget* widget, int left, int top, int width, int height) const {
  widget->setGeometry(Tw(left), Tw(top), Tw(width), Tw(height));
}

// Controls of a tab page are placed in the tab control's terms, as designed.
void frmMain::PlaceOnPage(QWidget* widget, int left, int top, int width, int height) const {
  Place(widget, left - kPageLeft, top, width, height);
}

QWidget* frmMain::Page(int index) const { return pages_->widget(index); }

QLabel* frmMain::AddLabel(QWidget* parent, const QString& text, const QFont& font, int left,
                          int top, int width, int height, bool onPage) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  if (onPage)
    PlaceOnPage(label, left, top, width, height);
  else
    Place(label, left, top, width, height);
  return label;
}

void frmMain::AddTexts(QWidget* parent, std::initializer_list<StaticText> texts, bool onPage) {
  for (const StaticText& t : texts) {
    QLabel* label =
        AddLabel(parent, QString::fromUtf8(t.text), Verdana(t.points, false, false, t.underline),
                 t.left, t.top, t.width, t.height, onPage);
    label->setObjectName(QString::fromUtf8(t.name));
    if (t.darkRed) Colour(label, QPalette::WindowText, kDarkRed);
  }
}

QPushButton* frmMain::AddButton(QWidget* parent, const QString& text, bool lightYellow,
                                const QFont& font, int left, int top, int width, int height,
                                bool onPage) {
  auto* button = new QPushButton(text, parent);
  button->setFont(font);
  // Return presses a focused button, as Space does.
  button->setAutoDefault(true);
  Colour(button, QPalette::Button, lightYellow ? kLightYellow : QColor(Qt::white));
  if (onPage)
    PlaceOnPage(button, left, top, width, height);
  else
    Place(button, left, top, width, height);
  return button;
}

void frmMain::BuildWindow() {
  if (QScreen* screen = QGuiApplication::primaryScreen())
    scale_ = screen->logicalDotsPerInch() / 96.0;
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(QStringLiteral("Packvault"));
  setWindowIcon(
      QIcon::fromTheme(QStringLiteral("packvault"), style()->standardIcon(QStyle::SP_DriveFDIcon)));
  // Fixed single border: no resizing, no maximize button.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(Tw(kClientWidth), Tw(kClientHeight));
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());

  if (options_.dialogs == nullptr) ownDialogs_ = std::make_unique<win::QtDialogs>(this);
  dialogs_ = options_.dialogs ? options_.dialogs : ownDialogs_.get();
  if (options_.fs == nullptr) ownFs_ = std::make_unique<win::FileSystemObject>();
  fs = options_.fs ? options_.fs : ownFs_.get();
  if (options_.programFolder.isEmpty()) options_.programFolder = win::AppPath();
  if (options_.documentsFolder.isEmpty()) options_.documentsFolder = win::DocumentsFolder();
  if (options_.makerFolder.isEmpty()) options_.makerFolder = MakerFolder();
}

void frmMain::BuildTabControl() {
  SSTab1 = new QWidget(this);
  SSTab1->setObjectName(QStringLiteral("SSTab1"));
  Place(SSTab1, 0, 0, kTabWidth, kTabHeight);

  tabBar_ = new QTabBar(SSTab1);
  tabBar_->setObjectName(QStringLiteral("SSTab1_captions"));
  tabBar_->setShape(QTabBar::RoundedWest);
  tabBar_->setFont(TabCaptionFont());
  tabBar_->setExpanding(true);
  tabBar_->setDrawBase(false);
  tabBar_->setUsesScrollButtons(false);
  // The captions share the edge evenly, as the tab control draws them.
  const int tabs = int(TabPages().size());
  tabBar_->setStyleSheet(
      QStringLiteral("QTabBar::tab { width: %1px; height: %2px; padding: 0px;"
                     " background-color: rgb(224, 224, 224); border: 1px solid gray;"
                     " border-top-left-radius: 4px; border-bottom-left-radius: 4px; }"
                     " QTabBar::tab:selected { background-color: white; border-right: none; }")
          .arg(Tw(kPageLeft) - kCaptionInset)
          .arg(Tw(kTabHeight) / tabs - kCaptionInset));
  Place(tabBar_, 0, 0, kPageLeft, kTabHeight);

  pages_ = new QStackedWidget(SSTab1);
  Place(pages_, kPageLeft, 0, kTabWidth - kPageLeft, kTabHeight);

  for (int i = 0; i < tabs; ++i) {
    tabBar_->addTab(QString::fromLatin1(TabPages()[i].caption));
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("page%1").arg(i));
    Background(page, Qt::white);
    pages_->addWidget(page);

    // The three labels every page carries.
    auto* background = new QLabel(page);
    background->setObjectName(QStringLiteral("lblBackGround%1").arg(i));
    Background(background, Qt::white);
    PlaceOnPage(background, 360, 40, 5500, 3660);

    lblProgName[i] = AddLabel(page, QString(), Verdana(32.25, true, true), 600, 0, 4455, 735);
    lblProgName[i]->setObjectName(QStringLiteral("lblProgName%1").arg(i));
    lblProgName[i]->setWordWrap(false);
    lblProgName[i]->setText(i == kRestoreTab ? QStringLiteral("Packrevive")
                                             : QStringLiteral("Packvault"));
    Colour(lblProgName[i], QPalette::WindowText, kDarkRed);

    lblProgVersion[i] = AddLabel(page, QString(), Verdana(8.25, true, true), 5040, 480, 735, 255);
    lblProgVersion[i]->setObjectName(QStringLiteral("lblProgVersion%1").arg(i));
    lblProgVersion[i]->setWordWrap(false);
    Colour(lblProgVersion[i], QPalette::WindowText, kDarkRed);
  }
}

void frmMain::BuildRestoreTab() {
  QWidget* page = Page(kRestoreTab);
  pbSelectImage = AddButton(page, QStringLiteral("Select pack image to restore..."), true,
                            Verdana(9), 1320, 1080, 3495, 375);
  pbSelectImage->setObjectName(QStringLiteral("pbSelectImage"));

  cbImageMRU = new QComboBox(page);
  cbImageMRU->setObjectName(QStringLiteral("cbImageMRU"));
  cbImageMRU->setEditable(false);
  PlaceOnPage(cbImageMRU, 1335, 1440, 3505, 315);
  cbImageMRU->hide();

  AddTexts(page, {{"Label13",
                   "The data will be appended to the pack if it is not blank. Only the "
                   "installation of a device driver requires a RAM pack or an unsized data "
                   "pack.",
                   9, 720, 1980, 4935, 975}});

  hotRestoreHelp = new HotLabel(QStringLiteral("More info..."), page);
  hotRestoreHelp->setObjectName(QStringLiteral("hotRestoreHelp"));
  hotRestoreHelp->setFont(Verdana(8.25, false, false, true));
  Colour(hotRestoreHelp, QPalette::WindowText, kLinkBlue);
  hotRestoreHelp->setCursor(Qt::PointingHandCursor);
  hotRestoreHelp->adjustSize();
  hotRestoreHelp->move(Tw(3600 - kPageLeft), Tw(2620));

  pbStartRestore = AddButton(page, QStringLiteral("Start restoring..."), true, Verdana(9), 3360,
                             3000, 2295, 495);
  pbStartRestore->setObjectName(QStringLiteral("pbStartRestore"));
  pbStartRestore->setEnabled(false);

  // Left of the start button, below the text: what the chosen image holds, before it goes.
  pbContents =
      AddButton(page, QStringLiteral("Contents..."), true, Verdana(9), 720, 3000, 1935, 495);
  pbContents->setObjectName(QStringLiteral("pbContents"));
  pbContents->setEnabled(false);
}

void frmMain::BuildBackupTab() {
  QWidget* page = Page(kBackupTab);
  AddTexts(page, {{"Label10", "Select a name for the pack image:", 9, 600, 960, 5055, 255},
                  {"Label11", "Backup name", 9, 600, 1365, 1335, 255}});

  tbBackupFile = new QLineEdit(page);
  tbBackupFile->setObjectName(QStringLiteral("tbBackupFile"));
  tbBackupFile->setFont(Verdana(9));
  Colour(tbBackupFile, QPalette::Base, kLightYellow);
  PlaceOnPage(tbBackupFile, 1920, 1320, 3255, 315);

  pbBackupFile = AddButton(page, QString(), true, Verdana(9), 5160, 1305, 495, 315);
  pbBackupFile->setObjectName(QStringLiteral("pbBackupFile"));
  pbBackupFile->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  pbBackupFile->setToolTip(QStringLiteral("Browse..."));

  AddTexts(page, {{"Label12",
                   "You are not restricted to DOS conventions, Packvault will translate long "
                   "file names.",
                   8.25, 1920, 1680, 3735, 615},
                  {"Label1",
                   "After backing up, PAKDUMP will ask you if you want to break up the image "
                   "into files. Generally you will not need this feature, so answer No to that "
                   "question.",
                   9, 600, 2280, 5055, 735}});
  // Where the backup will be filed: the folder chosen last (the whole path in the tool tip),
  // beside the start button.
  lblBackupFolder = AddLabel(page, QString(), Verdana(7.5), 600, 3120, 2640, 255);
  lblBackupFolder->setObjectName(QStringLiteral("lblBackupFolder"));
  lblBackupFolder->setTextFormat(Qt::PlainText);

  pbStartBackup =
      AddButton(page, QStringLiteral("Start backup..."), true, Verdana(9), 3360, 3000, 2295, 495);
  pbStartBackup->setObjectName(QStringLiteral("pbStartBackup"));
  pbStartBackup->setEnabled(false);
}

void frmMain::BuildSetupTab() {
  QWidget* page = Page(kSetupTab);
  AddTexts(page, {{"Label2", "Select the serial port your Cordlet is connected to:", 9, 600, 1200,
                   5175, 255}});

  auto* label8 = new QLabel(page);
  label8->setObjectName(QStringLiteral("Label8"));
  Background(label8, kLightYellow);
  PlaceOnPage(label8, 1800, 1560, 2175, 735);

  for (int i = 1; i <= 2; ++i) {
    obPort[i] = new QRadioButton(QStringLiteral("COM%1").arg(i), page);
    obPort[i]->setObjectName(QStringLiteral("obPort%1").arg(i));
    obPort[i]->setFont(Verdana(9));
    // The indicator's field and the label are drawn from the Button and Window roles.
    Background(obPort[i], kLightYellow);
    Colour(obPort[i], QPalette::Button, kLightYellow);
    PlaceOnPage(obPort[i], 2040, i == 1 ? 1680 : 1920, 975, 255);
  }
  obPort[1]->setChecked(true);

  hotPortHelp = new HotLabel(QStringLiteral("Help"), page);
  hotPortHelp->setObjectName(QStringLiteral("hotPortHelp"));
  hotPortHelp->setFont(Verdana(9, false, false, true));
  hotPortHelp->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  Colour(hotPortHelp, QPalette::WindowText, kLinkBlue);
  hotPortHelp->setCursor(Qt::PointingHandCursor);
  PlaceOnPage(hotPortHelp, 3120, 1800, 735, 255);

  AddTexts(page, {{"Label3",
                   "Unfortunately, PAKBURN and PAKDUMP do only support these two ports. This "
                   "should be no problem with desktop computers, but it may be tricky to "
                   "configure an USB port extender connected to a laptop to use one of these "
                   "ports.",
                   8.25, 600, 2640, 4935, 975}});

  // Between the title and the port choice: which of the maker's files were found, and where
  // they go; the tool tip says where each one was found.
  lblMakerFiles = AddLabel(page, QString(), Verdana(7.5), 600, 750, 5175, 435);
  lblMakerFiles->setObjectName(QStringLiteral("lblMakerFiles"));
  lblMakerFiles->setTextFormat(Qt::PlainText);
  ShowMakerFiles();
}

void frmMain::ShowBackupFolder() {
  QString shown = QDir::toNativeSeparators(currentPath);
  const QString home = QDir::homePath();
  if (shown == home || shown.startsWith(home + QLatin1Char('/')))
    shown = QLatin1Char('~') + shown.mid(home.size());
  const QString text = QStringLiteral("Filed in: ") + shown;
  lblBackupFolder->setText(
      lblBackupFolder->fontMetrics().elidedText(text, Qt::ElideMiddle, lblBackupFolder->width()));
  lblBackupFolder->setToolTip(currentPath);
}

void frmMain::ShowMakerFiles() {
  lblMakerFiles->setText(AllMakerFilesStatus(options_.makerFolder, options_.programFolder));
  lblMakerFiles->setToolTip(
      MakerFilesDetail(kAllMakerFiles, options_.makerFolder, options_.programFolder));
}

void frmMain::BuildAboutTab() {
  QWidget* page = Page(kAboutTab);
  AddTexts(page, {{"Label4",
                   "Packvault is a shell around the programs PAKDUMP and PAKBURN from the "
                   "Quarvel Tabulon Developer Pack to keep you from typing annoying DOS command "
                   "line options.",
                   9, 600, 840, 5055, 855},
                  {"Label5",
                   "These programs will be launched with the settings    you supply, and you "
                   "will have to follow the instructions they display.",
                   9, 600, 1725, 5055, 735}});
}

// The at-work and description panels lie on the window, over the tab control.
void frmMain::BuildPanels() {
  fraAtWork = new QWidget(this);
  fraAtWork->setObjectName(QStringLiteral("fraAtWork"));
  Background(fraAtWork, Qt::white);
  Place(fraAtWork, 5640, 840, 5500, 2865);
  lblAtWork = AddLabel(fraAtWork, QString(), Verdana(9), 240, 600, 5055, 375, false);
  lblAtWork->setObjectName(QStringLiteral("lblAtWork"));
  AddTexts(fraAtWork,
           {{"Label14",
             "Please follow the instructions in that programs window. You can resume Packvault "
             "after the other program terminates.",
             9, 240, 1080, 5055, 855}},
           false);
  fraAtWork->hide();

  fraFileInfo = new QGroupBox(QStringLiteral("File Info"), this);
  fraFileInfo->setObjectName(QStringLiteral("fraFileInfo"));
  FramedPanel(fraFileInfo);
  Place(fraFileInfo, 480, -2520, 5295, 2895);
  tbFileInfo = new QPlainTextEdit(fraFileInfo);
  tbFileInfo->setObjectName(QStringLiteral("tbFileInfo"));
  tbFileInfo->setReadOnly(true);
  tbFileInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Place(tbFileInfo, 120, 240, 5055, 2175);
  pbFileinfoCont = AddButton(fraFileInfo, QStringLiteral("Continue"), false, font(), 2400, 2520,
                             1335, 255, false);
  pbFileinfoCont->setObjectName(QStringLiteral("pbFileinfoCont"));
  pbFileinfoAbort =
      AddButton(fraFileInfo, QStringLiteral("Abort"), false, font(), 3840, 2520, 1335, 255, false);
  pbFileinfoAbort->setObjectName(QStringLiteral("pbFileinfoAbort"));
  fraFileInfo->hide();
}

// A framed panel with its caption on the frame line, filled in light yellow.
void frmMain::FramedPanel(QGroupBox* panel) const {
  panel->setStyleSheet(
      QStringLiteral("QGroupBox { background-color: rgb(255, 255, 192); border: 1px solid gray;"
                     " margin-top: %1px; }"
                     " QGroupBox::title { subcontrol-origin: margin; left: %2px; padding: 0px 2px;"
                     " background-color: rgb(255, 255, 192); }"
                     " QPushButton { background-color: white; border: 1px solid gray; }")
          .arg(Tw(90))
          .arg(Tw(120)));
}

QGroupBox* frmMain::AddHelpPanel(const QString& name) {
  auto* panel = new QGroupBox(QStringLiteral("Help"), this);
  panel->setObjectName(name);
  FramedPanel(panel);
  // Hidden and outside the visible area until asked for.
  Place(panel, kHelpLeft, kPanelHidden, kHelpWidth, kHelpHeight);
  panel->hide();
  return panel;
}

QPushButton* frmMain::AddCloseHelpButton(QGroupBox* panel, const QString& name) {
  QPushButton* button = AddButton(panel, QStringLiteral("Close Help"), false, font(), kCloseLeft,
                                  kCloseTop, 975, 255, false);
  button->setObjectName(name);
  return button;
}

void frmMain::BuildHelpPanels() {
  fraRestoreHelp = AddHelpPanel(QStringLiteral("fraRestoreHelp"));
  AddTexts(fraRestoreHelp,
           {{"Label15", "Restoring a program pack with a device driver:", 8.25, 120, 240, 4815, 255,
             true, true},
            {"Label16",
             "Some program packs install a device driver. Typically this driver adds entries to "
             "the main menu, or starts the program on booting the pack. Since the driver has to "
             "be the first item on a pack, such data cannot be appended to a pack.",
             8.25, 120, 480, 4815, 1095},
            {"Label17",
             "To install a device driver you need a RAM pack, a flash pack (which will be "
             "formatted) or an unsized data pack, that is one freshly formatted and not yet "
             "used in the handheld.",
             8.25, 120, 1500, 4815, 1095},
            {"Label18", "Don't insert the pack until you're asked to do so!", 8.25, 120, 2320, 4815,
             450, false, true}},
           false);
  cbCloseRestoreHelp = AddCloseHelpButton(fraRestoreHelp, QStringLiteral("cbCloseRestoreHelp"));

  fraPortHelp = AddHelpPanel(QStringLiteral("fraPortHelp"));
  AddTexts(fraPortHelp,
           {{"Label22", "Connecting the Cordlet to a PC:", 8.25, 120, 240, 4815, 255, true, true}},
           false);
  // The help's words for a Linux PC follow those for COM1 and COM2: more than the panel
  // holds, so its body scrolls.
  auto* portHelpBody = new QScrollArea(fraPortHelp);
  portHelpBody->setObjectName(QStringLiteral("scrPortHelp"));
  portHelpBody->setFrameShape(QFrame::NoFrame);
  portHelpBody->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  portHelpBody->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The panel's own colour shows through the body and its viewport.
  portHelpBody->setStyleSheet(
      QStringLiteral("QScrollArea, QScrollArea > QWidget, QScrollArea > QWidget > QWidget "
                     "{ background: transparent; }"));
  Place(portHelpBody, 120, 480, 4815, kCloseTop - 480 - 60);
  auto* portHelpText = new QWidget;
  portHelpText->setAutoFillBackground(false);
  const int textWidth = 4815 - 300;
  AddTexts(portHelpText,
           {{"Label21",
             "Locate the serial port on your PC. It is a 9-pin, male plug. Most Cordlets have a "
             "25-pin plug, so you will have to use an adapter. If you havn't got one, go and buy "
             "a 'serial 25-to-9 adapter' - they are cheap! Don't try to plug several other "
             "adapters and cables together, it will most likely not work.",
             8.25, 0, 0, textWidth, 1260},
            {"Label20",
             "If you found more than one port, look at their labels to find out which are COM1 "
             "and COM2. Attach your cable to one of them and select the appropriated port on "
             "the Setup tab.",
             8.25, 0, 1260, textWidth, 855},
            {"Label23", "On a Linux PC:", 8.25, 0, 2160, textWidth, 255, true},
            {"Label24",
             "COM1 is the device named in the variable PAKDUMP_COM1, COM2 the one in "
             "PAKDUMP_COM2. The stable names of USB serial adapters are in /dev/serial/by-id/; "
             "name one of them, for example PAKDUMP_COM1=/dev/serial/by-id/usb-...-port0. "
             "Without the variable COM1 is the first adapter found there (COM2 the second), "
             "else /dev/ttyS0 (/dev/ttyS1).",
             8.25, 0, 2415, textWidth, 1500},
            {"Label25",
             "To use a serial port you must be in the group dialout: sudo usermod -aG dialout "
             "$USER, then log in again.",
             8.25, 0, 3915, textWidth, 615}},
           false);
  portHelpText->setFixedSize(Tw(textWidth), Tw(4560));
  portHelpBody->setWidget(portHelpText);
  cbClosePortHelp = AddCloseHelpButton(fraPortHelp, QStringLiteral("cbClosePortHelp"));
}

// The contents panel: a help panel's frame and place, the report in a read-only text box.
void frmMain::BuildContentsPanel() {
  fraContents = AddHelpPanel(QStringLiteral("fraContents"));
  fraContents->setTitle(QStringLiteral("Contents"));
  tbContents = new QPlainTextEdit(fraContents);
  tbContents->setObjectName(QStringLiteral("tbContents"));
  tbContents->setReadOnly(true);
  tbContents->setFont(Verdana(8.25));
  tbContents->setLineWrapMode(QPlainTextEdit::NoWrap);
  Place(tbContents, 120, 240, kHelpWidth - 240, kCloseTop - 240 - 90);
  cbCloseContents = AddButton(fraContents, QStringLiteral("Close"), false, font(), kCloseLeft,
                              kCloseTop, 975, 255, false);
  cbCloseContents->setObjectName(QStringLiteral("cbCloseContents"));
  contentsReader_ = new ContentsReader(this);
  contentsReader_->setObjectName(QStringLiteral("contentsReader"));
}

void frmMain::ConnectEvents() {
  connect(tabBar_, &QTabBar::currentChanged, this, [this](int index) {
    pages_->setCurrentIndex(index);
    // The user may have copied the maker's files in the meantime.
    if (index == kSetupTab) ShowMakerFiles();
    if (index == kBackupTab) ShowBackupFolder();
    SSTab1_Click();
  });
  connect(hotPortHelp, &HotLabel::clicked, this, [this] { ShowHelp(fraPortHelp); });
  connect(cbClosePortHelp, &QPushButton::clicked, fraPortHelp, &QWidget::hide);
  connect(cbClosePortHelp, &QPushButton::clicked, lblMakerFiles, &QWidget::show);
  connect(hotRestoreHelp, &HotLabel::clicked, this, [this] { ShowHelp(fraRestoreHelp); });
  connect(cbCloseRestoreHelp, &QPushButton::clicked, fraRestoreHelp, &QWidget::hide);
  connect(pbContents, &QPushButton::clicked, this, [this] { pbContents_Click(); });
  connect(cbCloseContents, &QPushButton::clicked, fraContents, &QWidget::hide);
  connect(contentsReader_, &ContentsReader::Finished, this, &frmMain::ShowReport);
  // The contents button follows the start button, which the image list enables and disables.
  pbStartRestore->installEventFilter(this);
  // Whatever closes the contents panel ends the read it waits for.
  fraContents->installEventFilter(this);

  connect(tbBackupFile, &QLineEdit::textChanged, this, [this] { tbBackupFile_Change(); });
  // Return in the name box is the button, when the button may be pressed.
  connect(tbBackupFile, &QLineEdit::returnPressed, this, [this] {
    if (pbStartBackup->isEnabled()) pbStartBackup->click();
  });
  connect(pbBackupFile, &QPushButton::clicked, this, [this] { pbBackupFile_Click(); });
  connect(pbStartBackup, &QPushButton::clicked, this, [this] { pbStartBackup_Click(); });

  connect(pbSelectImage, &QPushButton::clicked, this, [this] { pbSelectImage_Click(); });
  connect(cbImageMRU, &QComboBox::activated, this, [this] { cbImageMRU_Click(); });
  connect(pbStartRestore, &QPushButton::clicked, this, [this] { pbStartRestore_Click(); });
  connect(pbFileinfoAbort, &QPushButton::clicked, this, [this] { pbFileinfoAbort_Click(); });
  connect(pbFileinfoCont, &QPushButton::clicked, this, [this] { pbFileinfoCont_Click(); });
}

// ---- Load and Unload ------------------------------------------------------------------------

void frmMain::Form_Load() {
  currentPath = DefaultImageFolder(options_.programFolder, options_.documentsFolder);
  const QString version =
      QStringLiteral("V %1.%2").arg(options_.versionMajor).arg(options_.versionMinor);
  for (QLabel* label : lblProgVersion) label->setText(version);

  // Selecting About raises the tab Click, which sets the caption and hides the help panels;
  // the tab bar starts on Restore, so the change always happens.
  SelectTab(kAboutTab);
  PackImageMRU.clear();

  const Settings settings = LoadSettings(currentPath);
  // Started from the desktop nobody reads stderr: a lost port, folder and list are told here.
  if (!settings.storeProblem.isEmpty())
    dialogs_->MsgBox(settings.storeProblem, win::vbOKOnly | win::vbExclamation,
                     QStringLiteral("Packvault"));
  obPort[settings.port == 2 ? 2 : 1]->setChecked(true);
  currentPath = settings.currentPath;
  PackImageMRU = settings.PackImageMRU;
  if (settings.mruLoaded) {
    FillMRUCombo(PackImageMRU, currentPath, Controls());
    cbImageMRU->show();
  }
  ShowBackupFolder();
}

bool frmMain::Form_Unload() {
  if (shell_.launchBusy) {
    dialogs_->MsgBox(kCloseRefused, win::vbOKOnly | win::vbCritical, QStringLiteral("Packvault"));
    return false;
  }
  Settings settings;
  settings.port = obPort[1]->isChecked() ? 1 : 2;
  settings.currentPath = currentPath;
  settings.PackImageMRU = PackImageMRU;
  SaveSettings(settings);
  return true;
}

void frmMain::closeEvent(QCloseEvent* event) {
  if (Form_Unload())
    event->accept();
  else
    event->ignore();
}

// ---- Tabs and help panels -------------------------------------------------------------------

int frmMain::Tab() const { return tabBar_->currentIndex(); }

void frmMain::SelectTab(int index) { tabBar_->setCurrentIndex(index); }

void frmMain::SSTab1_Click() {
  setWindowTitle(QStringLiteral("Packvault"));
  if (Tab() == kRestoreTab) setWindowTitle(QStringLiteral("Packrevive"));
  if (Tab() == kBackupTab) tbBackupFile->setFocus(Qt::OtherFocusReason);
  fraPortHelp->hide();
  fraRestoreHelp->hide();
  fraContents->hide();
  lblMakerFiles->show();
}

void frmMain::ShowHelp(QGroupBox* panel) {
  // The port help's title strip is open at the top; the maker's files line would show through.
  if (panel == fraPortHelp) lblMakerFiles->hide();
  panel->move(Tw(kHelpLeft), Tw(kPanelTop));
  panel->show();
  panel->raise();
}

// ---- The launch sequence's view of the window -----------------------------------------------

void frmMain::ShowFileInfo(const QString& text) {
  tbFileInfo->setPlainText(text);
  fraFileInfo->move(fraFileInfo->x(), Tw(kPanelTop));
  fraFileInfo->show();
  fraFileInfo->raise();
  tbFileInfo->moveCursor(QTextCursor::Start);
}

void frmMain::ShowContents(const QString& image) {
  ReadContents(image);
  contentsReader_->WaitForEnd();
}

void frmMain::ReadContents(const QString& image) {
  // A second click while this image is read leaves that run alone; another image ends it.
  if (!contentsReader_->Running() || contentsReader_->Image() != image) {
    tbContents->setPlainText(ReadingText(QFileInfo(image).fileName()));
    contentsReader_->Start(options_.programFolder, image, options_.contentsDeadlineMs);
  }
  ShowHelp(fraContents);
}

void frmMain::ShowReport(const QString& image, const ImageContents& contents) {
  tbContents->setPlainText(ContentsText(contents, QFileInfo(image).fileName()));
  tbContents->moveCursor(QTextCursor::Start);
}

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
  if (watched == pbStartRestore && event->type() == QEvent::EnabledChange)
    pbContents->setEnabled(!pbStartRestore->testAttribute(Qt::WA_ForceDisabled));
  // Hidden itself, not with the window (a minimized window keeps its panel and its read).
  if (watched == fraContents && event->type() == QEvent::Hide && fraContents->isHidden())
    contentsReader_->Cancel();
  return QWidget::eventFilter(watched, event);
}

void frmMain::ShowAtWork(const QString& labelText) {
  fraAtWork->move(Tw(kAtWorkLeft), fraAtWork->y());
  lblAtWork->setText(labelText);
  fraAtWork->show();
  fraAtWork->raise();
}

void frmMain::HideAtWork() { fraAtWork->hide(); }

void frmMain::SetTabsEnabled(bool enabled) { SSTab1->setEnabled(enabled); }

void frmMain::Minimize() { setWindowState(windowState() | Qt::WindowMinimized); }

void frmMain::RestoreNormal() { setWindowState(windowState() & ~Qt::WindowMinimized); }

win::HWND frmMain::Handle() { return win::HwndOf(this); }

// ---- Backup ---------------------------------------------------------------------------------

MRUControls frmMain::Controls() {
  MRUControls controls;
  controls.cbImageMRU = cbImageMRU;
  controls.pbStartRestore = pbStartRestore;
  controls.cbImageMRU_Click = [this] { cbImageMRU_Click(); };
  return controls;
}

bool frmMain::Com2Selected() const { return obPort[2]->isChecked(); }

WorkflowServices frmMain::Services() {
  return WorkflowServices{*fs,
                          *dialogs_,
                          shell_,
                          *this,
                          options_.programFolder,
                          options_.documentsFolder,
                          options_.makerFolder};
}

void frmMain::tbBackupFile_Change() {
  pbStartBackup->setEnabled(IsBackupName(tbBackupFile->text()));
}

void frmMain::pbBackupFile_Click() {
  oDialog.InitDir = currentPath;
  oDialog.FileName = tbBackupFile->text();
  oDialog.Filter = kFilter;
  oDialog.DefaultExt = QStringLiteral(".tpk");
  oDialog.Flags = win::cdlOFNPathMustExist | win::cdlOFNNoChangeDir;
  oDialog.ShowSave(*dialogs_);
  if (oDialog.FileName.isEmpty()) return;
  // The dialog gives a host path: a '\' in the chosen name belongs to the name.
  tbBackupFile->setText(win::LongBaseName(oDialog.FileName));
  pbStartBackup->setFocus(Qt::OtherFocusReason);
  currentPath = win::LongParentFolder(oDialog.FileName);
  FillMRUCombo(PackImageMRU, currentPath, Controls());
  ShowBackupFolder();
}

void frmMain::pbStartBackup_Click() {
  BackupRequest request;
  request.currentPath = currentPath;
  request.typedName = tbBackupFile->text();
  request.com2 = Com2Selected();
  const BackupResult filed = RunBackup(Services(), request);
  if (filed) AddToMRU(PackImageMRU, *filed, currentPath, Controls());
}

// ---- Restore --------------------------------------------------------------------------------

void frmMain::pbSelectImage_Click() {
  oDialog.InitDir = currentPath;
  oDialog.FileName.clear();
  oDialog.Filter = kFilter;
  oDialog.DefaultExt = QStringLiteral(".tpk");
  oDialog.Flags = win::cdlOFNFileMustExist | win::cdlOFNNoChangeDir;
  oDialog.ShowOpen(*dialogs_);
  if (oDialog.FileName.isEmpty()) return;
  currentPath = fs->GetParentFolderName(oDialog.FileName);
  AddToMRU(PackImageMRU, oDialog.FileName, currentPath, Controls());
}

void frmMain::cbImageMRU_Click() {
  // Another image: the contents shown were the earlier one's.
  fraContents->hide();
  const int index = cbImageMRU->currentIndex();
  if (index >= 1 && index < PackImageMRU.size()) {
    const QString entry = PackImageMRU.at(index);
    AddToMRU(PackImageMRU, entry, currentPath, Controls());
  }
  const bool selected = cbImageMRU->currentIndex() != -1;
  pbStartRestore->setEnabled(selected);
  if (selected) pbStartRestore->setFocus(Qt::OtherFocusReason);
}

void frmMain::pbStartRestore_Click() {
  if (PackImageMRU.isEmpty()) return;
  const RestoreStart start = StartRestore(Services(), PackImageMRU.first());
  switch (start.next) {
    case RestoreStart::Next::Removed:
      RemoveFromMRU(PackImageMRU, 1, currentPath, Controls());
      break;
    case RestoreStart::Next::ShowDescription:
      ShowFileInfo(start.description);
      SSTab1->setEnabled(false);
      break;
    case RestoreStart::Next::Restore: RestoreFirstEntry(); break;
  }
}

void frmMain::pbContents_Click() {
  if (PackImageMRU.isEmpty()) return;
  ReadContents(PackImageMRU.first());
}

void frmMain::pbFileinfoAbort_Click() {
  fraFileInfo->hide();
  SSTab1->setEnabled(true);
}

void frmMain::pbFileinfoCont_Click() {
  fraFileInfo->hide();
  SSTab1->setEnabled(true);
  RestoreFirstEntry();
}

void frmMain::RestoreFirstEntry() {
  if (PackImageMRU.isEmpty()) return;
  const RestoreResult result = RestoreImage(Services(), PackImageMRU.first(), Com2Selected());
  if (result.removeFirstEntry) RemoveFromMRU(PackImageMRU, 1, currentPath, Controls());
}

}  // namespace frontend

// The main window on Qt: the renderer of the form's table and the tab control, and the view and
// services (QtFormAdapter) over which the shared handlers of frontend/main_form.h run.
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
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QTabBar>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/ImageContents.h"
#include "frontend/LayerHost.h"
#include "frontend/RestoreWorkflow.h"
#include "platform/win/long_names.h"
#include "platform/win/runtime.h"
#include "platform/win/window.h"

namespace frontend {

namespace {

using form::Kind;

// The look of a framed panel on Qt (the Win32 renderer draws the system's group box): where
// its frame line runs below the caption's top, and how far in the caption begins.
constexpr int kFrameLineTwips = 90;
constexpr int kFrameCaptionTwips = 120;
// Pixels of a caption's frame inside its share of the tab bar.
constexpr int kCaptionInset = 3;

const QString kFilter = QStringLiteral("Quarvel pack images (*.tpk)|*.tpk");

QString Utf8(const std::string& text) { return QString::fromStdString(text); }

QString FullName(const form::Control& row) { return Utf8(form::Name(row)); }

// A caption as Qt is given it: without the table's access-key marks (the window binds the keys
// itself), and for the widgets that read '&' as a mark of their own, a '&' written "&&".
QString Shown(const char* caption, bool marksOfItsOwn = false) {
  QString text = Utf8(form::Plain(caption));
  if (marksOfItsOwn) text.replace(QLatin1Char('&'), QStringLiteral("&&"));
  return text;
}

QColor Rgb(std::uint32_t colour) { return QColor::fromRgb(QRgb(0xFF000000u | colour)); }

// The table's font: its face where it is installed, else a sans of the same metrics.
QFont QtFont(const form::Font& font) {
  QFont qt;
  QStringList families{QString::fromUtf8(font.face)};
  if (std::strcmp(font.face, "Arial") == 0) families << QStringLiteral("Liberation Sans");
  families << QStringLiteral("DejaVu Sans");
  qt.setFamilies(families);
  qt.setPointSizeF(font.points);
  qt.setBold(font.bold);
  qt.setItalic(font.italic);
  qt.setUnderline(font.underline);
  return qt;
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

bool HoldsControls(Kind kind) {
  return kind == Kind::Panel || kind == Kind::FramedPanel || kind == Kind::ScrollPanel;
}

bool SameParent(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

void SetUpLabel(QLabel* label, const form::Control& row) {
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(row.wrap);
  Qt::Alignment across = Qt::AlignLeft;
  if (row.align == form::Align::Center) across = Qt::AlignHCenter;
  if (row.align == form::Align::Right) across = Qt::AlignRight;
  label->setAlignment(across | Qt::AlignTop);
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
  BuildControls();
  for (const TabPage& page : TabPages()) (this->*page.build)();
  BuildPanels();
  BuildHelpPanels();
  BuildContentsPanel();
  BuildTabOrder();
  BindAccessKeys();
  adapter_ = std::make_unique<QtFormAdapter>(*this);
  form_ = std::make_unique<mainform::MainForm>(*adapter_, *adapter_, options_.versionMajor,
                                               options_.versionMinor);
  ConnectEvents();
  form_->Load();
}

std::span<const frmMain::TabPage> frmMain::TabPages() {
  static_assert(kRestoreTab == 0 && kBackupTab == 1 && kSetupTab == 2 && kAboutTab == 3);
  static constexpr void (frmMain::*builders[])() = {
      &frmMain::BuildRestoreTab, &frmMain::BuildBackupTab, &frmMain::BuildSetupTab,
      &frmMain::BuildAboutTab};
  static const std::vector<std::string> captions = [] {
    std::vector<std::string> plain;
    for (const form::Tab& tab : form::Tabs()) plain.push_back(form::Plain(tab.caption));
    return plain;
  }();
  static const std::vector<TabPage> pages = [] {
    std::vector<TabPage> table;
    const auto tabs = form::Tabs();
    Q_ASSERT(tabs.size() == std::size(builders));
    for (std::size_t i = 0; i < tabs.size() && i < std::size(builders); ++i)
      table.push_back({captions[i].c_str(), tabs[i].picture, builders[i]});
    return table;
  }();
  return pages;
}

frmMain::~frmMain() = default;

// ---- The form -------------------------------------------------------------------------------

int frmMain::Tw(int twips) const { return qRound(twips * scale_ / form::kTwipsPerPixel); }

QWidget* frmMain::Page(int index) const { return pages_->widget(index); }

template <typename T>
T* frmMain::Member(const QString& name) const {
  T* widget = qobject_cast<T*>(controls_.value(name));
  if (widget == nullptr) qFatal("frmMain: the form has no %s of that kind", qPrintable(name));
  return widget;
}

void frmMain::BuildWindow() {
  if (QScreen* screen = QGuiApplication::primaryScreen())
    scale_ = screen->logicalDotsPerInch() / 96.0;
  const form::Window& window = form::MainWindow();
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(QString::fromUtf8(window.title));
  setWindowIcon(
      QIcon::fromTheme(QStringLiteral("packvault"), style()->standardIcon(QStyle::SP_DriveFDIcon)));
  // Fixed single border: no resizing, no maximize button.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(Tw(window.clientWidth), Tw(window.clientHeight));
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

// The tab control: the captions down the left edge, sharing it evenly as the tab control draws
// them, and a white page for each tab to their right.
void frmMain::BuildTabControl() {
  const form::Window& window = form::MainWindow();
  SSTab1 = new QWidget(this);
  SSTab1->setObjectName(QStringLiteral("SSTab1"));
  SSTab1->setGeometry(0, 0, Tw(window.tabWidth), Tw(window.tabHeight));

  tabBar_ = new QTabBar(SSTab1);
  tabBar_->setObjectName(QStringLiteral("SSTab1_captions"));
  tabBar_->setShape(QTabBar::RoundedWest);
  tabBar_->setFont(QtFont(window.tabFont));
  tabBar_->setExpanding(true);
  tabBar_->setDrawBase(false);
  tabBar_->setUsesScrollButtons(false);
  const auto tabs = form::Tabs();
  tabBar_->setStyleSheet(
      QStringLiteral("QTabBar::tab { width: %1px; height: %2px; padding: 0px;"
                     " background-color: rgb(224, 224, 224); border: 1px solid gray;"
                     " border-top-left-radius: 4px; border-bottom-left-radius: 4px; }"
                     " QTabBar::tab:selected { background-color: white; border-right: none; }")
          .arg(Tw(window.pageLeft) - kCaptionInset)
          .arg(Tw(window.tabHeight) / int(tabs.size()) - kCaptionInset));
  tabBar_->setGeometry(0, 0, Tw(window.pageLeft), Tw(window.tabHeight));

  pages_ = new QStackedWidget(SSTab1);
  pages_->setGeometry(Tw(window.pageLeft), 0, Tw(window.tabWidth - window.pageLeft),
                      Tw(window.tabHeight));

  for (int i = 0; i < int(tabs.size()); ++i) {
    tabBar_->addTab(Shown(tabs[i].caption, true));
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("page%1").arg(i));
    Background(page, Qt::white);
    pages_->addWidget(page);
  }
}

void frmMain::BuildControls() {
  for (const form::Control& row : form::Controls()) controls_.insert(FullName(row), Build(row));
}

QWidget* frmMain::Build(const form::Control& row) {
  QWidget* parent = this;
  if (row.parent != nullptr)
    parent = controls_.value(QString::fromUtf8(row.parent));
  else if (row.page != form::kOnWindow)
    parent = Page(row.page);
  if (parent == nullptr) qFatal("frmMain: %s comes before its parent", row.name);
  // What a scroll panel holds scrolls in its viewport.
  auto* scroller = qobject_cast<QScrollArea*>(parent);

  const bool background = row.background != form::kDefaultColour;
  QWidget* widget = nullptr;
  switch (row.kind) {
    case Kind::Label: {
      auto* label = new QLabel(Shown(row.caption), parent);
      SetUpLabel(label, row);
      if (background) Background(label, Rgb(row.background));
      widget = label;
      break;
    }
    case Kind::Link: {
      auto* link = new HotLabel(Shown(row.caption), parent);
      SetUpLabel(link, row);
      link->setCursor(Qt::PointingHandCursor);
      widget = link;
      break;
    }
    case Kind::Button: {
      auto* button = new QPushButton(Shown(row.caption, true), parent);
      // Return presses a focused button, as Space does.
      button->setAutoDefault(true);
      if (background) Colour(button, QPalette::Button, Rgb(row.background));
      widget = button;
      break;
    }
    case Kind::OptionButton: {
      auto* option = new QRadioButton(Shown(row.caption, true), parent);
      // The indicator's field and the label are drawn from the Button and Window roles.
      if (background) {
        Background(option, Rgb(row.background));
        Colour(option, QPalette::Button, Rgb(row.background));
      }
      widget = option;
      break;
    }
    case Kind::ComboBox: {
      auto* combo = new QComboBox(parent);
      combo->setEditable(false);
      widget = combo;
      break;
    }
    case Kind::EditBox: {
      auto* edit = new QLineEdit(Shown(row.caption), parent);
      if (background) Colour(edit, QPalette::Base, Rgb(row.background));
      widget = edit;
      break;
    }
    case Kind::TextBox: {
      auto* text = new QPlainTextEdit(Shown(row.caption), parent);
      text->setReadOnly(true);
      if (row.wrap)
        text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      else
        text->setLineWrapMode(QPlainTextEdit::NoWrap);
      if (background) Colour(text, QPalette::Base, Rgb(row.background));
      widget = text;
      break;
    }
    case Kind::Panel: {
      widget = new QWidget(scroller != nullptr ? nullptr : parent);
      if (background) Background(widget, Rgb(row.background));
      break;
    }
    case Kind::FramedPanel: {
      auto* panel = new QGroupBox(Shown(row.caption, true), parent);
      FramedPanel(panel, background ? Rgb(row.background) : palette().color(QPalette::Window));
      widget = panel;
      break;
    }
    case Kind::ScrollPanel: {
      auto* scroll = new QScrollArea(parent);
      scroll->setFrameShape(QFrame::NoFrame);
      scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      // Without a colour of its own the parent's shows through the body and its viewport.
      scroll->setStyleSheet(
          background ? QStringLiteral("QScrollArea, QScrollArea > QWidget, QScrollArea > QWidget "
                                      "> QWidget { background: %1; }")
                           .arg(Rgb(row.background).name())
                     : QStringLiteral("QScrollArea, QScrollArea > QWidget, QScrollArea > QWidget "
                                      "> QWidget { background: transparent; }"));
      widget = scroll;
      break;
    }
  }
  widget->setObjectName(FullName(row));
  if (row.font.face != nullptr) widget->setFont(QtFont(row.font));
  if (row.foreground != form::kDefaultColour)
    Colour(widget, QPalette::WindowText, Rgb(row.foreground));

  // A page's controls are placed in the tab control's terms, as designed.
  const int left = row.parent == nullptr && row.page != form::kOnWindow
                       ? row.left - form::MainWindow().pageLeft
                       : row.left;
  if (scroller != nullptr) {
    widget->setFixedSize(Tw(row.width), Tw(row.height));
    scroller->setWidget(widget);
  } else {
    widget->setGeometry(Tw(left), Tw(row.top), Tw(row.width), Tw(row.height));
  }
  if (row.autoSize) widget->adjustSize();

  if (row.tabIndex < 0) widget->setFocusPolicy(Qt::NoFocus);
  if (!row.enabled) widget->setEnabled(false);
  if (!row.visible) widget->hide();
  return widget;
}

// A framed panel with its caption on the frame line, filled in its colour; its buttons white.
void frmMain::FramedPanel(QGroupBox* panel, const QColor& colour) const {
  const QString fill =
      QStringLiteral("rgb(%1, %2, %3)").arg(colour.red()).arg(colour.green()).arg(colour.blue());
  panel->setStyleSheet(
      QStringLiteral("QGroupBox { background-color: %1; border: 1px solid gray;"
                     " margin-top: %2px; }"
                     " QGroupBox::title { subcontrol-origin: margin; left: %3px; padding: 0px 2px;"
                     " background-color: %1; }"
                     " QPushButton { background-color: white; border: 1px solid gray; }")
          .arg(fill)
          .arg(Tw(kFrameLineTwips))
          .arg(Tw(kFrameCaptionTwips)));
}

// The Tab key runs through the captions, then each page's stops, then the window's panels'.
void frmMain::BuildTabOrder() {
  QWidget* previous = tabBar_;
  for (int page = 0; page < int(form::Tabs().size()); ++page)
    ChainTabStops(page, nullptr, previous);
  ChainTabStops(form::kOnWindow, nullptr, previous);
}

void frmMain::ChainTabStops(int page, const char* parent, QWidget*& previous) {
  std::vector<const form::Control*> rows;
  for (const form::Control& row : form::Controls())
    if (row.page == page && SameParent(row.parent, parent)) rows.push_back(&row);
  // By tab index; the panels that are no tab stops after the stops, in the table's order.
  std::stable_sort(rows.begin(), rows.end(), [](const form::Control* a, const form::Control* b) {
    return unsigned(a->tabIndex) < unsigned(b->tabIndex);
  });
  for (const form::Control* row : rows) {
    if (row->tabIndex >= 0) {
      QWidget* widget = controls_.value(FullName(*row));
      QWidget::setTabOrder(previous, widget);
      previous = widget;
    }
    if (HoldsControls(row->kind)) ChainTabStops(page, row->name, previous);
  }
}

// Alt and a caption's access key: a tab selects its page, a button or option button is
// pressed, a link clicked, a label's buddy takes the focus. A key is bound to its control and
// acts only while that is shown and enabled, so the keys of other pages and of hidden panels
// stay quiet.
void frmMain::BindAccessKeys() {
  const auto keyOf = [](char key) { return QKeySequence(Qt::ALT | Qt::Key(uchar(key))); };
  const auto tabs = form::Tabs();
  for (int i = 0; i < int(tabs.size()); ++i) {
    if (const char key = form::AccessKey(tabs[i].caption)) {
      auto* shortcut = new QShortcut(keyOf(key), tabBar_);
      connect(shortcut, &QShortcut::activated, this, [this, i] { SelectTab(i); });
    }
  }
  for (const form::Control& row : form::Controls()) {
    const char key = form::AccessKey(row.caption);
    if (key == 0) continue;
    QWidget* target =
        controls_.value(row.buddy != nullptr ? QString::fromUtf8(row.buddy) : FullName(row));
    if (target == nullptr) qFatal("frmMain: %s names no control", row.buddy);
    auto* shortcut = new QShortcut(keyOf(key), target);
    connect(shortcut, &QShortcut::activated, target, [target] {
      if (target->focusPolicy() & Qt::TabFocus) target->setFocus(Qt::ShortcutFocusReason);
      if (auto* button = qobject_cast<QAbstractButton*>(target)) button->animateClick();
      if (auto* link = qobject_cast<HotLabel*>(target)) emit link->clicked();
    });
  }
}

// ---- The pages' and panels' behaviour -------------------------------------------------------

void frmMain::BuildRestoreTab() {
  pbSelectImage = Member<QPushButton>(QStringLiteral("pbSelectImage"));
  cbImageMRU = Member<QComboBox>(QStringLiteral("cbImageMRU"));
  hotRestoreHelp = Member<HotLabel>(QStringLiteral("hotRestoreHelp"));
  pbStartRestore = Member<QPushButton>(QStringLiteral("pbStartRestore"));
  pbContents = Member<QPushButton>(QStringLiteral("pbContents"));
  for (int i = 0; i < int(std::size(lblProgName)); ++i) {
    lblProgName[i] = Member<QLabel>(QStringLiteral("lblProgName%1").arg(i));
    lblProgVersion[i] = Member<QLabel>(QStringLiteral("lblProgVersion%1").arg(i));
  }
}

void frmMain::BuildBackupTab() {
  tbBackupFile = Member<QLineEdit>(QStringLiteral("tbBackupFile"));
  pbBackupFile = Member<QPushButton>(QStringLiteral("pbBackupFile"));
  pbBackupFile->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  // Where the backup will be filed: the folder chosen last, the whole path in the tool tip.
  lblBackupFolder = Member<QLabel>(QStringLiteral("lblBackupFolder"));
  pbStartBackup = Member<QPushButton>(QStringLiteral("pbStartBackup"));
}

void frmMain::BuildSetupTab() {
  for (int i = 1; i <= 2; ++i) obPort[i] = Member<QRadioButton>(QStringLiteral("obPort%1").arg(i));
  obPort[1]->setChecked(true);
  hotPortHelp = Member<HotLabel>(QStringLiteral("hotPortHelp"));
  // Which of the maker's files were found, and where they go; the tool tip says where each one
  // was found.
  lblMakerFiles = Member<QLabel>(QStringLiteral("lblMakerFiles"));
}

// The About tab's texts are all in the table.
void frmMain::BuildAboutTab() {}

// The at-work and description panels lie on the window, over the tab control.
void frmMain::BuildPanels() {
  fraAtWork = Member<QWidget>(QStringLiteral("fraAtWork"));
  lblAtWork = Member<QLabel>(QStringLiteral("lblAtWork"));
  fraFileInfo = Member<QGroupBox>(QStringLiteral("fraFileInfo"));
  tbFileInfo = Member<QPlainTextEdit>(QStringLiteral("tbFileInfo"));
  pbFileinfoCont = Member<QPushButton>(QStringLiteral("pbFileinfoCont"));
  pbFileinfoAbort = Member<QPushButton>(QStringLiteral("pbFileinfoAbort"));
}

void frmMain::BuildHelpPanels() {
  fraRestoreHelp = Member<QGroupBox>(QStringLiteral("fraRestoreHelp"));
  cbCloseRestoreHelp = Member<QPushButton>(QStringLiteral("cbCloseRestoreHelp"));
  fraPortHelp = Member<QGroupBox>(QStringLiteral("fraPortHelp"));
  cbClosePortHelp = Member<QPushButton>(QStringLiteral("cbClosePortHelp"));
}

// The contents panel: a help panel's frame and place, the report in a read-only text box, and
// the reader that runs tpkinfo for it.
void frmMain::BuildContentsPanel() {
  fraContents = Member<QGroupBox>(QStringLiteral("fraContents"));
  tbContents = Member<QPlainTextEdit>(QStringLiteral("tbContents"));
  cbCloseContents = Member<QPushButton>(QStringLiteral("cbCloseContents"));
  contentsReader_ = new ContentsReader(this);
  contentsReader_->setObjectName(QStringLiteral("contentsReader"));
}

// ---- The shared behaviour's view of the window and of the machine --------------------------

std::string Utf8Of(const QString& text) { return text.toStdString(); }

class QtFormAdapter : public mainform::FormView, public mainform::FormServices {
 public:
  explicit QtFormAdapter(frmMain& window) : w_(window) {}

  // ---- FormView
  std::string Text(std::string_view control) const override {
    QWidget* widget = Widget(control);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) return Utf8Of(edit->text());
    if (auto* box = qobject_cast<QPlainTextEdit*>(widget)) return Utf8Of(box->toPlainText());
    if (auto* label = qobject_cast<QLabel*>(widget)) return Utf8Of(label->text());
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) return Utf8Of(button->text());
    return {};
  }
  void SetText(std::string_view control, const std::string& text) override {
    QWidget* widget = Widget(control);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
      edit->setText(Utf8(text));
    } else if (auto* box = qobject_cast<QPlainTextEdit*>(widget)) {
      box->setPlainText(Utf8(text));
      box->moveCursor(QTextCursor::Start);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
      label->setText(Utf8(text));
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      button->setText(Utf8(text));
    }
  }
  void SetFolderText(std::string_view control, const std::string& lead,
                     const std::string& folder) override {
    auto* label = qobject_cast<QLabel*>(Widget(control));
    if (label == nullptr) return;
    QString shown = QDir::toNativeSeparators(Utf8(folder));
    const QString home = QDir::homePath();
    if (shown == home || shown.startsWith(home + QLatin1Char('/')))
      shown = QLatin1Char('~') + shown.mid(home.size());
    const QString text = Utf8(lead) + shown;
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideMiddle, label->width()));
    label->setToolTip(Utf8(folder));
  }
  void SetToolTip(std::string_view control, const std::string& text) override {
    if (QWidget* widget = Widget(control)) widget->setToolTip(Utf8(text));
  }
  void SetEnabled(std::string_view control, bool enabled) override {
    if (QWidget* widget = Widget(control)) widget->setEnabled(enabled);
  }
  void SetVisible(std::string_view control, bool visible) override {
    QWidget* widget = Widget(control);
    if (widget == nullptr) return;
    if (!visible) {
      widget->hide();
      return;
    }
    widget->show();
    widget->raise();
  }
  bool Visible(std::string_view control) const override {
    QWidget* widget = Widget(control);
    return widget != nullptr && !widget->isHidden();
  }
  void Focus(std::string_view control) override {
    if (QWidget* widget = Widget(control)) widget->setFocus(Qt::OtherFocusReason);
  }
  bool Checked(std::string_view option) const override {
    auto* button = qobject_cast<QAbstractButton*>(Widget(option));
    return button != nullptr && button->isChecked();
  }
  void SetChecked(std::string_view option, bool checked) override {
    if (auto* button = qobject_cast<QAbstractButton*>(Widget(option))) button->setChecked(checked);
  }
  void SetItems(std::string_view combo, const std::vector<std::string>& items) override {
    auto* box = qobject_cast<QComboBox*>(Widget(combo));
    if (box == nullptr) return;
    // The user's choice comes as QComboBox::activated; refilling raises nothing.
    QSignalBlocker block(box);
    box->clear();
    for (const std::string& item : items) box->addItem(Utf8(item));
    box->setCurrentIndex(-1);
  }
  int Chosen(std::string_view combo) const override {
    auto* box = qobject_cast<QComboBox*>(Widget(combo));
    return box == nullptr ? -1 : box->currentIndex();
  }
  void Choose(std::string_view combo, int index) override {
    auto* box = qobject_cast<QComboBox*>(Widget(combo));
    if (box == nullptr) return;
    QSignalBlocker block(box);
    box->setCurrentIndex(index);
  }
  void SetTitle(const std::string& title) override { w_.setWindowTitle(Utf8(title)); }
  void SetTabsEnabled(bool enabled) override { w_.SSTab1->setEnabled(enabled); }
  void SelectTab(int tab) override { w_.SelectTab(tab); }
  int MsgBox(const std::string& text, int buttons, const std::string& title) override {
    return w_.dialogs_->MsgBox(Utf8(text), buttons, Utf8(title));
  }
  std::optional<std::string> SaveImageDialog(const std::string& folder,
                                             const std::string& typedName) override {
    return ImageDialog(true, folder, typedName, win::cdlOFNPathMustExist);
  }
  std::optional<std::string> OpenImageDialog(const std::string& folder) override {
    return ImageDialog(false, folder, {}, win::cdlOFNFileMustExist);
  }

  // ---- FormServices
  std::string DefaultFolder() override {
    return Utf8Of(DefaultImageFolder(w_.options_.programFolder, w_.options_.documentsFolder));
  }
  settings::Settings LoadSettings(const std::string& defaultFolder) override {
    const Settings loaded = frontend::LoadSettings(Utf8(defaultFolder));
    settings::Settings out;
    out.port = loaded.port;
    out.currentPath = Utf8Of(loaded.currentPath);
    for (const QString& entry : loaded.PackImageMRU) out.PackImageMRU.push_back(Utf8Of(entry));
    out.mruLoaded = loaded.mruLoaded;
    out.storeProblem = Utf8Of(loaded.storeProblem);
    return out;
  }
  void SaveSettings(const settings::Settings& stored) override {
    Settings out;
    out.port = stored.port;
    out.currentPath = Utf8(stored.currentPath);
    for (const std::string& entry : stored.PackImageMRU) out.PackImageMRU.append(Utf8(entry));
    frontend::SaveSettings(out);
  }
  std::string EntryKey(const std::string& entry) override { return QtEntryKey(entry); }
  std::string FolderOf(const std::string& path) override {
    return Utf8Of(win::LongParentFolder(Utf8(path)));
  }
  std::string FileNameOf(const std::string& path) override {
    return Utf8Of(QFileInfo(Utf8(path)).fileName());
  }
  std::string MakerFilesText() override {
    return Utf8Of(AllMakerFilesStatus(w_.options_.makerFolder, w_.options_.programFolder));
  }
  std::string MakerFilesDetail() override {
    return Utf8Of(frontend::MakerFilesDetail(kAllMakerFiles, w_.options_.makerFolder,
                                             w_.options_.programFolder));
  }
  // The shared workflows over the window's services.
  std::optional<std::string> RunBackup(const backup::BackupRequest& request) override {
    layer::LayerHost host(w_.Services());
    return backup::RunBackup(host, request);
  }
  restore::RestoreStart StartRestore(const std::string& image) override {
    layer::LayerHost host(w_.Services());
    return restore::StartRestore(host, image);
  }
  restore::RestoreResult RestoreImage(const std::string& image, bool com2) override {
    layer::LayerHost host(w_.Services());
    return restore::RestoreImage(host, image, com2);
  }
  bool ToolRunning() override { return w_.shell_.launchBusy; }
  bool ReadingContents(const std::string& image) override {
    return w_.contentsReader_->Running() && w_.contentsReader_->Image() == Utf8(image);
  }
  void StartContents(const std::string& image) override {
    w_.contentsReader_->Start(w_.options_.programFolder, Utf8(image),
                              w_.options_.contentsDeadlineMs);
  }
  void CancelContents() override { w_.contentsReader_->Cancel(); }

 private:
  // The window's file dialog for pack images, on `name` in `folder`.
  std::optional<std::string> ImageDialog(bool save, const std::string& folder,
                                         const std::string& name, long mustExist) {
    win::CommonDialog& dialog = w_.oDialog;
    dialog.InitDir = Utf8(folder);
    dialog.FileName = Utf8(name);
    dialog.Filter = kFilter;
    dialog.DefaultExt = QStringLiteral(".tpk");
    dialog.Flags = mustExist | win::cdlOFNNoChangeDir;
    if (save)
      dialog.ShowSave(*w_.dialogs_);
    else
      dialog.ShowOpen(*w_.dialogs_);
    if (dialog.FileName.isEmpty()) return std::nullopt;
    return Utf8Of(dialog.FileName);
  }
  QWidget* Widget(std::string_view control) const {
    return w_.controls_.value(QString::fromUtf8(control.data(), qsizetype(control.size())));
  }

  frmMain& w_;
};

void frmMain::Route(QWidget* widget, const char* name) {
  const std::string control = name;
  const auto handle = [this, control] { form_->Command(control); };
  if (auto* link = qobject_cast<HotLabel*>(widget))
    connect(link, &HotLabel::clicked, this, handle);
  else if (auto* edit = qobject_cast<QLineEdit*>(widget))
    connect(edit, &QLineEdit::textChanged, this, handle);
  else if (auto* combo = qobject_cast<QComboBox*>(widget))
    connect(combo, &QComboBox::activated, this, handle);
  else if (auto* button = qobject_cast<QAbstractButton*>(widget))
    connect(button, &QAbstractButton::clicked, this, handle);
}

void frmMain::ConnectEvents() {
  connect(tabBar_, &QTabBar::currentChanged, this, [this](int index) {
    pages_->setCurrentIndex(index);
    form_->TabClick(index);
  });
  for (const char* name :
       {"hotPortHelp", "cbClosePortHelp", "hotRestoreHelp", "cbCloseRestoreHelp", "pbContents",
        "cbCloseContents", "tbBackupFile", "pbBackupFile", "pbStartBackup", "pbSelectImage",
        "cbImageMRU", "pbStartRestore", "pbFileinfoAbort", "pbFileinfoCont"})
    Route(controls_.value(QString::fromLatin1(name)), name);
  connect(contentsReader_, &ContentsReader::Finished, this, &frmMain::ShowReport);
  // The contents button follows the start button, which the image list enables and disables.
  pbStartRestore->installEventFilter(this);
  // Whatever closes the contents panel ends the read it waits for.
  fraContents->installEventFilter(this);
  // Return in the name box is the button, when the button may be pressed.
  connect(tbBackupFile, &QLineEdit::returnPressed, this, [this] {
    if (pbStartBackup->isEnabled()) pbStartBackup->click();
  });
}

void frmMain::closeEvent(QCloseEvent* event) {
  if (form_->Unload())
    event->accept();
  else
    event->ignore();
}

QStringList frmMain::MRU() const {
  QStringList list;
  for (const std::string& entry : form_->MRU()) list.append(Utf8(entry));
  return list;
}

QString frmMain::CurrentPath() const { return Utf8(form_->CurrentPath()); }

int frmMain::Tab() const { return tabBar_->currentIndex(); }

void frmMain::SelectTab(int index) { tabBar_->setCurrentIndex(index); }

// ---- The launch sequence's view of the window -----------------------------------------------

void frmMain::ShowFileInfo(const QString& text) {
  tbFileInfo->setPlainText(text);
  fraFileInfo->show();
  fraFileInfo->raise();
  tbFileInfo->moveCursor(QTextCursor::Start);
}

void frmMain::ShowContents(const QString& image) {
  form_->ReadContents(image.toStdString());
  contentsReader_->WaitForEnd();
}

void frmMain::ShowReport(const QString& image, const ImageContents& contents) {
  form_->ShowContents(ContentsText(contents, QFileInfo(image).fileName()).toStdString());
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
  lblAtWork->setText(labelText);
  fraAtWork->show();
  fraAtWork->raise();
}

void frmMain::HideAtWork() { fraAtWork->hide(); }

void frmMain::SetTabsEnabled(bool enabled) { SSTab1->setEnabled(enabled); }

void frmMain::Minimize() { setWindowState(windowState() | Qt::WindowMinimized); }

void frmMain::RestoreNormal() { setWindowState(windowState() & ~Qt::WindowMinimized); }

win::HWND frmMain::Handle() { return win::HwndOf(this); }

WorkflowServices frmMain::Services() {
  return WorkflowServices{*fs,
                          *dialogs_,
                          shell_,
                          *this,
                          options_.programFolder,
                          options_.documentsFolder,
                          options_.makerFolder};
}

}  // namespace frontend

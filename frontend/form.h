// The form of Packvault's one window as data: every control with its kind, design name,
// caption, rectangle in twips, font, colours, tab order, access key and the page or panel it
// sits on. The Qt renderer (Linux) and the Win32 renderer (Windows) both build the window
// from this table alone, and the event handlers find the controls by their design names, so
// the layout is written here and nowhere else.
//
// Host-free: no Qt, no Windows header. Twips are 1/1440 inch (15 to a pixel at 96 dpi); each
// renderer scales them for its screen.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace frontend {

// Tab indexes of SSTab1, in the order of form::Tabs().
inline constexpr int kRestoreTab = 0;
inline constexpr int kBackupTab = 1;
inline constexpr int kSetupTab = 2;
inline constexpr int kAboutTab = 3;

namespace form {

enum class Kind {
  Label,         // fixed or program-set text
  Link,          // a label that reacts to a click, Return, Enter or Space (the blue "Help")
  Button,        // a push button
  OptionButton,  // one of a group of option (radio) buttons; a group is the options of one page
  ComboBox,      // a drop-down list
  EditBox,       // a one-line text box
  TextBox,       // a read-only text box of several lines with a vertical scroll bar
  Panel,         // a plain area that holds other controls
  FramedPanel,   // a framed area with its caption on the frame line (help and info panels)
  ScrollPanel,   // a panel whose content scrolls vertically (a help panel's long body)
};

// Where a control sits: kOnWindow for the window itself (over the tab control), else the tab
// page's index; a control inside a panel names the panel in `parent` and takes its page.
inline constexpr int kOnWindow = -1;

// Twips to a pixel at 96 dpi.
inline constexpr int kTwipsPerPixel = 15;

// No colour of the design's own: the renderer's default for the kind.
inline constexpr std::uint32_t kDefaultColour = 0xFFFFFFFFu;
inline constexpr std::uint32_t kLightYellow = 0xFFFFC0;  // 0xRRGGBB
inline constexpr std::uint32_t kDarkRed = 0xC00000;
inline constexpr std::uint32_t kLinkBlue = 0x0000FF;
inline constexpr std::uint32_t kWhite = 0xFFFFFF;

struct Font {
  const char* face = "Verdana";  // Verdana where installed; the renderer picks a like sans else
  double points = 8.25;
  bool bold = false;
  bool italic = false;
  bool underline = false;
};

// A face of nullptr: the host's own font for dialogs and its size (Qt: the application's font,
// which the control takes from the window; Win32: the message font); `points` is not read.
inline constexpr Font kHostFont{nullptr, 0.0};

// Where a caption sits across its control (it always begins at the top).
enum class Align { Left, Center, Right };

struct Control {
  Kind kind;
  const char* name;     // the design's name (objectName on Qt): handlers and tests use it
  const char* caption;  // UTF-8; '&' before a letter marks the access key, "&&" is a '&'
  // Twips: a page's controls in the tab control's terms, as the window was designed (the
  // renderer subtracts Window::pageLeft), a panel's from its top left, the window's from the
  // top left of the client area.
  int left, top, width, height;
  int page;                      // kOnWindow or a tab index
  const char* parent = nullptr;  // the panel it sits in, or nullptr
  Font font;
  std::uint32_t foreground = kDefaultColour;
  std::uint32_t background = kDefaultColour;
  int tabIndex = -1;    // the Tab key's order on its page or panel; -1: not a tab stop
  bool visible = true;  // shown when the window opens

  // Added after the first fields; each has the default that most rows take.
  //
  // A control array's index (the design's Index property): the rows of one array share `name`
  // and the control's full name, objectName on Qt, is the name followed by the index
  // ("lblProgName0"); see Name(). -1: no array, the full name is `name`.
  int index = -1;
  bool enabled = true;  // takes input when the window opens
  // Labels and text boxes: the caption breaks into lines at the control's width. A text box
  // that wraps has a vertical scroll bar always; one that does not has both as its text needs.
  bool wrap = true;
  // Labels and links: the control takes the size of its caption at its place (the design's
  // AutoSize); the rectangle's size is then only the design's estimate.
  bool autoSize = false;
  Align align = Align::Left;
  // A label's access key moves the focus to this control (the full name of a tab stop on the
  // label's page), as the label's successor in the Tab order would get it on Windows.
  const char* buddy = nullptr;
};

// Panels hold other controls; a ScrollPanel holds one Panel, the content that scrolls, which may
// be taller than the ScrollPanel and is as wide as the ScrollPanel without its scroll bar.
// Page and window panels open hidden (visible false) at the place where they are shown.
//
// Rows come in the order the controls are made: of two overlapping controls with the same
// parent, the later lies on top. A row's parent comes before it.
//
// Tab order: the tab stops (tabIndex >= 0: links, buttons, option buttons, combo and edit and
// text boxes, scroll panels) of one page, or of one panel on the window, with the same parent
// have different tab indexes and are reached in their order; the stops inside a plain or
// framed panel (which is no tab stop) follow those of the panel's parent. The Tab key runs
// through the tab captions, the shown page, then the panels on the window.
//
// Access keys: unique among the tab captions and the controls of one page together, and
// among the controls of one panel on the window (the File Info panel disables the tab
// control while it is shown; the help and contents panels hold only their close button's).

// One tab of the tab control: its caption (with its access key) and the name of its picture in
// the documentation.
struct Tab {
  const char* caption;
  const char* picture;
};

// The window's client area and the tab control, in twips.
struct Window {
  const char* title;
  int clientWidth, clientHeight;
  int tabWidth, tabHeight;
  int pageLeft;  // the tab captions run down the left edge; the pages begin to their right
  Font tabFont;
};

const Window& MainWindow();
std::span<const Tab> Tabs();
std::span<const Control> Controls();

// The control's full name: its design name, followed by its index in a control array.
std::string Name(const Control& control);

// The control of that full name ("pbStartBackup", "lblProgName2", "obPort1"), or nullptr.
const Control* Find(std::string_view name);

// The caption without its access-key marks ("&Help" -> "Help", "A && B" -> "A & B"), and the
// access key's letter in upper case, or 0 when it has none.
std::string Plain(const char* caption);
char AccessKey(const char* caption);

}  // namespace form
}  // namespace frontend

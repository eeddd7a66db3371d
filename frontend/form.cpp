// The form of Packvault's window: the tab control, its four pages and the panels over them, as
// the window was designed. Both renderers read it; nothing here knows Qt or Windows.
#include "frontend/form.h"

#include <cctype>
#include <iterator>

namespace frontend::form {

namespace {

// Builds the table's Verdana fonts at compile time; being constexpr is what lets kControls call it
// in a constant initializer. The three flags are plain bools in a fixed order, so a call has to
// fill the earlier ones to reach a later one: Verdana(8.25, false, false, true) is 8.25 points and
// underlined, neither bold nor italic.
constexpr Font Verdana(double points, bool bold = false, bool italic = false,
                       bool underline = false) {
  // Filled by position, so this order has to stay in step with Font's own. The last three values
  // share one type, and swapping two of them would still compile and quietly change the look of
  // the form.
  return Font{"Verdana", points, bold, italic, underline};
}

// The tab control is as wide as the client area but 20 units taller, 3755 against 3735. pageLeft
// has the same value, 360, as the left edge of the page grounds and of the fraAtWork panel, so a
// change to one calls for a look at the others. The designators must keep the order in which
// Window declares its fields, or the build fails.
constexpr Window kWindow{
    .title = "Packvault",
    .clientWidth = 5895,
    .clientHeight = 3735,
    .tabWidth = 5895,
    .tabHeight = 3755,
    .pageLeft = 360,
    .tabFont = Font{"Arial", 9.75, true},
};

// The position of a row is the number of its tab: a control's `page` and the k...Tab constants
// mean an index into this array. The '&' in a caption marks the access key, which AccessKey reads
// and Plain removes, so "&Restore" gives 'R' and "Restore".
constexpr Tab kTabs[] = {
    {"&Restore", "restore"},
    {"&Backup", "backup"},
    {"&Setup", "setup"},
    {"&About", "about"},
};
// These four checks tie the tab constants to the row order and so fix their values at 0 to 3.
// Moving a row without its constant stops the build instead of showing controls on the wrong page.
// The string_view makes this a comparison of characters, done at compile time, and not one of
// pointers.
static_assert(std::string_view(kTabs[kRestoreTab].picture) == "restore");
// Only the picture is compared, so a row's caption and picture have to be moved together; a
// caption swapped alone would pass.
static_assert(std::string_view(kTabs[kBackupTab].picture) == "backup");
// The same constants serve as the `index` of the labels repeated on each page, so a new value here
// also changes their full names, for example "lblProgName2" on this tab.
static_assert(std::string_view(kTabs[kSetupTab].picture) == "setup");
// A tab added to kTabs needs a constant and a check of its own, and its own rows for the ground,
// name and version labels, since the table calls those helpers once for each page by hand.
static_assert(std::string_view(kTabs[kAboutTab].picture) == "about");

// The rows are packed by hand, a few fields a line.
// clang-format off

// The labels every page carries: a white ground, the program's name and its version (set when
// the window loads). The Restore page names the restoring program.
constexpr Control PageGround(int tab) {
  // The design name is the same on all four pages, and `index` tells them apart: Name makes
  // "lblBackGround0" to "lblBackGround3" of them. Fields left out here keep the defaults of
  // Control. In the table this row comes first for its page, ahead of the controls that lie on the
  // ground.
  return {.kind = Kind::Label, .name = "lblBackGround", .caption = "", .left = 360, .top = 40,
          .width = 5500, .height = 3660, .page = tab, .font = kHostFont, .background = kWhite,
          .index = tab};
}

// Takes the title as a parameter because the pages do not agree on it: the Restore page passes
// "Packrevive", the other three "Packvault". `tab` sets both the page and the index, so the two
// cannot drift apart.
constexpr Control ProgramName(int tab, const char* program) {
  // The label reaches from 600 to 5055 across and from 0 to 735 down, so it starts 40 units above
  // the page ground. The font is large for that width, and with wrap off a longer title would not
  // move to a second line; check the fit when the text changes.
  return {.kind = Kind::Label, .name = "lblProgName", .caption = program, .left = 600, .top = 0,
          .width = 4455, .height = 735, .page = tab, .font = Verdana(32.25, true, true),
          .foreground = kDarkRed, .index = tab, .wrap = false};
}

// The caption starts empty, so code that fills in the version has to reach all four labels, by the
// full names "lblProgVersion0" to "lblProgVersion3".
constexpr Control ProgramVersion(int tab) {
  // Set against the title: its top of 480 and height of 255 end at 735, the same bottom edge as
  // lblProgName, and its left edge of 5040 lies 15 units inside the title's right edge of 5055.
  // Moving either label means checking the other.
  return {.kind = Kind::Label, .name = "lblProgVersion", .caption = "", .left = 5040, .top = 480,
          .width = 735, .height = 255, .page = tab, .font = Verdana(8.25, true, true),
          .foreground = kDarkRed, .index = tab, .wrap = false};
}

// One row a control, its fields in the order of form::Control.
constexpr Control kControls[] = {
    // ---- Restore ----------------------------------------------------------------------------
    PageGround(kRestoreTab),
    ProgramName(kRestoreTab, "Packrevive"),
    ProgramVersion(kRestoreTab),
    {.kind = Kind::Button, .name = "pbSelectImage", .caption = "Select pack &image to restore...",
     .left = 1320, .top = 1080, .width = 3495, .height = 375, .page = kRestoreTab,
     .font = Verdana(9), .background = kLightYellow, .tabIndex = 0},
    // The recently used images; shown once there is one.
    {.kind = Kind::ComboBox, .name = "cbImageMRU", .caption = "", .left = 1335, .top = 1440,
     .width = 3505, .height = 315, .page = kRestoreTab, .font = kHostFont, .tabIndex = 1,
     .visible = false},
    {.kind = Kind::Label, .name = "Label13",
     .caption = "The data will be appended to the pack if it is not blank. Only the installation "
                "of a device driver requires a RAM pack or an unsized data pack.",
     .left = 720, .top = 1980, .width = 4935, .height = 975, .page = kRestoreTab,
     .font = Verdana(9)},
    {.kind = Kind::Link, .name = "hotRestoreHelp", .caption = "&More info...", .left = 3600,
     .top = 2620, .width = 975, .height = 210, .page = kRestoreTab,
     .font = Verdana(8.25, false, false, true), .foreground = kLinkBlue, .tabIndex = 2,
     .wrap = false, .autoSize = true},
    // Enabled by a chosen image.
    {.kind = Kind::Button, .name = "pbStartRestore", .caption = "S&tart restoring...",
     .left = 3360, .top = 3000, .width = 2295, .height = 495, .page = kRestoreTab,
     .font = Verdana(9), .background = kLightYellow, .tabIndex = 4, .enabled = false},
    // Ours beside the design: left of the start button, below the text, enabled with it; what
    // the chosen image holds, before it goes.
    {.kind = Kind::Button, .name = "pbContents", .caption = "&Contents...", .left = 720,
     .top = 3000, .width = 1935, .height = 495, .page = kRestoreTab, .font = Verdana(9),
     .background = kLightYellow, .tabIndex = 3, .enabled = false},

    // ---- Backup -----------------------------------------------------------------------------
    PageGround(kBackupTab),
    ProgramName(kBackupTab, "Packvault"),
    ProgramVersion(kBackupTab),
    {.kind = Kind::Label, .name = "Label10", .caption = "Select a name for the pack image:",
     .left = 600, .top = 960, .width = 5055, .height = 255, .page = kBackupTab,
     .font = Verdana(9)},
    {.kind = Kind::Label, .name = "Label11", .caption = "Backup &name", .left = 600, .top = 1365,
     .width = 1335, .height = 255, .page = kBackupTab, .font = Verdana(9),
     .buddy = "tbBackupFile"},
    {.kind = Kind::EditBox, .name = "tbBackupFile", .caption = "", .left = 1920, .top = 1320,
     .width = 3255, .height = 315, .page = kBackupTab, .font = Verdana(9),
     .background = kLightYellow, .tabIndex = 0},
    // The browse button shows a folder picture; its tool tip names it.
    {.kind = Kind::Button, .name = "pbBackupFile", .caption = "", .left = 5160, .top = 1305,
     .width = 495, .height = 315, .page = kBackupTab, .font = Verdana(9),
     .background = kLightYellow, .tabIndex = 1},
    {.kind = Kind::Label, .name = "Label12",
     .caption = "You are not restricted to DOS conventions, Packvault will translate long file "
                "names.",
     .left = 1920, .top = 1680, .width = 3735, .height = 615, .page = kBackupTab,
     .font = Verdana(8.25)},
    {.kind = Kind::Label, .name = "Label1",
     .caption = "After backing up, PAKDUMP will ask you if you want to break up the image into "
                "files. Generally you will not need this feature, so answer No to that question.",
     .left = 600, .top = 2280, .width = 5055, .height = 735, .page = kBackupTab,
     .font = Verdana(9)},
    // Where a backup is filed: the folder chosen last (the whole path in the tool tip), beside
    // the start button.
    {.kind = Kind::Label, .name = "lblBackupFolder", .caption = "", .left = 600, .top = 3120,
     .width = 2640, .height = 255, .page = kBackupTab, .font = Verdana(7.5)},
    // Enabled while the name box holds a name.
    {.kind = Kind::Button, .name = "pbStartBackup", .caption = "S&tart backup...", .left = 3360,
     .top = 3000, .width = 2295, .height = 495, .page = kBackupTab, .font = Verdana(9),
     .background = kLightYellow, .tabIndex = 2, .enabled = false},

    // ---- Setup ------------------------------------------------------------------------------
    PageGround(kSetupTab),
    ProgramName(kSetupTab, "Packvault"),
    ProgramVersion(kSetupTab),
    {.kind = Kind::Label, .name = "Label2",
     .caption = "Select the serial port your Cordlet is connected to:", .left = 600, .top = 1200,
     .width = 5175, .height = 255, .page = kSetupTab, .font = Verdana(9)},
    // The light yellow field the port buttons lie on.
    {.kind = Kind::Label, .name = "Label8", .caption = "", .left = 1800, .top = 1560,
     .width = 2175, .height = 735, .page = kSetupTab, .font = kHostFont,
     .background = kLightYellow},
    {.kind = Kind::OptionButton, .name = "obPort", .caption = "COM&1", .left = 2040, .top = 1680,
     .width = 975, .height = 255, .page = kSetupTab, .font = Verdana(9),
     .background = kLightYellow, .tabIndex = 0, .index = 1},
    {.kind = Kind::OptionButton, .name = "obPort", .caption = "COM&2", .left = 2040, .top = 1920,
     .width = 975, .height = 255, .page = kSetupTab, .font = Verdana(9),
     .background = kLightYellow, .tabIndex = 1, .index = 2},
    {.kind = Kind::Link, .name = "hotPortHelp", .caption = "&Help", .left = 3120, .top = 1800,
     .width = 735, .height = 255, .page = kSetupTab, .font = Verdana(9, false, false, true),
     .foreground = kLinkBlue, .tabIndex = 2, .wrap = false, .align = Align::Center},
    {.kind = Kind::Label, .name = "Label3",
     .caption = "Unfortunately, PAKBURN and PAKDUMP do only support these two ports. This should "
                "be no problem with desktop computers, but it may be tricky to configure an USB "
                "port extender connected to a laptop to use one of these ports.",
     .left = 600, .top = 2640, .width = 4935, .height = 975, .page = kSetupTab,
     .font = Verdana(8.25)},
    // Windows only (the Win32 window shows them; DOSBox is found along PATH on Linux): the DOSBox
    // that restores run PAKBURN in, or that it is missing, and the button that chooses it.
    {.kind = Kind::Label, .name = "lblDosBox", .caption = "", .left = 600, .top = 2350,
     .width = 3375, .height = 255, .page = kSetupTab, .font = Verdana(7.5), .visible = false,
     .wrap = false},
    // Within the port help's right edge, which covers the row while it is open.
    {.kind = Kind::Button, .name = "pbDosBox", .caption = "&DOSBox...", .left = 4080,
     .top = 2310, .width = 1095, .height = 315, .page = kSetupTab, .font = Verdana(8.25),
     .tabIndex = 3, .visible = false},
    // Between the title and the port choice: which of the maker's files were found and where
    // they go (the tool tip says where each one was found).
    {.kind = Kind::Label, .name = "lblMakerFiles", .caption = "", .left = 600, .top = 750,
     .width = 5175, .height = 435, .page = kSetupTab, .font = Verdana(7.5)},

    // ---- About ------------------------------------------------------------------------------
    PageGround(kAboutTab),
    ProgramName(kAboutTab, "Packvault"),
    ProgramVersion(kAboutTab),
    {.kind = Kind::Label, .name = "Label4",
     .caption = "Packvault is a shell around the programs PAKDUMP and PAKBURN from the Quarvel "
                "Tabulon Developer Pack to keep you from typing annoying DOS command line "
                "options.",
     .left = 600, .top = 840, .width = 5055, .height = 855, .page = kAboutTab,
     .font = Verdana(9)},
    {.kind = Kind::Label, .name = "Label5",
     .caption = "These programs will be launched with the settings    you supply, and you will "
                "have to follow the instructions they display.",
     .left = 600, .top = 1725, .width = 5055, .height = 735, .page = kAboutTab,
     .font = Verdana(9)},

    // ---- On the window, over the tab control --------------------------------------------------
    // While a tool runs.
    {.kind = Kind::Panel, .name = "fraAtWork", .caption = "", .left = 360, .top = 840,
     .width = 5500, .height = 2865, .page = kOnWindow, .font = kHostFont, .background = kWhite,
     .visible = false},
    {.kind = Kind::Label, .name = "lblAtWork", .caption = "", .left = 240, .top = 600,
     .width = 5055, .height = 375, .page = kOnWindow, .parent = "fraAtWork",
     .font = Verdana(9)},
    {.kind = Kind::Label, .name = "Label14",
     .caption = "Please follow the instructions in that programs window. You can resume "
                "Packvault after the other program terminates.",
     .left = 240, .top = 1080, .width = 5055, .height = 855, .page = kOnWindow,
     .parent = "fraAtWork", .font = Verdana(9)},

    // The description file of an image, before it is restored.
    {.kind = Kind::FramedPanel, .name = "fraFileInfo", .caption = "File Info", .left = 480,
     .top = 720, .width = 5295, .height = 2895, .page = kOnWindow, .font = kHostFont,
     .background = kLightYellow, .visible = false},
    {.kind = Kind::TextBox, .name = "tbFileInfo", .caption = "", .left = 120, .top = 240,
     .width = 5055, .height = 2175, .page = kOnWindow, .parent = "fraFileInfo",
     .font = kHostFont, .tabIndex = 0},
    {.kind = Kind::Button, .name = "pbFileinfoCont", .caption = "&Continue", .left = 2400,
     .top = 2520, .width = 1335, .height = 255, .page = kOnWindow, .parent = "fraFileInfo",
     .font = kHostFont, .background = kWhite, .tabIndex = 1},
    {.kind = Kind::Button, .name = "pbFileinfoAbort", .caption = "&Abort", .left = 3840,
     .top = 2520, .width = 1335, .height = 255, .page = kOnWindow, .parent = "fraFileInfo",
     .font = kHostFont, .background = kWhite, .tabIndex = 2},

    // The Restore tab's "More info...".
    {.kind = Kind::FramedPanel, .name = "fraRestoreHelp", .caption = "Help", .left = 600,
     .top = 720, .width = 5055, .height = 2930, .page = kOnWindow, .font = kHostFont,
     .background = kLightYellow, .visible = false},
    {.kind = Kind::Label, .name = "Label15",
     .caption = "Restoring a program pack with a device driver:", .left = 120, .top = 240,
     .width = 4815, .height = 255, .page = kOnWindow, .parent = "fraRestoreHelp",
     .font = Verdana(8.25, false, false, true), .foreground = kDarkRed},
    {.kind = Kind::Label, .name = "Label16",
     .caption = "Some program packs install a device driver. Typically this driver adds entries "
                "to the main menu, or starts the program on booting the pack. Since the driver "
                "has to be the first item on a pack, such data cannot be appended to a pack.",
     .left = 120, .top = 480, .width = 4815, .height = 1095, .page = kOnWindow,
     .parent = "fraRestoreHelp", .font = Verdana(8.25)},
    {.kind = Kind::Label, .name = "Label17",
     .caption = "To install a device driver you need a RAM pack, a flash pack (which will be "
                "formatted) or an unsized data pack, that is one freshly formatted and not yet "
                "used in the handheld.",
     .left = 120, .top = 1500, .width = 4815, .height = 1095, .page = kOnWindow,
     .parent = "fraRestoreHelp", .font = Verdana(8.25)},
    {.kind = Kind::Label, .name = "Label18",
     .caption = "Don't insert the pack until you're asked to do so!", .left = 120, .top = 2320,
     .width = 4815, .height = 450, .page = kOnWindow, .parent = "fraRestoreHelp",
     .font = Verdana(8.25), .foreground = kDarkRed},
    {.kind = Kind::Button, .name = "cbCloseRestoreHelp", .caption = "Cl&ose Help", .left = 3960,
     .top = 2590, .width = 975, .height = 255, .page = kOnWindow, .parent = "fraRestoreHelp",
     .font = kHostFont, .background = kWhite, .tabIndex = 0},

    // The Setup tab's "Help". The words for a Linux PC follow those for COM1 and COM2: more
    // than the panel holds, so its body scrolls.
    {.kind = Kind::FramedPanel, .name = "fraPortHelp", .caption = "Help", .left = 600,
     .top = 720, .width = 5055, .height = 2930, .page = kOnWindow, .font = kHostFont,
     .background = kLightYellow, .visible = false},
    {.kind = Kind::Label, .name = "Label22", .caption = "Connecting the Cordlet to a PC:",
     .left = 120, .top = 240, .width = 4815, .height = 255, .page = kOnWindow,
     .parent = "fraPortHelp", .font = Verdana(8.25, false, false, true),
     .foreground = kDarkRed},
    {.kind = Kind::ScrollPanel, .name = "scrPortHelp", .caption = "", .left = 120, .top = 480,
     .width = 4815, .height = 2050, .page = kOnWindow, .parent = "fraPortHelp", .font = kHostFont,
     .tabIndex = 0},
    {.kind = Kind::Panel, .name = "picPortHelp", .caption = "", .left = 0, .top = 0,
     .width = 4515, .height = 4560, .page = kOnWindow, .parent = "scrPortHelp", .font = kHostFont},
    {.kind = Kind::Label, .name = "Label21",
     .caption = "Locate the serial port on your PC. It is a 9-pin, male plug. Most Cordlets have "
                "a 25-pin plug, so you will have to use an adapter. If you havn't got one, go "
                "and buy a 'serial 25-to-9 adapter' - they are cheap! Don't try to plug several "
                "other adapters and cables together, it will most likely not work.",
     .left = 0, .top = 0, .width = 4515, .height = 1260, .page = kOnWindow,
     .parent = "picPortHelp", .font = Verdana(8.25)},
    {.kind = Kind::Label, .name = "Label20",
     .caption = "If you found more than one port, look at their labels to find out which are "
                "COM1 and COM2. Attach your cable to one of them and select the appropriated "
                "port on the Setup tab.",
     .left = 0, .top = 1260, .width = 4515, .height = 855, .page = kOnWindow,
     .parent = "picPortHelp", .font = Verdana(8.25)},
    {.kind = Kind::Label, .name = "Label23", .caption = "On a Linux PC:", .left = 0, .top = 2160,
     .width = 4515, .height = 255, .page = kOnWindow, .parent = "picPortHelp",
     .font = Verdana(8.25, false, false, true)},
    {.kind = Kind::Label, .name = "Label24",
     .caption = "COM1 is the device named in the variable PAKDUMP_COM1, COM2 the one in "
                "PAKDUMP_COM2. The stable names of USB serial adapters are in "
                "/dev/serial/by-id/; name one of them, for example "
                "PAKDUMP_COM1=/dev/serial/by-id/usb-...-port0. Without the variable COM1 is the "
                "first adapter found there (COM2 the second), else /dev/ttyS0 (/dev/ttyS1).",
     .left = 0, .top = 2415, .width = 4515, .height = 1500, .page = kOnWindow,
     .parent = "picPortHelp", .font = Verdana(8.25)},
    {.kind = Kind::Label, .name = "Label25",
     .caption = "To use a serial port you must be in the group dialout: sudo usermod -aG dialout "
                "$USER, then log in again.",
     .left = 0, .top = 3915, .width = 4515, .height = 615, .page = kOnWindow,
     .parent = "picPortHelp", .font = Verdana(8.25)},
    {.kind = Kind::Button, .name = "cbClosePortHelp", .caption = "Cl&ose Help", .left = 3960,
     .top = 2590, .width = 975, .height = 255, .page = kOnWindow, .parent = "fraPortHelp",
     .font = kHostFont, .background = kWhite, .tabIndex = 1},

    // Ours beside the design: what the chosen image holds (tpkinfo's report), in the help
    // panels' frame and place.
    {.kind = Kind::FramedPanel, .name = "fraContents", .caption = "Contents", .left = 600,
     .top = 720, .width = 5055, .height = 2930, .page = kOnWindow, .font = kHostFont,
     .background = kLightYellow, .visible = false},
    {.kind = Kind::TextBox, .name = "tbContents", .caption = "", .left = 120, .top = 240,
     .width = 4815, .height = 2260, .page = kOnWindow, .parent = "fraContents",
     .font = Verdana(8.25), .tabIndex = 0, .wrap = false},
    {.kind = Kind::Button, .name = "cbCloseContents", .caption = "Cl&ose", .left = 3960,
     .top = 2590, .width = 975, .height = 255, .page = kOnWindow, .parent = "fraContents",
     .font = kHostFont, .background = kWhite, .tabIndex = 1},
};

// clang-format on

// Whether `name` is the control's full name.
bool HasName(const Control& control, std::string_view name) {
  // The full name is matched in two parts, the design name and then the index, so that it need not
  // be put together for each row Find looks at. The rule has to stay the same as the one in Name.
  const std::string_view design(control.name);
  // substr cuts its length to what is there, so a `name` shorter than the design name, or an empty
  // one, simply compares unequal. Case counts: the table has both "fraFileInfo" and
  // "pbFileinfoCont".
  if (name.substr(0, design.size()) != design) return false;
  // Cannot throw: the prefix matched, so `name` is at least as long as `design`, and a start right
  // at its end gives an empty rest.
  const std::string_view rest = name.substr(design.size());
  // A negative index means the control has none, and then nothing may follow the design name.
  // Without this test a search for "Label13" would stop at a plain "Label1", whose name is a
  // prefix of it.
  if (control.index < 0) return rest.empty();
  // The number must be written just as std::to_string writes it. For "obPort2" the rest is "2",
  // which fits the row with index 2 and not the one with index 1; "obPort" alone and "obPort02"
  // fit neither.
  return rest == std::to_string(control.index);
}

}  // namespace

// The reference is to a constant with static storage, so callers may keep it for as long as the
// program runs.
const Window& MainWindow() { return kWindow; }

// The span views the static array and takes its length from it. Its elements are in tab order, so
// it can be indexed with the k...Tab constants.
std::span<const Tab> Tabs() { return kTabs; }

// Rows come in table order, in which a parent stands before its children: fraPortHelp,
// scrPortHelp, picPortHelp, then the labels inside. One pass can therefore create parents first,
// and new rows should keep to this. A buddy is different: Label11 names tbBackupFile, which is the
// row after it, so buddies need a second look once the controls exist. The position of a row with
// a parent counts from that parent, as with picPortHelp at 0, 0.
std::span<const Control> Controls() { return kControls; }

// Gives the name that is unique in the form, where `control.name` alone may be shared: the two
// port buttons are both "obPort" and become "obPort1" and "obPort2". It is the counterpart of
// HasName, so Find(Name(control)) leads back to the same row.
std::string Name(const Control& control) {
  std::string name(control.name);
  // Zero is a real index, that of the labels on the Restore page, so the test is for negative and
  // not for nonzero. HasName draws the line at the same place.
  if (control.index >= 0) name += std::to_string(control.index);
  return name;
}

// Looks through the table from the start and gives the first match, so a full name used twice
// would hide the later row. The search is linear, which suits a table of this size; keep the
// pointer rather than asking again in a loop. It points into the static table and stays valid.
const Control* Find(std::string_view name) {
  for (const Control& control : kControls)
    if (HasName(control, name)) return &control;
  // Null is the answer for an unknown or misspelt name and for a shared name without its index,
  // such as "obPort". Callers have to test for it before use.
  return nullptr;
}

// Gives the caption as it is read, without the access key marks: "S&tart restoring..." becomes
// "Start restoring...", "COM&1" becomes "COM1", and "&&" becomes a single "&". Every mark is taken
// out, not just the first, while AccessKey stops at the first one that names a key.
std::string Plain(const char* caption) {
  std::string plain;
  // A null caption counts as an empty one, and AccessKey treats it alike by giving 0.
  if (caption == nullptr) return plain;
  for (const char* c = caption; *c != '\0'; ++c) {
    if (*c == '&') {
      // Steps over the mark so that the character after it is the one copied below. That character
      // is not tested for being another '&', which is how "&&" yields one: "A&&B" gives "A&B".
      ++c;
      // Leaving the loop here matters for more than the text: going on would append the
      // terminator, and the loop's own ++c would then step beyond the end of the string.
      if (*c == '\0') break;  // a lone '&' at the end marks nothing
    }
    plain += *c;
  }
  return plain;
}

// Gives the key that goes with a caption, in upper case, or 0 when it has none: 'T' for "S&tart
// backup...", 'O' for "Cl&ose Help", '1' for "COM&1". The first mark that names a key wins and
// later ones are not looked at.
char AccessKey(const char* caption) {
  if (caption == nullptr) return 0;
  for (const char* c = caption; *c != '\0'; ++c) {
    if (*c != '&') continue;
    ++c;
    // Returns before the loop can advance past the terminator, the same care Plain takes with a
    // '&' that ends the caption.
    if (*c == '\0') return 0;
    // `c` is on the second '&' now, and the loop's ++c moves beyond it, so it is not taken for the
    // start of a new mark. In "R&&&D" the first two are skipped as a pair and the third marks 'D'.
    if (*c == '&') continue;  // "&&" is a '&'
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, which a byte above 127 gives where char is signed. Digits come back unchanged.
    // Only one byte is returned, so a mark belongs before a character that is a single byte long.
    return static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
  }
  // No character of a caption can be 0, as that ends the string, so 0 is free to mean that there
  // is no key.
  return 0;
}

}  // namespace frontend::form

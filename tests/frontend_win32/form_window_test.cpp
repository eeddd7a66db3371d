// The Win32 renderer builds the window from a table: a child window per row with its class,
// style, text, place, font and colours, at the DPI it is given; one page shown at a time.
#include <gtest/gtest.h>

#include "tests/frontend_win32/form_fixture.h"

namespace frontend_win32_test {
namespace {

using frontend::FormLayout;
using frontend::Win32Form;
using frontend::form::Plain;

struct Case {
  const char* table;
  FormLayout (*layout)();
  int dpi;
};

std::ostream& operator<<(std::ostream& out, const Case& c) {
  return out << c.table << " at " << c.dpi << " dpi";
}

const Case kCases[] = {{"fixture", FixtureLayout, 96},
                       {"fixture", FixtureLayout, 144},
                       {"form", frontend::MainFormLayout, 96},
                       {"form", frontend::MainFormLayout, 144}};

class EveryRow : public ::testing::TestWithParam<Case> {};

int MessageFontHeight(int dpi) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
  HDC screen = GetDC(nullptr);
  const int system = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return MulDiv(metrics.lfMessageFont.lfHeight, dpi, system);
}

TEST_P(EveryRow, IsAChildOfItsKindWithItsTextPlaceFontAndState) {
  const Case& c = GetParam();
  const FormLayout layout = c.layout();
  Win32Form form(layout, c.dpi);
  ASSERT_NE(form.Handle(), nullptr);

  RECT client{};
  GetClientRect(form.Handle(), &client);
  EXPECT_EQ(client.right, Px(layout.window->clientWidth, c.dpi));
  EXPECT_EQ(client.bottom, Px(layout.window->clientHeight, c.dpi));
  EXPECT_EQ(TextOf(form.Handle()), Wide(layout.window->title));
  EXPECT_FALSE(IsWindowVisible(form.Handle())) << "made hidden";
  const RECT page = PlaceOf(form.Page(0));
  EXPECT_EQ(page.left, Px(layout.window->pageLeft, c.dpi));
  EXPECT_EQ(page.right - page.left, Px(layout.window->tabWidth - layout.window->pageLeft, c.dpi));
  EXPECT_EQ(PlaceOf(form.TabStrip()).right, Px(layout.window->pageLeft, c.dpi));

  for (const Control& row : layout.controls) {
    const std::string name = frontend::form::Name(row);
    SCOPED_TRACE(name);
    HWND hwnd = form.Control(name);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(form.Row(hwnd), &row);

    // Class and style kind.
    const LONG style = StyleOf(hwnd);
    const bool coloured = row.background != frontend::form::kDefaultColour ||
                          row.foreground != frontend::form::kDefaultColour;
    switch (row.kind) {
      case Kind::Label:
        EXPECT_EQ(ClassOf(hwnd), L"static");
        EXPECT_FALSE(style & SS_NOTIFY);
        break;
      case Kind::Link:
        EXPECT_EQ(ClassOf(hwnd), L"static");
        EXPECT_TRUE(style & SS_NOTIFY);
        break;
      case Kind::Button:
        EXPECT_EQ(ClassOf(hwnd), L"button");
        EXPECT_EQ(style & BS_TYPEMASK, coloured ? BS_OWNERDRAW : BS_PUSHBUTTON);
        break;
      case Kind::OptionButton:
        EXPECT_EQ(ClassOf(hwnd), L"button");
        EXPECT_EQ(style & BS_TYPEMASK, BS_AUTORADIOBUTTON);
        break;
      case Kind::ComboBox:
        EXPECT_EQ(ClassOf(hwnd), L"combobox");
        EXPECT_EQ(style & 3, CBS_DROPDOWNLIST);
        break;
      case Kind::EditBox:
        EXPECT_EQ(ClassOf(hwnd), L"edit");
        EXPECT_FALSE(style & ES_MULTILINE);
        break;
      case Kind::TextBox:
        EXPECT_EQ(ClassOf(hwnd), L"edit");
        EXPECT_EQ(style & (ES_MULTILINE | ES_READONLY | WS_VSCROLL),
                  ES_MULTILINE | ES_READONLY | WS_VSCROLL);
        break;
      case Kind::Panel:
      case Kind::FramedPanel:
      case Kind::ScrollPanel:
        EXPECT_EQ(ClassOf(hwnd), L"packvaultpanel");
        EXPECT_EQ((style & WS_VSCROLL) != 0, row.kind == Kind::ScrollPanel);
        break;
    }

    // The text is the caption without its marks; a button that Windows draws itself shows
    // "&&" as a '&', and labels and owner-drawn buttons take the text as it is.
    std::wstring text = TextOf(hwnd);
    if (row.kind == Kind::TextBox) std::erase(text, L'\r');
    std::wstring plain = Wide(Plain(row.caption));
    const bool drawnByWindows =
        row.kind == Kind::OptionButton || (row.kind == Kind::Button && !coloured);
    if (drawnByWindows) {
      std::wstring escaped;
      for (wchar_t ch : plain) escaped += ch == L'&' ? L"&&" : std::wstring(1, ch);
      EXPECT_EQ(text, escaped);
    } else if (row.kind != Kind::ComboBox) {
      EXPECT_EQ(text, plain);
    }
    if (row.kind == Kind::Label || row.kind == Kind::Link) {
      EXPECT_TRUE(style & SS_NOPREFIX);
    }

    // The parent and the place: a page's rows in the tab control's terms, a panel's from its
    // corner.
    const Control* parentRow = ParentRow(layout.controls, row);
    HWND parent = parentRow               ? form.Control(frontend::form::Name(*parentRow))
                  : row.page == kOnWindow ? form.Handle()
                                          : form.Page(row.page);
    EXPECT_EQ(GetParent(hwnd), parent);
    const int left = row.parent == nullptr && row.page != kOnWindow
                         ? row.left - layout.window->pageLeft
                         : row.left;
    const RECT place = PlaceOf(hwnd);
    EXPECT_EQ(place.left, Px(left, c.dpi));
    EXPECT_EQ(place.top, Px(row.top, c.dpi));
    if (!row.autoSize) {
      EXPECT_EQ(place.right - place.left, Px(row.width, c.dpi));
    }
    if (row.kind == Kind::ComboBox) {
      // A closed list is set to the designed height; the host keeps it as tall as its font.
      EXPECT_NEAR(place.bottom - place.top, Px(row.height, c.dpi), Px(45, c.dpi));
    } else if (!row.autoSize) {
      EXPECT_EQ(place.bottom - place.top, Px(row.height, c.dpi));
    }

    // Hidden, disabled and tab stop as the row says.
    EXPECT_EQ((style & WS_VISIBLE) != 0, row.visible);
    EXPECT_EQ((style & WS_DISABLED) != 0, !row.enabled);
    const bool stop = row.tabIndex >= 0 && row.kind != Kind::Label && row.kind != Kind::Panel &&
                      row.kind != Kind::FramedPanel;
    EXPECT_EQ((style & WS_TABSTOP) != 0, stop);

    // The font at this DPI.
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    LOGFONTW logical{};
    ASSERT_NE(GetObjectW(font, sizeof logical, &logical), 0);
    if (row.font.face == nullptr) {
      EXPECT_EQ(logical.lfHeight, MessageFontHeight(c.dpi));
    } else {
      EXPECT_EQ(logical.lfHeight, -std::lround(row.font.points * c.dpi / 72.0));
      EXPECT_EQ(logical.lfWeight >= FW_BOLD, row.font.bold);
      EXPECT_EQ(logical.lfItalic != 0, row.font.italic);
      EXPECT_EQ(logical.lfUnderline != 0, row.font.underline);
    }

    // A caption that sizes its control: the caption's extent in that font.
    if (row.autoSize) {
      HDC dc = GetDC(hwnd);
      HGDIOBJ old = SelectObject(dc, font);
      RECT extent{};
      DrawTextW(dc, text.c_str(), -1, &extent, DT_CALCRECT | DT_SINGLELINE);
      SelectObject(dc, old);
      ReleaseDC(hwnd, dc);
      EXPECT_EQ(place.right - place.left, extent.right);
      EXPECT_EQ(place.bottom - place.top, extent.bottom);
    }
  }
}

TEST_P(EveryRow, OnlyTheShownPageHasItsControlsVisible) {
  const Case& c = GetParam();
  const FormLayout layout = c.layout();
  Win32Form form(layout, c.dpi);
  ASSERT_NE(form.Handle(), nullptr);
  ShowWindow(form.Handle(), SW_SHOWNA);
  std::vector<int> changes;
  form.OnTabChange([&](int tab) { changes.push_back(tab); });
  EXPECT_EQ(form.Tab(), 0);
  const int tabs = static_cast<int>(layout.tabs.size());
  for (int step = 0; step <= tabs; ++step) {
    const int tab = step % tabs;  // back to the first at the end
    form.SelectTab(tab);
    ASSERT_EQ(form.Tab(), tab);
    for (const Control& row : layout.controls) {
      SCOPED_TRACE(frontend::form::Name(row) + " on tab " + std::to_string(tab));
      const int page = PageOf(layout.controls, row);
      const bool shown = OpensShown(layout.controls, row) && (page == kOnWindow || page == tab);
      EXPECT_EQ(IsWindowVisible(form.Control(frontend::form::Name(row))) != FALSE, shown);
    }
  }
  std::vector<int> expected;
  for (int step = 1; step <= tabs; ++step) expected.push_back(step % tabs);
  EXPECT_EQ(changes, expected) << "one change a new tab, none for the tab already shown";
}

INSTANTIATE_TEST_SUITE_P(Tables, EveryRow, ::testing::ValuesIn(kCases));

// The colours WM_CTLCOLOR* hands a control: the row's own, else what it lies on.
TEST(Win32Form, ControlsTakeTheirRowsColoursElseTheirGrounds) {
  Win32Form form(FixtureLayout(), 96);
  ASSERT_NE(form.Handle(), nullptr);
  const COLORREF white = RGB(255, 255, 255);
  const COLORREF yellow = RGB(0xFF, 0xFF, 0xC0);
  struct Expect {
    const char* name;
    UINT message;
    COLORREF text, ground;
  };
  const Expect cases[] = {
      {"lblTitle", WM_CTLCOLORSTATIC, RGB(0xC0, 0, 0), white},  // its text, the page's ground
      {"hotHelp", WM_CTLCOLORSTATIC, RGB(0, 0, 0xFF), white},
      {"lblOnField", WM_CTLCOLORSTATIC, GetSysColor(COLOR_WINDOWTEXT), yellow},  // on the field
      {"lblAcross", WM_CTLCOLORSTATIC, GetSysColor(COLOR_WINDOWTEXT), white},    // not within it
      {"obPick1", WM_CTLCOLORSTATIC, GetSysColor(COLOR_WINDOWTEXT), yellow},
      {"tbName", WM_CTLCOLOREDIT, GetSysColor(COLOR_WINDOWTEXT), yellow},
      {"tbNotes", WM_CTLCOLORSTATIC, GetSysColor(COLOR_WINDOWTEXT), GetSysColor(COLOR_WINDOW)},
      {"lblRight", WM_CTLCOLORSTATIC, GetSysColor(COLOR_WINDOWTEXT), yellow},  // its panel's
      {"lblBody", WM_CTLCOLORSTATIC, GetSysColor(COLOR_WINDOWTEXT), yellow},   // three panels up
  };
  HDC dc = CreateCompatibleDC(nullptr);
  for (const Expect& e : cases) {
    SCOPED_TRACE(e.name);
    HWND hwnd = form.Control(e.name);
    ASSERT_NE(hwnd, nullptr);
    auto brush = reinterpret_cast<HBRUSH>(SendMessageW(
        GetParent(hwnd), e.message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd)));
    ASSERT_NE(brush, nullptr);
    LOGBRUSH logical{};
    GetObjectW(brush, sizeof logical, &logical);
    EXPECT_EQ(logical.lbColor, e.ground);
    EXPECT_EQ(GetBkColor(dc), e.ground);
    EXPECT_EQ(GetTextColor(dc), e.text);
  }
  DeleteDC(dc);
}

TEST(Win32Form, ScrollPanelMovesItsContentWithinItsRange) {
  const int dpi = 144;
  Win32Form form(FixtureLayout(), dpi);
  ASSERT_NE(form.Handle(), nullptr);
  HWND panel = form.Control("scrBody");
  HWND content = form.Control("picBody");
  ASSERT_EQ(GetParent(content), panel);
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_ALL;
  ASSERT_TRUE(GetScrollInfo(panel, SB_VERT, &info));
  EXPECT_EQ(info.nMax + 1, Px(4500, dpi)) << "the content's height";
  RECT client{};
  GetClientRect(panel, &client);
  EXPECT_EQ(static_cast<int>(info.nPage), client.bottom);

  SendMessageW(panel, WM_VSCROLL, SB_PAGEDOWN, 0);
  info.fMask = SIF_POS;
  GetScrollInfo(panel, SB_VERT, &info);
  EXPECT_GT(info.nPos, 0);
  EXPECT_EQ(PlaceOf(content).top, -info.nPos);
  SendMessageW(panel, WM_VSCROLL, SB_BOTTOM, 0);
  EXPECT_EQ(PlaceOf(content).bottom, client.bottom) << "the end of the content at the foot";
  SendMessageW(panel, WM_VSCROLL, SB_TOP, 0);
  EXPECT_EQ(PlaceOf(content).top, 0);
}

TEST(Win32Form, RowsWithoutAPlaceAreLeftOut) {
  static constexpr Control rows[] = {
      {.kind = Kind::Label,
       .name = "lblLost",
       .caption = "x",
       .left = 0,
       .top = 0,
       .width = 100,
       .height = 100,
       .page = kOnWindow,
       .parent = "fraNone",
       .font = kHostFont},
      {.kind = Kind::Label,
       .name = "lblInLabel",
       .caption = "x",
       .left = 0,
       .top = 0,
       .width = 100,
       .height = 100,
       .page = kOnWindow,
       .parent = "lblOnPage",
       .font = kHostFont},
      {.kind = Kind::Label,
       .name = "lblOnPage",
       .caption = "x",
       .left = 400,
       .top = 0,
       .width = 100,
       .height = 100,
       .page = 1,
       .font = kHostFont},
      {.kind = Kind::Label,
       .name = "lblNoPage",
       .caption = "x",
       .left = 400,
       .top = 0,
       .width = 100,
       .height = 100,
       .page = 7,
       .font = kHostFont},
  };
  Win32Form form({&kWindow, kTabs, rows}, 96);
  ASSERT_NE(form.Handle(), nullptr);
  EXPECT_EQ(form.Control("lblLost"), nullptr) << "no such panel";
  EXPECT_EQ(form.Control("lblInLabel"), nullptr) << "a label holds nothing";
  EXPECT_NE(form.Control("lblOnPage"), nullptr);
  EXPECT_EQ(form.Control("lblNoPage"), nullptr) << "no such page";
}

TEST(MainWindow, OpensWithItsVersionAndTheBrowsePicture) {
  const std::unique_ptr<Win32Form> window = frontend::OpenMainWindow(96);
  ASSERT_NE(window->Handle(), nullptr);
  const std::wstring version =
      L"V " + std::to_wstring(PV_VERSION_MAJOR) + L"." + std::to_wstring(PV_VERSION_MINOR);
  for (int tab = 0; tab < static_cast<int>(frontend::form::Tabs().size()); ++tab)
    EXPECT_EQ(TextOf(window->Control("lblProgVersion" + std::to_string(tab))), version);
  EXPECT_EQ(StyleOf(window->Control("pbBackupFile")) & BS_TYPEMASK, BS_OWNERDRAW);
  EXPECT_EQ(window->Tab(), frontend::kAboutTab) << "it opens on About, as on Linux";
  EXPECT_EQ(TextOf(window->Handle()), L"Packvault");
  window->SelectTab(frontend::kRestoreTab);
  EXPECT_EQ(TextOf(window->Handle()), L"Packrevive");
  window->SelectTab(frontend::kSetupTab);
  EXPECT_EQ(TextOf(window->Handle()), L"Packvault");
  const std::wstring makers = TextOf(window->Control("lblMakerFiles"));
  EXPECT_TRUE(makers.rfind(L"Missing", 0) == 0 || makers.rfind(L"The maker's files", 0) == 0)
      << std::string(makers.begin(), makers.end());
}

}  // namespace
}  // namespace frontend_win32_test

// The Win32 renderer of the form table and Packvault's window on Windows (see the header).
#include "frontend/frmMain_win32.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwctype>

#include "frontend/backup_core.h"
#include "frontend/contents_win32.h"
#include "frontend/main_form.h"
#include "frontend/maker_texts.h"
#include "frontend/restore_core.h"
#include "frontend/settings.h"
#include "frontend/workflow_host_win32.h"
#include "platform/win/utf16_win32.h"
#include "platform/win/dosbox_win32.h"

namespace frontend {

namespace {

// One table row becomes one child window here: Win32Form makes them in table order, finds them
// again by handle or name, and one procedure serves the form, panel and strip classes.
// TranslateKeys sees each message before it is dispatched; a control's notification goes to its
// parent and so to Dispatch, which hands it to an installed callback. Win32MainWindow stands
// behind those callbacks and joins the window to the shared behaviour, the tool host and the
// contents reader. OpenMainWindow ties them together: command callbacks first, then Load, then the
// close handler.
constexpr wchar_t kFormClass[] = L"PackvaultForm";
constexpr wchar_t kPanelClass[] = L"PackvaultPanel";
constexpr wchar_t kStripClass[] = L"PackvaultTabStrip";
constexpr wchar_t kLinkProcProp[] = L"PackvaultLinkProc";
// Child ids: the tab strip, then the pages, then the rows (row i has kFirstRowId + i).
constexpr int kStripId = 900;
constexpr int kFirstPageId = 901;
// Pages take 901 plus the tab index and rows 1000 plus the row index, so the two ranges stay apart
// for up to 99 tabs. The id only fills the low word of a notification; rows are looked up by
// window handle in rowOf_.
constexpr int kFirstRowId = 1000;
// The tab captions: the frame's gap inside a caption's share of the edge, at 96 dpi.
constexpr int kCaptionInset = 3;
constexpr COLORREF kCaptionGrey = RGB(224, 224, 224);
constexpr COLORREF kFrameGrey = RGB(128, 128, 128);
// A caption on a framed panel's line begins this far in, in twips.
constexpr int kFrameCaptionLeft = 120;
// The closed folder among shell32.dll's icons.
constexpr int kShellFolderIcon = 3;

HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

// The table keeps red in the high byte, a COLORREF keeps it in the low one: 0x336699 from the
// table becomes 0x996633.
COLORREF Colour(std::uint32_t rgb) {
  return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// A null pointer counts as empty text, so a caller need not test a table string before widening
// it.
std::wstring Widen(const char* utf8) {
  return utf8 == nullptr ? std::wstring() : win::Utf16FromUtf8(utf8);
}

// A multi-line edit control breaks lines at CR LF only.
std::wstring WithCrLf(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    // Only a bare LF gains a CR: "a\nb" becomes "a\r\nb", while "a\r\nb" passes unchanged, so a
    // second pass does no harm. Win32MainWindow::Text takes the CRs out again.
    if (c == L'\n' && (out.empty() || out.back() != L'\r')) out += L'\r';
    out += c;
  }
  return out;
}

// Windows draws a button's text with '&' as the mark of its access key.
std::wstring WithPrefixEscaped(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    // "R&D" goes out as "R&&D", which the button shows as "R&D"; undoubled, the mark would vanish
    // and underline the D.
    if (c == L'&') out += L'&';
    out += c;
  }
  return out;
}

std::wstring TextOf(HWND hwnd) {
  // The buffer has one place more than the reported length for the terminator, and the final
  // resize goes by the count really copied, which may be smaller. A null window gives empty text.
  const int length = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(hwnd, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(std::max(got, 0)));
  return text;
}

bool IsPanel(form::Kind kind) {
  return kind == form::Kind::Panel || kind == form::Kind::FramedPanel ||
         kind == form::Kind::ScrollPanel;
}

// Labels and plain or framed panels never take the focus; the other kinds with a tab index do.
bool IsStop(const form::Control& row) {
  // A negative tab index takes a row out of the Tab order. A scroll panel may be a stop although
  // it is a panel, since it needs the focus for its scroll keys.
  return row.tabIndex >= 0 && row.kind != form::Kind::Label && row.kind != form::Kind::Panel &&
         row.kind != form::Kind::FramedPanel;
}

template <typename Fn>
Fn FromProc(FARPROC proc) {
  // Through the one pointer type GCC lets any function pointer pass.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

// A function of a library loaded when first needed. The common controls and the dialogs are
// not linked: loaded with the program, they would tie the first thread to its desktop before
// the program (or a test) chose one.
template <typename Fn>
Fn LibraryFunction(const wchar_t* library, const char* name) {
  // A module that is already in the process is used as it is. The reference LoadLibraryW takes is
  // not given back, so the function pointer stays valid. Null comes back when the library or the
  // function is missing, and each caller here tests for it.
  HMODULE module = GetModuleHandleW(library);
  if (module == nullptr) module = LoadLibraryW(library);
  return module == nullptr ? nullptr : FromProc<Fn>(GetProcAddress(module, name));
}

// The result is at least 1, with 96 standing in when there is no screen DC, because FontFor
// divides by it.
int SystemDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

// Called once for each matching font. The first call settles the question, and returning zero ends
// the enumeration.
int CALLBACK NoteFace(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

// A name must leave room for its terminator in lfFaceName, so one of LF_FACESIZE characters or
// more counts as not installed; that test also keeps the copy below inside the array. The zeroed
// structure supplies the terminator, and DEFAULT_CHARSET lets a face match whatever character sets
// it has.
bool FaceInstalled(const std::wstring& face) {
  if (face.size() >= LF_FACESIZE) return false;
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return false;
  LOGFONTW wanted{};
  wanted.lfCharSet = DEFAULT_CHARSET;
  std::copy(face.begin(), face.end(), wanted.lfFaceName);
  bool found = false;
  EnumFontFamiliesExW(screen, &wanted, NoteFace, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, screen);
  return found;
}

// The design's face where it is installed, else a sans of like metrics, as the Qt side picks.
std::wstring PickFace(const char* face) {
  // The answer is kept per design face for the life of the process, so a font installed later is
  // not noticed. The map has no lock: call this from one thread only. The face must not be null.
  static std::map<std::string, std::wstring, std::less<>> picked;
  if (auto it = picked.find(face); it != picked.end()) return it->second;
  std::vector<std::wstring> candidates{Widen(face)};
  if (std::string_view(face) == "Arial") candidates.push_back(L"Liberation Sans");
  candidates.push_back(L"DejaVu Sans");
  candidates.push_back(L"Tahoma");
  // When none of the candidates is installed the design's own face stays chosen, and Windows' font
  // mapper finds a substitute for it.
  std::wstring chosen = candidates.front();
  for (const std::wstring& candidate : candidates) {
    if (FaceInstalled(candidate)) {
      chosen = candidate;
      break;
    }
  }
  picked.emplace(face, chosen);
  return chosen;
}

void RegisterClasses(WNDPROC proc) {
  // The classes are registered once per process, with the first procedure given. Several forms can
  // share them because the procedure finds its form through the window's user data, not through
  // the class.
  static bool registered = false;
  if (registered) return;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = Instance();
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // A class background names a system colour by its index plus one, so that index 0 is not taken
  // for a null brush.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  wc.lpszClassName = kFormClass;
  RegisterClassExW(&wc);
  // Panels, pages and the tab strip paint their own ground.
  wc.hbrBackground = nullptr;
  wc.hIcon = nullptr;
  wc.lpszClassName = kPanelClass;
  RegisterClassExW(&wc);
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpszClassName = kStripClass;
  RegisterClassExW(&wc);
  registered = true;
}

DWORD AlignStyle(const form::Control& row) {
  switch (row.align) {
    case form::Align::Center: return SS_CENTER;
    case form::Align::Right: return SS_RIGHT;
    case form::Align::Left: break;
  }
  // Only left-aligned text needs the distinction, since SS_CENTER and SS_RIGHT wrap by themselves.
  return row.wrap ? SS_LEFT : SS_LEFTNOWORDWRAP;
}

}  // namespace

FormLayout MainFormLayout() { return {&form::MainWindow(), form::Tabs(), form::Controls()}; }

// At 15 twips a pixel the divisor is 1440: 9000 twips are 600 pixels at 96 dpi and 750 at 120.
// MulDiv rounds to the nearest pixel, so a sum of converted lengths can differ by a pixel from the
// converted sum.
int Pixels(int twips, int dpi) { return MulDiv(twips, dpi, 96 * form::kTwipsPerPixel); }

int ScreenDpi() {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  // GetDpiForWindow is looked up at run time because older Windows lacks it, and a direct import
  // would keep the program from starting there. Without it, or when it answers 0, the screen DC's
  // value serves.
  if (HMODULE user = GetModuleHandleW(L"user32.dll")) {
    if (auto dpiFor = FromProc<GetDpiForWindowFn>(GetProcAddress(user, "GetDpiForWindow"))) {
      if (const UINT dpi = dpiFor(GetDesktopWindow()); dpi > 0) return static_cast<int>(dpi);
    }
  }
  return SystemDpi();
}

// ---- Building -------------------------------------------------------------------------------

Win32Form::Win32Form(const FormLayout& layout, int dpi)
    : layout_(layout), dpi_(dpi > 0 ? dpi : 96), made_(layout.controls.size()) {
  // made_ already has one empty entry per row, so made_[i] and layout_.controls[i] belong together
  // throughout. Building can stop early with hwnd_ null, which is how a caller learns of the
  // failure.
  Build();
}

// The window goes first, because its controls still use the fonts and brushes deleted after it. A
// window closed earlier has set hwnd_ to null at WM_NCDESTROY and is not destroyed twice; the
// pictures are still in made_, as only the handles are reset there.
Win32Form::~Win32Form() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  for (Made& made : made_)
    if (made.picture != nullptr) DestroyIcon(made.picture);
  for (auto& [key, font] : fonts_) DeleteObject(font);
  for (auto& [colour, brush] : brushes_) DeleteObject(brush);
  if (tabFont_ != nullptr) DeleteObject(tabFont_);
}

// Works from the outside in: the top window, then the tab strip and the pages on it, then the
// rows, since each window needs its parent's handle.
void Win32Form::Build() {
  RegisterClasses(&Win32Form::Proc);
  const form::Window& window = *layout_.window;
  const int clientWidth = Pixels(window.clientWidth, dpi_);
  const int clientHeight = Pixels(window.clientHeight, dpi_);
  // A fixed single border: no sizing, no maximize box.
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  RECT outer{0, 0, clientWidth, clientHeight};
  AdjustWindowRectEx(&outer, style, FALSE, WS_EX_CONTROLPARENT);
  hwnd_ = CreateWindowExW(WS_EX_CONTROLPARENT, kFormClass, Widen(window.title).c_str(), style,
                          CW_USEDEFAULT, CW_USEDEFAULT, outer.right - outer.left,
                          outer.bottom - outer.top, nullptr, nullptr, Instance(), this);
  if (hwnd_ == nullptr) return;
  // The client area as designed, whatever frame the host draws.
  RECT client{};
  GetClientRect(hwnd_, &client);
  // The outer size grows by what the client area lacks: if 600 pixels were wanted and the host's
  // frame left 598, the window is made 2 pixels wider. A surplus shrinks it in the same way.
  if (client.right != clientWidth || client.bottom != clientHeight) {
    SetWindowPos(hwnd_, nullptr, 0, 0, outer.right - outer.left + clientWidth - client.right,
                 outer.bottom - outer.top + clientHeight - client.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  // The captions run upwards, as the Qt side's tab bar draws them on its west edge.
  LOGFONTW caption{};
  // A negative height asks for the size of the characters without the internal leading: 9 points
  // at 96 dpi are 9 * 96 / 72 = 12, so -12.
  caption.lfHeight = -static_cast<LONG>(std::lround(window.tabFont.points * dpi_ / 72.0));
  caption.lfWeight = window.tabFont.bold ? FW_BOLD : FW_NORMAL;
  caption.lfItalic = window.tabFont.italic;
  caption.lfUnderline = window.tabFont.underline;
  // Angles are in tenths of a degree, so 900 turns the text a quarter turn counter-clockwise. Both
  // fields must agree, as GDI's default mode does not turn characters apart from their line.
  caption.lfEscapement = caption.lfOrientation = 900;
  caption.lfCharSet = DEFAULT_CHARSET;
  const std::wstring face = PickFace(window.tabFont.face ? window.tabFont.face : "Arial");
  std::copy_n(face.c_str(), std::min<std::size_t>(face.size(), LF_FACESIZE - 1),
              caption.lfFaceName);
  tabFont_ = CreateFontIndirectW(&caption);

  const int tabHeight = Pixels(window.tabHeight, dpi_);
  strip_ =
      CreateWindowExW(0, kStripClass, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS, 0,
                      0, Pixels(window.pageLeft, dpi_), tabHeight, hwnd_,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kStripId)), Instance(), this);
  // All pages lie on the same rectangle to the right of the strip, and SelectTab shows one and
  // hides another. A page's index in pages_ is its tab index; a page that could not be made is
  // still pushed, as null, so the later ones keep their places.
  for (std::size_t i = 0; i < layout_.tabs.size(); ++i) {
    const std::wstring name = Widen(form::Plain(layout_.tabs[i].caption).c_str());
    pages_.push_back(CreateWindowExW(
        WS_EX_CONTROLPARENT, kPanelClass, name.c_str(),
        WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | (i == 0 ? WS_VISIBLE : 0),
        Pixels(window.pageLeft, dpi_), 0, Pixels(window.tabWidth - window.pageLeft, dpi_),
        tabHeight, hwnd_,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstPageId + static_cast<int>(i))),
        Instance(), this));
  }
  // Table order matters here: ContainerOf finds only panels that are already made, and Background
  // looks for coloured fields among the rows before its own.
  for (std::size_t i = 0; i < layout_.controls.size(); ++i) Make(i);
}

HWND Win32Form::ContainerOf(const form::Control& row) const {
  // A parent decides alone and the row's page is then not looked at. Names enter byName_ only once
  // a window exists, so the children of a panel that could not be made are left out with it.
  if (row.parent != nullptr) {
    // A row's parent comes before it; one that is missing or no panel leaves the row out.
    const int parent = IndexOfName(row.parent);
    if (parent < 0 || parent >= IndexOf(row)) return nullptr;
    if (!IsPanel(layout_.controls[static_cast<std::size_t>(parent)].kind)) return nullptr;
    return made_[static_cast<std::size_t>(parent)].hwnd;
  }
  if (row.page == form::kOnWindow) return hwnd_;
  if (row.page >= 0 && static_cast<std::size_t>(row.page) < pages_.size())
    return pages_[static_cast<std::size_t>(row.page)];
  return nullptr;
}

// Pointer distance, so the row must be an element of layout_.controls itself; a copy of a row
// would give a meaningless index.
int Win32Form::IndexOf(const form::Control& row) const {
  return static_cast<int>(&row - layout_.controls.data());
}

// Gives -1 for a null name, an unknown one, and a row whose window was not made.
int Win32Form::IndexOfName(const char* name) const {
  if (name == nullptr) return -1;
  const auto it = byName_.find(std::string_view(name));
  return it == byName_.end() ? -1 : static_cast<int>(it->second);
}

// A row without a container or whose window cannot be made leaves made_[index] with null handles.
// That is no error for the rest of the form, but it is why the loops over made_ test hwnd first.
void Win32Form::Make(std::size_t index) {
  const form::Control& row = layout_.controls[index];
  HWND container = ContainerOf(row);
  if (container == nullptr) return;
  // A page's controls were placed in the tab control's terms.
  const int left =
      row.left -
      (row.parent == nullptr && row.page != form::kOnWindow ? layout_.window->pageLeft : 0);
  // With pageLeft at 600, a row placed at 840 directly on a page lies at 240 twips, 16 pixels at
  // 96 dpi. Rows in a panel or on the window keep their left as the table gives it.
  const int x = Pixels(left, dpi_);
  const int y = Pixels(row.top, dpi_);
  const int width = Pixels(row.width, dpi_);
  int height = Pixels(row.height, dpi_);

  DWORD style = WS_CHILD | WS_CLIPSIBLINGS;
  DWORD exStyle = 0;
  if (row.visible) style |= WS_VISIBLE;
  if (!row.enabled) style |= WS_DISABLED;
  if (IsStop(row)) style |= WS_TABSTOP;
  // A group of options begins at its first option; every other control is a group of its own,
  // so that the arrow keys of IsDialogMessageW stay among the options.
  bool firstOption = true;
  if (row.kind == form::Kind::OptionButton) {
    // Only rows that were really made count, so if a group's first option failed the next one
    // takes over both the WS_GROUP mark and the initial check.
    for (std::size_t i = 0; i < index; ++i)
      if (made_[i].hwnd != nullptr && SameGroup(layout_.controls[i], row)) firstOption = false;
  }
  if (row.kind != form::Kind::OptionButton || firstOption) style |= WS_GROUP;

  const wchar_t* windowClass = kPanelClass;
  bool ownClass = false;
  // The caption as shown, without its access-key marks (the keys are the form's own, read
  // from the table); a button that Windows draws itself still takes "&&" for a '&'.
  std::wstring text = Widen(form::Plain(row.caption).c_str());
  switch (row.kind) {
    case form::Kind::Label:
      windowClass = L"STATIC";
      style |= AlignStyle(row) | SS_NOPREFIX;
      break;
    case form::Kind::Link:
      windowClass = L"STATIC";
      style |= AlignStyle(row) | SS_NOPREFIX | SS_NOTIFY;
      break;
    case form::Kind::Button:
      windowClass = L"BUTTON";
      // Push buttons keep the host's colours; one with the design's own is drawn here.
      style |= OwnerDrawn(row) ? BS_OWNERDRAW : BS_PUSHBUTTON;
      if (!OwnerDrawn(row)) text = WithPrefixEscaped(text);
      break;
    case form::Kind::OptionButton:
      windowClass = L"BUTTON";
      style |= BS_AUTORADIOBUTTON;
      text = WithPrefixEscaped(text);
      break;
    case form::Kind::ComboBox:
      windowClass = L"COMBOBOX";
      style |= CBS_DROPDOWNLIST | CBS_HASSTRINGS | WS_VSCROLL;
      // The height given is that of the open list; the closed box is set below.
      height *= 8;
      break;
    case form::Kind::EditBox:
      windowClass = L"EDIT";
      style |= ES_LEFT | ES_AUTOHSCROLL;
      exStyle |= WS_EX_CLIENTEDGE;
      break;
    case form::Kind::TextBox:
      windowClass = L"EDIT";
      style |= ES_LEFT | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL;
      // ES_AUTOHSCROLL is also what turns off word wrap in a multi-line edit control.
      if (!row.wrap) style |= ES_AUTOHSCROLL | WS_HSCROLL;
      exStyle |= WS_EX_CLIENTEDGE;
      text = WithCrLf(text);
      break;
    case form::Kind::ScrollPanel: style |= WS_VSCROLL; [[fallthrough]];
    case form::Kind::Panel:
    case form::Kind::FramedPanel:
      style |= WS_CLIPCHILDREN;
      exStyle |= WS_EX_CONTROLPARENT;
      // Only the form's own classes get this object as their creation parameter: Proc stores it at
      // WM_NCCREATE and needs it to reach Dispatch.
      ownClass = true;
      break;
  }

  HWND hwnd = CreateWindowExW(
      exStyle, windowClass, text.c_str(), style, x, y, width, height, container,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstRowId + static_cast<int>(index))),
      Instance(), ownClass ? this : nullptr);
  if (hwnd == nullptr) return;
  made_[index].hwnd = hwnd;
  made_[index].container = container;
  // The row becomes known only after CreateWindowExW has returned, so a notification sent during
  // creation finds no row in Dispatch and reaches no handler.
  rowOf_[hwnd] = index;
  byName_.emplace(form::Name(row), index);
  // Of two overlapping controls with the same parent, the later lies on top.
  SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  made_[index].font = FontFor(row.font);
  SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(made_[index].font), FALSE);

  switch (row.kind) {
    case form::Kind::Link:
      // The static's own procedure stays in a property, user32 alone (comctl32 is not loaded:
      // it binds the process to a desktop as it loads). Kept before the swap, which may call it.
      SetPropW(hwnd, kLinkProcProp,
               reinterpret_cast<HANDLE>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC)));
      SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Win32Form::LinkProc));
      break;
    case form::Kind::ComboBox: {
      // The closed box as high as designed: the selection field makes up the difference.
      RECT box{};
      GetWindowRect(hwnd, &box);
      // Border and padding are the box's height less the field's. With a field of 16, a closed box
      // of 22 and 24 wanted, the field becomes 16 + 24 - 22 = 18.
      const int field = static_cast<int>(SendMessageW(hwnd, CB_GETITEMHEIGHT, WPARAM(-1), 0));
      const int wanted = field + Pixels(row.height, dpi_) - (box.bottom - box.top);
      if (wanted > 0) SendMessageW(hwnd, CB_SETITEMHEIGHT, WPARAM(-1), wanted);
      break;
    }
    case form::Kind::OptionButton:
      // A group of options has one chosen: the first until the program chooses.
      if (firstOption) SendMessageW(hwnd, BM_SETCHECK, BST_CHECKED, 0);
      break;
    default: break;
  }
  // Only the window's size changes. Background goes on comparing the sizes of the table, so a
  // shrunken label still counts with its designed extent.
  if (row.autoSize && (row.kind == form::Kind::Label || row.kind == form::Kind::Link)) {
    // The caption's size at its place; a caption that wraps keeps the designed width.
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, made_[index].font);
    RECT extent{0, 0, row.wrap ? width : 0, 0};
    DrawTextW(dc, text.c_str(), -1, &extent,
              DT_CALCRECT | DT_NOPREFIX | (row.wrap ? DT_WORDBREAK : DT_SINGLELINE));
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    SetWindowPos(hwnd, nullptr, 0, 0, row.wrap ? width : extent.right, extent.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (IsScrollPanel(container)) UpdateScroll(container);
}

HFONT Win32Form::FontFor(const form::Font& font) {
  LOGFONTW logical{};
  if (font.face == nullptr) {
    // The host's dialog font, at this form's DPI.
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    logical = metrics.lfMessageFont;
    // The metrics were made for the system's DPI: a height of -12 at 96 becomes -18 on a form
    // built for 144.
    logical.lfHeight = MulDiv(logical.lfHeight, dpi_, SystemDpi());
  } else {
    logical.lfHeight = -static_cast<LONG>(std::lround(font.points * dpi_ / 72.0));
    logical.lfWeight = font.bold ? FW_BOLD : FW_NORMAL;
    logical.lfItalic = font.italic;
    logical.lfUnderline = font.underline;
    logical.lfCharSet = DEFAULT_CHARSET;
    logical.lfPitchAndFamily = DEFAULT_PITCH | FF_SWISS;
    const std::wstring face = PickFace(font.face);
    std::copy_n(face.c_str(), std::min<std::size_t>(face.size(), LF_FACESIZE - 1),
                logical.lfFaceName);
  }
  const FontKey key{logical.lfFaceName, logical.lfHeight, logical.lfWeight >= FW_BOLD,
                    logical.lfItalic != 0, logical.lfUnderline != 0};
  // The key is the finished font, not the table's request, so two requests that end in the same
  // face, height and style share one handle. The form owns the handles until its destructor;
  // WM_SETFONT does not pass ownership to a control.
  if (auto it = fonts_.find(key); it != fonts_.end()) return it->second;
  HFONT made = CreateFontIndirectW(&logical);
  fonts_.emplace(key, made);
  return made;
}

// Brushes are kept for the life of the form because Dispatch returns them from the WM_CTLCOLOR
// messages: Windows uses such a brush after the call and does not delete it. Nobody who gets one
// may delete it either.
HBRUSH Win32Form::Brush(COLORREF colour) {
  if (auto it = brushes_.find(colour); it != brushes_.end()) return it->second;
  HBRUSH brush = CreateSolidBrush(colour);
  brushes_.emplace(colour, brush);
  return brush;
}

// ---- Colours --------------------------------------------------------------------------------

COLORREF Win32Form::ContainerColour(HWND container) const {
  // Climbs from container to container until one has a colour of its own, ending at a white page
  // or at the button face of the window and the strip. It must end, since a container is made
  // before the rows inside it.
  if (container == hwnd_ || container == strip_) return GetSysColor(COLOR_BTNFACE);
  // The pages are white, as the design's page ground is.
  if (std::find(pages_.begin(), pages_.end(), container) != pages_.end()) return RGB(255, 255, 255);
  const auto it = rowOf_.find(container);
  if (it == rowOf_.end()) return GetSysColor(COLOR_BTNFACE);
  const form::Control& row = layout_.controls[it->second];
  if (row.background != form::kDefaultColour) return Colour(row.background);
  return ContainerColour(made_[it->second].container);
}

COLORREF Win32Form::Background(const form::Control& row) const {
  if (row.background != form::kDefaultColour) return Colour(row.background);
  switch (row.kind) {
    case form::Kind::ComboBox:
    case form::Kind::EditBox:
    case form::Kind::TextBox: return GetSysColor(COLOR_WINDOW);
    case form::Kind::Button: return GetSysColor(COLOR_BTNFACE);
    default: break;
  }
  // Labels, links, options and panels show what they lie on: the latest coloured control of
  // the same parent made before them that holds them whole (the design's coloured fields),
  // else their parent's ground.
  const std::size_t index = static_cast<std::size_t>(IndexOf(row));
  // Runs backwards, so the latest match wins. Edges may touch: a field from 100 with width 1000
  // holds a label at 200 with width 900, which also ends at 1100, but not one with width 901.
  for (std::size_t i = index; i-- > 0;) {
    const form::Control& under = layout_.controls[i];
    if (made_[i].hwnd == nullptr || made_[i].container != made_[index].container) continue;
    if (under.background == form::kDefaultColour) continue;
    if (under.kind != form::Kind::Label && !IsPanel(under.kind)) continue;
    if (row.left >= under.left && row.top >= under.top &&
        row.left + row.width <= under.left + under.width &&
        row.top + row.height <= under.top + under.height)
      return Colour(under.background);
  }
  return ContainerColour(made_[index].container);
}

COLORREF Win32Form::Foreground(const form::Control& row) const {
  if (row.foreground != form::kDefaultColour) return Colour(row.foreground);
  if (row.kind == form::Kind::Link) return Colour(form::kLinkBlue);
  return GetSysColor(row.kind == form::Kind::Button ? COLOR_BTNTEXT : COLOR_WINDOWTEXT);
}

// One colour is enough; Background and Foreground supply the system's value for the other. Make
// gives such a button BS_OWNERDRAW, and from then on its whole face, focus frame included, comes
// from DrawButton.
bool Win32Form::OwnerDrawn(const form::Control& row) const {
  return row.kind == form::Kind::Button &&
         (row.background != form::kDefaultColour || row.foreground != form::kDefaultColour);
}

// ---- Queries --------------------------------------------------------------------------------

HWND Win32Form::Control(std::string_view name) const {
  // Null for a name that was never made, and also once the window is gone: the names stay in
  // byName_, but WM_NCDESTROY resets the handles they lead to.
  const auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : made_[it->second].hwnd;
}

// The pointer leads into the layout table, so IndexOf accepts it. The top window, the strip and
// the pages have no row and give null.
const form::Control* Win32Form::Row(HWND child) const {
  const auto it = rowOf_.find(child);
  return it == rowOf_.end() ? nullptr : &layout_.controls[it->second];
}

// Null past the last page is also the end mark of the loop in SetTabsLocked.
HWND Win32Form::Page(int tab) const {
  if (tab < 0 || static_cast<std::size_t>(tab) >= pages_.size()) return nullptr;
  return pages_[static_cast<std::size_t>(tab)];
}

// Multiplying before dividing spreads the remainder and leaves no gaps: a strip of 402 pixels with
// four tabs is cut at 100, 201, 301 and 402, and each bottom is the next one's top.
RECT Win32Form::CaptionRect(int tab) const {
  RECT strip{};
  GetClientRect(strip_, &strip);
  const int tabs = std::max<int>(1, static_cast<int>(layout_.tabs.size()));
  return RECT{0, strip.bottom * tab / tabs, strip.right, strip.bottom * (tab + 1) / tabs};
}

// Shown and enabled with every panel and page it lies in (the window itself aside, so that a
// hidden window answers as it will when shown).
bool Win32Form::Usable(HWND child) const {
  if (child == nullptr) return false;
  // The styles are read level by level: a button on a page that is not chosen still has its own
  // WS_VISIBLE, and only its page's missing one rules it out.
  for (HWND w = child; w != nullptr && w != hwnd_; w = GetParent(w)) {
    const LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE);
    if (!(style & WS_VISIBLE) || (style & WS_DISABLED)) return false;
  }
  return true;
}

bool Win32Form::IsScrollPanel(HWND hwnd) const {
  const form::Control* row = Row(hwnd);
  return row != nullptr && row->kind == form::Kind::ScrollPanel;
}

// True for an option compared with itself, which the callers rely on or exclude themselves. An
// option in a panel never belongs with one that lies directly on a page.
bool Win32Form::SameGroup(const form::Control& a, const form::Control& b) const {
  if (a.kind != form::Kind::OptionButton || b.kind != form::Kind::OptionButton) return false;
  // The options of one page, or of one panel.
  if (a.parent != nullptr || b.parent != nullptr)
    return a.parent != nullptr && b.parent != nullptr && std::strcmp(a.parent, b.parent) == 0;
  return a.page == b.page;
}

// ---- Tabs and focus -------------------------------------------------------------------------

void Win32Form::SelectTab(int tab) {
  // An index out of range or equal to the current one changes nothing, so onTab_ reports real
  // changes only. It reports them whoever asked, a click, a key or the program, and last, when the
  // new page is already shown.
  if (tab < 0 || static_cast<std::size_t>(tab) >= pages_.size() || tab == tab_) return;
  HWND old = pages_[static_cast<std::size_t>(tab_)];
  HWND focus = GetFocus();
  const bool focusOnOld = focus != nullptr && IsChild(old, focus);
  tab_ = tab;
  ShowWindow(pages_[static_cast<std::size_t>(tab)], SW_SHOWNA);
  ShowWindow(old, SW_HIDE);
  InvalidateRect(strip_, nullptr, TRUE);
  // The focus does not stay on a page that is gone.
  if (focusOnOld) SetFocus(strip_);
  if (onTab_) onTab_(tab);
}

void Win32Form::Stops(HWND container, std::vector<HWND>& out) const {
  std::vector<std::size_t> stops;
  std::vector<std::size_t> panels;
  for (std::size_t i = 0; i < made_.size(); ++i) {
    if (made_[i].hwnd == nullptr || made_[i].container != container) continue;
    if (IsStop(layout_.controls[i])) stops.push_back(i);
    if (IsPanel(layout_.controls[i].kind)) panels.push_back(i);
  }
  // Rows with equal tab indexes keep their table order.
  std::stable_sort(stops.begin(), stops.end(), [this](std::size_t a, std::size_t b) {
    return layout_.controls[a].tabIndex < layout_.controls[b].tabIndex;
  });
  for (std::size_t i : stops) {
    const form::Control& row = layout_.controls[i];
    if (!Usable(made_[i].hwnd)) continue;
    if (row.kind == form::Kind::OptionButton) {
      // Tab reaches a group once: at its chosen option, else at its first.
      bool chosen = SendMessageW(made_[i].hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED;
      bool another = false;
      bool earlier = false;
      // With COM2 checked, COM1 is passed over because another is chosen, and COM2 goes in. With
      // neither checked, COM1 goes in and COM2 is passed over because an earlier one is in the
      // list. Disabled and hidden options have no say.
      for (std::size_t j : stops) {
        if (j == i || !SameGroup(layout_.controls[j], row) || !Usable(made_[j].hwnd)) continue;
        if (SendMessageW(made_[j].hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED) another = true;
        if (std::find(out.begin(), out.end(), made_[j].hwnd) != out.end()) earlier = true;
      }
      if (!chosen && (another || earlier)) continue;
    }
    out.push_back(made_[i].hwnd);
  }
  // The stops inside a panel follow those of the panel's parent.
  for (std::size_t i : panels) Stops(made_[i].hwnd, out);
}

std::vector<HWND> Win32Form::TabOrder() const {
  std::vector<HWND> order;
  // Collected afresh at each call, since the tab, the shown panels, the enabled controls and the
  // chosen options change between two presses of Tab. The strip comes first, then the shown page,
  // then what lies on the window itself.
  if (hwnd_ == nullptr) return order;
  if (Usable(strip_)) order.push_back(strip_);
  if (!pages_.empty()) Stops(pages_[static_cast<std::size_t>(tab_)], order);
  Stops(hwnd_, order);
  return order;
}

void Win32Form::MoveFocus(bool forward) {
  const std::vector<HWND> order = TabOrder();
  if (order.empty()) return;
  HWND focus = GetFocus();
  // The end value means that the focus is on none of the stops, and Tab then enters at the first
  // or the last. IsChild covers a stop whose inner window holds the focus. Stepping back adds size
  // - 1: from stop 0 of 5 that is 4 % 5, the last one.
  std::size_t at = order.size();
  for (std::size_t i = 0; i < order.size(); ++i)
    if (order[i] == focus || IsChild(order[i], focus)) at = i;
  HWND next;
  if (at == order.size())
    next = forward ? order.front() : order.back();
  else
    next = order[(at + (forward ? 1 : order.size() - 1)) % order.size()];
  SetFocus(next);
  // As in a dialog, a text box reached by Tab has its text selected.
  if (const form::Control* row = Row(next); row && row->kind == form::Kind::EditBox)
    SendMessageW(next, EM_SETSEL, 0, -1);
}

// Sets each member of the group, so exactly the given one ends up checked however the click came
// about. BM_SETCHECK sends no BN_CLICKED, so this does not call itself through Dispatch. The index
// must be that of an option.
void Win32Form::CheckOption(std::size_t index) {
  const form::Control& row = layout_.controls[index];
  for (std::size_t i = 0; i < made_.size(); ++i) {
    if (made_[i].hwnd == nullptr || !SameGroup(layout_.controls[i], row)) continue;
    SendMessageW(made_[i].hwnd, BM_SETCHECK, i == index ? BST_CHECKED : BST_UNCHECKED, 0);
  }
}

// Walks the usable options in table order and wraps: in a group of two, forward from index 1 gives
// 2 % 2 = 0. The row is found by its address, so pass the table's own. The check mark moves
// through Click, which also tells the handlers.
void Win32Form::MoveInGroup(const form::Control& row, bool forward) {
  std::vector<std::size_t> group;
  std::size_t at = 0;
  for (std::size_t i = 0; i < made_.size(); ++i) {
    if (made_[i].hwnd == nullptr || !SameGroup(layout_.controls[i], row)) continue;
    if (!Usable(made_[i].hwnd)) continue;
    if (&layout_.controls[i] == &row) at = group.size();
    group.push_back(i);
  }
  if (group.size() < 2) return;
  const std::size_t next = group[(at + (forward ? 1 : group.size() - 1)) % group.size()];
  SetFocus(made_[next].hwnd);
  Click(made_[next].hwnd);
}

// Sends the parent the same notification the control would send for a mouse click, so keys and
// mouse take one way through Dispatch. Hidden or disabled controls and the other kinds do nothing.
void Win32Form::Click(HWND child) {
  const form::Control* row = Row(child);
  if (row == nullptr || !Usable(child)) return;
  int code;
  switch (row->kind) {
    case form::Kind::Button:
    case form::Kind::OptionButton: code = BN_CLICKED; break;
    case form::Kind::Link: code = STN_CLICKED; break;
    default: return;
  }
  SendMessageW(GetParent(child), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(child), code),
               reinterpret_cast<LPARAM>(child));
}

bool Win32Form::AccessKey(char key) {
  if (key == 0) return false;
  // The panel on the window that holds the focus answers first, then the panels shown over
  // the tab control (the later on top), then the tab captions and the shown page.
  std::vector<HWND> scopes;
  for (HWND w = GetFocus(); w != nullptr && w != hwnd_; w = GetParent(w)) {
    if (GetParent(w) == hwnd_ && Row(w) != nullptr && IsPanel(Row(w)->kind)) scopes.push_back(w);
  }
  // The panel with the focus may enter the list a second time here. That costs one more search and
  // changes nothing, as the first one found no match in it.
  for (std::size_t i = made_.size(); i-- > 0;) {
    if (made_[i].container == hwnd_ && made_[i].hwnd != nullptr &&
        IsPanel(layout_.controls[i].kind) && Usable(made_[i].hwnd))
      scopes.push_back(made_[i].hwnd);
  }
  const auto press = [this](std::size_t i) {
    const form::Control& row = layout_.controls[i];
    HWND hwnd = made_[i].hwnd;
    // A label's key moves the focus to its buddy instead of pressing anything. If the buddy is
    // missing or not usable nothing moves, yet the key counts as used, since search returns true
    // after any match.
    if (row.kind == form::Kind::Label) {
      const int buddy = IndexOfName(row.buddy);
      if (buddy < 0) return;
      HWND target = made_[static_cast<std::size_t>(buddy)].hwnd;
      if (!Usable(target)) return;
      SetFocus(target);
      if (layout_.controls[static_cast<std::size_t>(buddy)].kind == form::Kind::EditBox)
        SendMessageW(target, EM_SETSEL, 0, -1);
      return;
    }
    SetFocus(hwnd);
    Click(hwnd);
  };
  const auto search = [&](HWND scope) {
    // IsChild looks at any depth, so controls in nested panels are found as well. Among equal keys
    // the first usable row of the table wins.
    for (std::size_t i = 0; i < made_.size(); ++i) {
      HWND hwnd = made_[i].hwnd;
      if (hwnd == nullptr || !IsChild(scope, hwnd) || !Usable(hwnd)) continue;
      if (form::AccessKey(layout_.controls[i].caption) != key) continue;
      press(i);
      return true;
    }
    return false;
  };
  for (HWND scope : scopes)
    if (search(scope)) return true;
  // While the strip is locked its captions do not answer. The search of the page then fails too,
  // because Usable sees the disabled page above each control.
  if (Usable(strip_)) {
    for (std::size_t t = 0; t < layout_.tabs.size(); ++t) {
      if (form::AccessKey(layout_.tabs[t].caption) != key) continue;
      SelectTab(static_cast<int>(t));
      return true;
    }
  }
  return !pages_.empty() && search(pages_[static_cast<std::size_t>(tab_)]);
}

bool Win32Form::TranslateKeys(MSG& msg) {
  // True means the message is used up and must not be dispatched again. Messages of other windows
  // on this thread are left alone at once.
  if (hwnd_ == nullptr || (msg.hwnd != hwnd_ && !IsChild(hwnd_, msg.hwnd))) return false;
  const bool control = GetKeyState(VK_CONTROL) < 0;
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  const bool alt = GetKeyState(VK_MENU) < 0;
  if (msg.message == WM_KEYDOWN) {
    const int tabs = static_cast<int>(pages_.size());
    // With four tabs, stepping back from the first gives (0 + 3) % 4 = 3, the last. A locked strip
    // keeps Ctrl+Tab and Ctrl+Page Up or Down from changing the page while a tool runs.
    const auto step = [&](bool forward) {
      if (tabs > 0 && Usable(strip_)) SelectTab((tab_ + (forward ? 1 : tabs - 1)) % tabs);
    };
    HWND focus = GetFocus();
    const form::Control* row = Row(focus);
    switch (msg.wParam) {
      // Taken here before IsDialogMessageW sees it, because that function goes by the stacking
      // order of the windows, while TabOrder goes by the table's tab indexes.
      case VK_TAB:
        if (control) {
          step(!shift);
          return true;
        }
        if (!alt) {
          MoveFocus(!shift);
          return true;
        }
        break;
      case VK_NEXT:
      case VK_PRIOR:
        if (control) {
          step(msg.wParam == VK_NEXT);
          return true;
        }
        break;
      case VK_RETURN:
      case VK_SPACE:
        // A link answers Return, Enter and Space; a button Return as well as its own Space.
        if (row != nullptr && (row->kind == form::Kind::Link ||
                               (row->kind == form::Kind::Button && msg.wParam == VK_RETURN))) {
          Click(focus);
          return true;
        }
        break;
      case VK_UP:
      case VK_DOWN:
      case VK_LEFT:
      case VK_RIGHT:
        if (row != nullptr && row->kind == form::Kind::OptionButton) {
          MoveInGroup(*row, msg.wParam == VK_DOWN || msg.wParam == VK_RIGHT);
          return true;
        }
        break;
      default: break;
    }
  }
  // WM_SYSCHAR carries the character typed with Alt. The bound keeps the cast to char in range,
  // and upper case makes Alt+b and Alt+B the same key.
  if (msg.message == WM_SYSCHAR && msg.wParam < 128) {
    const char key = static_cast<char>(std::towupper(static_cast<wint_t>(msg.wParam)));
    if (AccessKey(key)) return true;
  }
  // The rest is left to the dialog rules. IsDialogMessageW asks the focused window by
  // WM_GETDLGCODE first, which is how the strip and scroll panels get their arrow keys and the
  // name box its Return. When it returns true it has already dispatched the message.
  return IsDialogMessageW(hwnd_, &msg) != FALSE;
}

void Win32Form::SetToolTip(std::string_view name, const std::wstring& text) {
  HWND control = Control(name);
  if (control == nullptr || hwnd_ == nullptr) return;
  // One tool tip window serves all controls. It is made with the first tip, which is also the
  // moment comctl32.dll gets loaded; when that fails, the control simply has no tip.
  if (tips_ == nullptr) {
    using InitFn = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    const auto initControls = LibraryFunction<InitFn>(L"comctl32.dll", "InitCommonControlsEx");
    if (initControls == nullptr) return;
    INITCOMMONCONTROLSEX init{sizeof init, ICC_WIN95_CLASSES};
    initControls(&init);
    tips_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                            WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr, Instance(), nullptr);
    if (tips_ == nullptr) return;
    // A long path wraps instead of running off the screen.
    SendMessageW(tips_, TTM_SETMAXTIPWIDTH, 0, Pixels(6000, dpi_));
  }
  // A label hears the mouse only with SS_NOTIFY.
  if (const form::Control* row = Row(control); row != nullptr && row->kind == form::Kind::Label)
    SetWindowLongPtrW(control, GWL_STYLE, GetWindowLongPtrW(control, GWL_STYLE) | SS_NOTIFY);
  // The control keeps the text that the tool tip window points to.
  const auto known = tipTexts_.find(control);
  std::wstring& shown = tipTexts_[control];
  shown = text;
  TTTOOLINFOW tool{};
  // This size leaves out the structure's last member. A comctl32.dll loaded without a manifest for
  // visual styles refuses the full size, so the tips would silently never appear.
  tool.cbSize = TTTOOLINFOW_V1_SIZE;
  // With TTF_IDISHWND uId is read as the control's window handle, and with TTF_SUBCLASS the tool
  // tip window listens to that control's mouse messages itself, so the message loop need not relay
  // them.
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = hwnd_;
  tool.uId = reinterpret_cast<UINT_PTR>(control);
  tool.lpszText = shown.data();
  // Empty text means no tip: the tool is removed if there was one, and no entry is kept for the
  // control.
  if (text.empty()) {
    if (known != tipTexts_.end())
      SendMessageW(tips_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    tipTexts_.erase(control);
    return;
  }
  SendMessageW(tips_, known != tipTexts_.end() ? TTM_UPDATETIPTEXTW : TTM_ADDTOOLW, 0,
               reinterpret_cast<LPARAM>(&tool));
}

std::wstring Win32Form::ToolTip(std::string_view name) const {
  HWND control = Control(name);
  const auto known = tipTexts_.find(control);
  if (control == nullptr || tips_ == nullptr || known == tipTexts_.end()) return {};
  // Read back from the tool tip window, into room for what it was given.
  std::wstring text(known->second.size() + 1, L'\0');
  TTTOOLINFOW tool{};
  tool.cbSize = TTTOOLINFOW_V1_SIZE;
  tool.hwnd = hwnd_;
  tool.uId = reinterpret_cast<UINT_PTR>(control);
  tool.lpszText = text.data();
  SendMessageW(tips_, TTM_GETTEXTW, text.size(), reinterpret_cast<LPARAM>(&tool));
  // The buffer was filled with zeros, so the text ends at the first one, or at the buffer's end if
  // there is none.
  text.resize(wcsnlen(text.c_str(), text.size()));
  return text;
}

// The icon belongs to the form from the call on, even when the name is unknown: it is destroyed
// here, on replacement, or in the destructor, so the caller must not destroy it. Null takes a
// picture away. Only DrawButton paints pictures, so a button without colours of its own shows
// none.
void Win32Form::SetPicture(std::string_view name, HICON icon) {
  const auto it = byName_.find(name);
  if (it == byName_.end() || made_[it->second].hwnd == nullptr) {
    if (icon != nullptr) DestroyIcon(icon);
    return;
  }
  Made& made = made_[it->second];
  if (made.picture != nullptr) DestroyIcon(made.picture);
  made.picture = icon;
  InvalidateRect(made.hwnd, nullptr, TRUE);
}

// Centres the window in the work area, which leaves out the taskbar. The lower bound of 0 keeps
// the title bar and its system menu on the screen when the window is larger than that area.
void Win32Form::Show(int show) {
  if (hwnd_ == nullptr) return;
  RECT work{};
  RECT outer{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  GetWindowRect(hwnd_, &outer);
  const int width = outer.right - outer.left;
  const int height = outer.bottom - outer.top;
  SetWindowPos(hwnd_, nullptr, work.left + std::max(0L, (work.right - work.left - width) / 2),
               work.top + std::max(0L, (work.bottom - work.top - height) / 2), 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(hwnd_, show);
  UpdateWindow(hwnd_);
}

// ---- Scrolling ------------------------------------------------------------------------------

void Win32Form::UpdateScroll(HWND panel) {
  int content = 0;
  for (const Made& made : made_) {
    if (made.container != panel || made.hwnd == nullptr) continue;
    RECT r{};
    GetWindowRect(made.hwnd, &r);
    content = std::max(content, static_cast<int>(r.bottom - r.top));
  }
  RECT client{};
  GetClientRect(panel, &client);
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL;
  // nMax is the last position, not a count, hence the -1: a content of 500 pixels gives the range
  // 0 to 499. SIF_DISABLENOSCROLL greys the bar instead of hiding it when all fits, so the panel's
  // width stays the same.
  info.nMax = std::max(0, content - 1);
  info.nPage = static_cast<UINT>(client.bottom);
  SetScrollInfo(panel, SB_VERT, &info, TRUE);
}

void Win32Form::ScrollTo(HWND panel, int position) {
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_ALL;
  GetScrollInfo(panel, SB_VERT, &info);
  // The last position is the one that brings the end of the content to the lower edge: nMax 499
  // with a page of 200 gives 300. Callers may therefore pass positions below 0 or beyond the end.
  const int last = std::max(0, info.nMax + 1 - static_cast<int>(info.nPage));
  position = std::clamp(position, 0, last);
  info.fMask = SIF_POS;
  info.nPos = position;
  SetScrollInfo(panel, SB_VERT, &info, TRUE);
  // Each child is placed from its table position less the scroll position, not moved from where it
  // is, so repeated scrolling adds up no rounding errors.
  for (std::size_t i = 0; i < made_.size(); ++i) {
    if (made_[i].container != panel || made_[i].hwnd == nullptr) continue;
    const form::Control& row = layout_.controls[i];
    SetWindowPos(made_[i].hwnd, nullptr, Pixels(row.left, dpi_), Pixels(row.top, dpi_) - position,
                 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

// The key is a scroll bar code, which WM_VSCROLL delivers and the WM_KEYDOWN case translates to,
// so bar and keyboard behave alike. An unknown code, such as the end of a scroll, changes nothing
// and gives false.
bool Win32Form::ScrollKey(HWND panel, WPARAM key) {
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_ALL;
  GetScrollInfo(panel, SB_VERT, &info);
  const int line = Pixels(255, dpi_);
  // A page keeps one line of the old view: with 200 pixels visible and lines of 17 it moves by
  // 183. In a very low panel it still moves by a whole line.
  const int page = std::max(line, static_cast<int>(info.nPage) - line);
  switch (key) {
    case SB_LINEUP: ScrollTo(panel, info.nPos - line); return true;
    case SB_LINEDOWN: ScrollTo(panel, info.nPos + line); return true;
    case SB_PAGEUP: ScrollTo(panel, info.nPos - page); return true;
    case SB_PAGEDOWN: ScrollTo(panel, info.nPos + page); return true;
    case SB_TOP: ScrollTo(panel, 0); return true;
    // nMax lies beyond the last useful position; ScrollTo cuts it back.
    case SB_BOTTOM: ScrollTo(panel, info.nMax); return true;
    case SB_THUMBTRACK:
    // nTrackPos has the full 32 bits, while the position inside the WM_VSCROLL message has only
    // 16.
    case SB_THUMBPOSITION: ScrollTo(panel, info.nTrackPos); return true;
    default: return false;
  }
}

// ---- Painting -------------------------------------------------------------------------------

void Win32Form::PaintStrip(HDC dc) {
  RECT strip{};
  GetClientRect(strip_, &strip);
  FillRect(dc, &strip, Brush(ContainerColour(hwnd_)));
  const int inset = MulDiv(kCaptionInset, dpi_, 96);
  const int round = MulDiv(8, dpi_, 96);
  HGDIOBJ oldFont = SelectObject(dc, tabFont_);
  HPEN pen = CreatePen(PS_SOLID, 1, kFrameGrey);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SetBkMode(dc, TRANSPARENT);
  SetTextAlign(dc, TA_CENTER | TA_BASELINE);
  const bool enabled = IsWindowEnabled(strip_) != FALSE;
  for (int t = 0; t < static_cast<int>(layout_.tabs.size()); ++t) {
    const RECT cell = CaptionRect(t);
    const bool selected = t == tab_;
    // Rounded on the left; the right edge runs under the page, the chosen caption opens into it.
    RECT box{cell.left + (selected ? 0 : 1), cell.top + 1, cell.right + round, cell.bottom - inset};
    HGDIOBJ oldBrush =
        SelectObject(dc, Brush(selected ? ContainerColour(pages_[0]) : kCaptionGrey));
    RoundRect(dc, box.left, box.top, box.right, box.bottom, round, round);
    SelectObject(dc, oldBrush);
    // The right edge of the rounded box lies outside the strip and is cut off, so a caption that
    // is not chosen gets its border to the page drawn here. The chosen one goes without and runs
    // into the page.
    if (!selected) {
      MoveToEx(dc, strip.right - 1, box.top, nullptr);
      LineTo(dc, strip.right - 1, box.bottom);
    }
    const std::wstring caption =
        Widen(form::Plain(layout_.tabs[static_cast<std::size_t>(t)].caption).c_str());
    SetTextColor(dc, enabled ? GetSysColor(COLOR_BTNTEXT) : GetSysColor(COLOR_GRAYTEXT));
    // Upward text: the glyphs stand to the left of the baseline.
    const int centreX = (box.left + strip.right) / 2;
    const int centreY = (box.top + box.bottom) / 2;
    // With upward text the baseline is a vertical line, ascent to its left and descent to its
    // right. For 12 and 4 the baseline stands 4 right of the centre, so the glyphs reach from 8
    // left to 8 right of it.
    TextOutW(dc, centreX + (metrics.tmAscent - metrics.tmDescent) / 2, centreY, caption.c_str(),
             static_cast<int>(caption.size()));
    if (selected && GetFocus() == strip_) {
      // Around the caption, inside its frame.
      SIZE extent{};
      // The extent is measured as if the text lay flat, so cx, its length, runs along the height
      // here and cy along the width. The bounds keep the focus frame inside the caption's box for
      // a long text.
      GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &extent);
      const int gap = MulDiv(1, dpi_, 96);
      RECT focus{std::max<LONG>(box.left + gap, centreX - extent.cy / 2 - gap),
                 std::max<LONG>(box.top + gap, centreY - extent.cx / 2 - gap),
                 std::min<LONG>(strip.right - gap, centreX + extent.cy / 2 + gap),
                 std::min<LONG>(box.bottom - gap, centreY + extent.cx / 2 + gap)};
      DrawFocusRect(dc, &focus);
    }
  }
  // A pen that is still selected cannot be deleted, so the old one goes back first. Brushes and
  // fonts come from the form's own store and stay.
  SelectObject(dc, oldPen);
  DeleteObject(pen);
  SelectObject(dc, oldFont);
}

void Win32Form::PaintFrame(HWND panel, HDC dc) {
  // Row must not be null here: Dispatch calls this only for a window whose row is a framed panel.
  const form::Control& row = *Row(panel);
  const Made& made = made_[static_cast<std::size_t>(IndexOf(row))];
  RECT client{};
  GetClientRect(panel, &client);
  FillRect(dc, &client, Brush(Background(row)));
  HGDIOBJ oldFont = SelectObject(dc, made.font);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  // The frame line runs through the middle of the caption.
  HPEN pen = CreatePen(PS_SOLID, 1, kFrameGrey);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  // For a font 16 pixels high the frame begins at y = 8. The null brush keeps Rectangle from
  // painting over the ground filled before.
  Rectangle(dc, 0, metrics.tmHeight / 2, client.right, client.bottom);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(pen);
  const std::wstring caption = TextOf(panel);
  if (!caption.empty()) {
    RECT text{0, 0, 0, 0};
    DrawTextW(dc, caption.c_str(), -1, &text, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    const int pad = MulDiv(2, dpi_, 96);
    const int left = Pixels(kFrameCaptionLeft, dpi_);
    RECT ground{left, 0, left + text.right + 2 * pad, metrics.tmHeight};
    // Painted after the frame, so that the line is broken where the caption stands, with two
    // pixels at 96 dpi to spare on either side.
    FillRect(dc, &ground, Brush(Background(row)));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, Foreground(row));
    RECT at{left + pad, 0, ground.right, metrics.tmHeight};
    DrawTextW(dc, caption.c_str(), -1, &at, DT_SINGLELINE | DT_LEFT | DT_TOP | DT_NOPREFIX);
  }
  SelectObject(dc, oldFont);
}

void Win32Form::DrawButton(const DRAWITEMSTRUCT& item) {
  // Dispatch has made sure that the window has a row. The state comes with each WM_DRAWITEM, so
  // nothing about being pressed or focused is kept here.
  const form::Control& row = *Row(item.hwndItem);
  const Made& made = made_[static_cast<std::size_t>(IndexOf(row))];
  HDC dc = item.hDC;
  RECT face = item.rcItem;
  const bool pressed = (item.itemState & ODS_SELECTED) != 0;
  const bool disabled = (item.itemState & ODS_DISABLED) != 0;
  FillRect(dc, &face, Brush(Background(row)));
  DrawEdge(dc, &face, pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
  RECT inside = face;
  // Caption and picture move one pixel down and right while pressed; the face and the focus frame
  // stay where they are.
  if (pressed) OffsetRect(&inside, 1, 1);
  const std::wstring caption = TextOf(item.hwndItem);
  if (made.picture != nullptr) {
    const int size = MulDiv(16, dpi_, 96);
    const int x = caption.empty() ? (inside.left + inside.right - size) / 2
                                  : inside.left + MulDiv(4, dpi_, 96);
    DrawIconEx(dc, x, (inside.top + inside.bottom - size) / 2, made.picture, size, size, 0, nullptr,
               DI_NORMAL);
    // The caption is centred in what remains to the right of the picture, not in the whole button.
    if (!caption.empty()) inside.left = x + size;
  }
  HGDIOBJ oldFont = SelectObject(dc, made.font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, disabled ? GetSysColor(COLOR_GRAYTEXT) : Foreground(row));
  const UINT format = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX;
  DrawTextW(dc, caption.c_str(), -1, &inside, format);
  SelectObject(dc, oldFont);
  if ((item.itemState & ODS_FOCUS) && !(item.itemState & ODS_NOFOCUSRECT)) {
    RECT focus = face;
    const int gap = MulDiv(4, dpi_, 96);
    InflateRect(&focus, -gap, -gap);
    DrawFocusRect(dc, &focus);
  }
}

// ---- Messages -------------------------------------------------------------------------------

LRESULT CALLBACK Win32Form::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Keeps the form given to CreateWindowExW in the window's user data. Messages that come before
  // WM_NCCREATE find no form there and take the default way.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32Form*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  return self->Dispatch(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK Win32Form::LinkProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Read for each message. All that is not answered here must go on to this procedure, since it is
  // the one that draws the text and reports clicks.
  const auto original = reinterpret_cast<WNDPROC>(GetPropW(hwnd, kLinkProcProp));
  switch (message) {
    case WM_SETCURSOR: SetCursor(LoadCursorW(nullptr, IDC_HAND)); return TRUE;
    // A static control does not take the focus when clicked, so the link does it itself; Return
    // and Space then reach it through TranslateKeys. The message goes on, because the click is
    // still the static's to report.
    case WM_LBUTTONDOWN: SetFocus(hwnd); break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: InvalidateRect(hwnd, nullptr, TRUE); break;
    case WM_PAINT: {
      // The static paints first, otherwise it would cover the frame. DrawFocusRect inverts pixels,
      // so the frame is not wiped by drawing but by the full repaint that a change of focus asks
      // for.
      const LRESULT painted = CallWindowProcW(original, hwnd, message, wParam, lParam);
      if (GetFocus() == hwnd) {
        HDC dc = GetDC(hwnd);
        RECT client{};
        GetClientRect(hwnd, &client);
        DrawFocusRect(dc, &client);
        ReleaseDC(hwnd, dc);
      }
      return painted;
    }
    case WM_NCDESTROY:
      // The last message: the property has to go before the window does, and the saved procedure,
      // held in a local, still gets the message below.
      SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
      RemovePropW(hwnd, kLinkProcProp);
      break;
    default: break;
  }
  return CallWindowProcW(original, hwnd, message, wParam, lParam);
}

// Serves the top window, the strip, the pages and the panels alike, so a case that concerns one of
// them compares hwnd. While a window is being created its member is still null, and such a
// comparison fails. Leaving the switch by break means the default handling.
LRESULT Win32Form::Dispatch(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLOREDIT: {
      // A read-only text box asks by WM_CTLCOLORSTATIC, not WM_CTLCOLOREDIT. Since the colour goes
      // by the row's kind and not by the message, it gets the same window ground as an editable
      // one.
      const form::Control* row = Row(reinterpret_cast<HWND>(lParam));
      if (row == nullptr) break;
      HDC dc = reinterpret_cast<HDC>(wParam);
      // A push button's brush fills only what lies around it: the ground it stands on.
      const COLORREF ground = message == WM_CTLCOLORBTN ? ContainerColour(hwnd) : Background(*row);
      SetTextColor(dc, Foreground(*row));
      SetBkColor(dc, ground);
      return reinterpret_cast<LRESULT>(Brush(ground));
    }
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (item->CtlType != ODT_BUTTON || Row(item->hwndItem) == nullptr) break;
      DrawButton(*item);
      return TRUE;
    }
    case WM_COMMAND: {
      HWND child = reinterpret_cast<HWND>(lParam);
      const auto it = rowOf_.find(child);
      if (it == rowOf_.end()) break;
      const form::Control& row = layout_.controls[it->second];
      const int code = HIWORD(wParam);
      // The group is set right before the callback runs, so a handler that asks which option is
      // checked gets the new choice.
      if (row.kind == form::Kind::OptionButton && code == BN_CLICKED) CheckOption(it->second);
      if (onCommand_) onCommand_(row, code);
      return 0;
    }
    case WM_SETFONT:
    case WM_GETFONT:
      // Panels keep a font as controls do: a framed panel's caption is drawn with it.
      if (const auto it = rowOf_.find(hwnd); it != rowOf_.end()) {
        if (message == WM_GETFONT) return reinterpret_cast<LRESULT>(made_[it->second].font);
        made_[it->second].font = reinterpret_cast<HFONT>(wParam);
        if (LOWORD(lParam)) InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
      }
      break;
    case WM_ERASEBKGND:
      if (hwnd != hwnd_) {
        RECT client{};
        GetClientRect(hwnd, &client);
        FillRect(reinterpret_cast<HDC>(wParam), &client, Brush(ContainerColour(hwnd)));
        return TRUE;
      }
      break;
    case WM_PAINT: {
      const form::Control* row = Row(hwnd);
      if (hwnd != strip_ && (row == nullptr || row->kind != form::Kind::FramedPanel)) break;
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(hwnd, &paint);
      if (hwnd == strip_)
        PaintStrip(dc);
      else
        PaintFrame(hwnd, dc);
      EndPaint(hwnd, &paint);
      return 0;
    }
    case WM_LBUTTONDOWN:
      if (hwnd == strip_) {
        const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        for (int t = 0; t < static_cast<int>(layout_.tabs.size()); ++t) {
          const RECT cell = CaptionRect(t);
          if (PtInRect(&cell, at)) SelectTab(t);
        }
        return 0;
      }
      break;
    case WM_GETDLGCODE:
      // Without this answer IsDialogMessageW would use the arrow keys to move the focus, and the
      // WM_KEYDOWN case below would not see them.
      if (hwnd == strip_ || IsScrollPanel(hwnd)) return DLGC_WANTARROWS;
      break;
    case WM_KEYDOWN:
      if (hwnd == strip_) {
        const int tabs = static_cast<int>(pages_.size());
        if (tabs == 0) return 0;
        if (wParam == VK_UP || wParam == VK_LEFT) SelectTab((tab_ + tabs - 1) % tabs);
        if (wParam == VK_DOWN || wParam == VK_RIGHT) SelectTab((tab_ + 1) % tabs);
        return 0;
      }
      if (IsScrollPanel(hwnd)) {
        static constexpr std::pair<WPARAM, WPARAM> kKeys[] = {
            {VK_UP, SB_LINEUP},     {VK_DOWN, SB_LINEDOWN}, {VK_PRIOR, SB_PAGEUP},
            {VK_NEXT, SB_PAGEDOWN}, {VK_HOME, SB_TOP},      {VK_END, SB_BOTTOM}};
        for (const auto& [key, scroll] : kKeys)
          if (wParam == key) return ScrollKey(hwnd, scroll) ? 0 : 1;
      }
      break;
    case WM_VSCROLL:
      if (IsScrollPanel(hwnd)) {
        ScrollKey(hwnd, LOWORD(wParam));
        return 0;
      }
      break;
    case WM_MOUSEWHEEL:
      if (IsScrollPanel(hwnd)) {
        SCROLLINFO info{};
        info.cbSize = sizeof info;
        info.fMask = SIF_POS;
        GetScrollInfo(hwnd, SB_VERT, &info);
        // A notch of 120 moves three lines, 3 * 17 = 51 pixels at 96 dpi, and turning away from
        // the user scrolls up. A finer wheel that reports 40 moves 17.
        ScrollTo(hwnd,
                 info.nPos - GET_WHEEL_DELTA_WPARAM(wParam) * 3 * Pixels(255, dpi_) / WHEEL_DELTA);
        return 0;
      }
      break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      if (hwnd == strip_) InvalidateRect(strip_, nullptr, TRUE);
      break;
    case WM_ACTIVATE:
      if (hwnd == hwnd_) {
        // As a dialog does: the focus comes back to where it was, else to the first stop.
        if (LOWORD(wParam) == WA_INACTIVE) {
          HWND focus = GetFocus();
          if (focus != nullptr && IsChild(hwnd_, focus)) savedFocus_ = focus;
        } else {
          // The saved control may have been hidden, disabled or left on another tab meanwhile, so
          // it is tested again before it gets the focus.
          HWND focus = savedFocus_ != nullptr && IsWindow(savedFocus_) && Usable(savedFocus_)
                           ? savedFocus_
                           : nullptr;
          if (focus == nullptr) {
            const std::vector<HWND> order = TabOrder();
            if (!order.empty()) focus = order.front();
          }
          if (focus != nullptr) SetFocus(focus);
        }
        // Ends here on purpose: the default handling would give the focus to the top window
        // itself.
        return 0;
      }
      break;
    case WM_CLOSE:
      // False from the callback keeps the window open. Otherwise the default handling destroys it,
      // and WM_DESTROY and WM_NCDESTROY follow.
      if (hwnd == hwnd_ && onClose_ && !onClose_()) return 0;
      break;
    case kFormAppMessage:
      if (hwnd == hwnd_ && onApp_) onApp_(wParam, lParam);
      return 0;
    // A wParam of zero means that the session goes on after all, and nothing is done. The
    // callback's answer is not looked at here, as the end can no longer be refused.
    case WM_ENDSESSION:
      // The process may end any time after this: no WM_CLOSE comes.
      if (hwnd == hwnd_ && wParam && onClose_) onClose_();
      return 0;
    case WM_DESTROY:
      // Ends RunMessageLoop, but only when asked for by QuitOnClose, so that another form can be
      // closed without ending the loop of its thread.
      if (hwnd == hwnd_ && quitOnClose_) PostQuitMessage(0);
      break;
    case WM_NCDESTROY:
      // The top window's last message, by which time its children are gone; until then rowOf_ had
      // to stay for their messages. From here on Control gives null, and the destructor has no
      // window left to destroy.
      if (hwnd == hwnd_) {
        hwnd_ = nullptr;
        strip_ = nullptr;
        tips_ = nullptr;  // an owned window, gone with its owner
        tipTexts_.clear();
        pages_.clear();
        rowOf_.clear();
        for (Made& made : made_) made.hwnd = made.container = nullptr;
      }
      break;
    default: break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Runs until WM_QUIT, and also stops when GetMessageW fails with -1. A message that TranslateKeys
// has used must not be dispatched a second time. The result is the code given to PostQuitMessage.
int RunMessageLoop(Win32Form& form) {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (form.TranslateKeys(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}

// ---- Packvault's window ---------------------------------------------------------------------

namespace {

constexpr wchar_t kTitle[] = L"Packvault";
// Pairs of shown text and pattern, each ended by a zero. The literal's own terminator adds the
// second zero that marks the end of the list.
constexpr wchar_t kImageFilter[] = L"Pack images (*.tpk)\0*.tpk\0";
constexpr wchar_t kProgramFilter[] = L"Programs (*.exe;*.bat;*.cmd)\0*.exe;*.bat;*.cmd\0";
constexpr char kDosBoxMissing[] = "DOSBox is missing: restores need it.";
// The name box's own procedure, and the button its Return presses.
constexpr wchar_t kNameBoxProcProp[] = L"PackvaultNameBoxProc";
constexpr wchar_t kNameBoxButtonProp[] = L"PackvaultNameBoxButton";

std::string Narrow(const std::wstring& wide) { return win::Utf8FromUtf16(wide); }

std::wstring Wide(const std::string& utf8) { return Widen(utf8.c_str()); }

// Two entries name the same image when Windows' upper case of them is the same.
std::string UpperKey(const std::string& entry) {
  const std::wstring wide = Wide(entry);
  if (wide.empty()) return entry;
  std::wstring upper(wide.size(), L'\0');
  // Upper case without linguistic rules maps character for character, so a buffer of equal length
  // suffices: "ä.tpk" and "Ä.tpk" get one key. Should the call fail, only the ASCII letters are
  // folded.
  const int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.c_str(),
                                   static_cast<int>(wide.size()), upper.data(),
                                   static_cast<int>(upper.size()), nullptr, nullptr, 0);
  if (length <= 0) return settings::UpperAscii(entry);
  upper.resize(static_cast<std::size_t>(length));
  return Narrow(upper);
}

// The name box wants Return for itself: it presses the start button while that is enabled.
LRESULT CALLBACK NameBoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  const auto original = reinterpret_cast<WNDPROC>(GetPropW(hwnd, kNameBoxProcProp));
  switch (message) {
    case WM_GETDLGCODE:
      // IsDialogMessageW passes the message it is about to handle. Only Return is claimed, so that
      // it reaches WM_KEYDOWN below; for other keys the edit control's own answer holds.
      if (const auto* msg = reinterpret_cast<const MSG*>(lParam);
          msg != nullptr && msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN)
        return CallWindowProcW(original, hwnd, message, wParam, lParam) | DLGC_WANTMESSAGE;
      break;
    case WM_KEYDOWN:
      if (wParam == VK_RETURN) {
        // The same notification as a click on the button, so both ways start the same handler.
        // With the button disabled, Return is used up and nothing happens.
        auto button = static_cast<HWND>(GetPropW(hwnd, kNameBoxButtonProp));
        if (button != nullptr && IsWindowEnabled(button))
          SendMessageW(GetParent(button), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
                       reinterpret_cast<LPARAM>(button));
        return 0;
      }
      // Ctrl+A selects the whole name, as in the other window.
      if (wParam == 'A' && GetKeyState(VK_CONTROL) < 0 && GetKeyState(VK_MENU) >= 0) {
        // AltGr counts as Ctrl with Alt, which is why Alt must be up: a character typed with
        // AltGr+A is not taken for the shortcut.
        SendMessageW(hwnd, EM_SETSEL, 0, -1);
        return 0;
      }
      break;
    case WM_CHAR:
      if (wParam == L'\r') return 0;  // handled as the key; an edit box would beep
      if (wParam == 1) return 0;      // Ctrl+A's character, handled as the key
      break;
    case WM_NCDESTROY:
      SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
      RemovePropW(hwnd, kNameBoxProcProp);
      RemovePropW(hwnd, kNameBoxButtonProp);
      break;
    default: break;
  }
  return CallWindowProcW(original, hwnd, message, wParam, lParam);
}

// The tab strip and the pages take no input while a tool runs or the File Info panel asks.
void SetTabsLocked(Win32Form& form, bool locked) {
  EnableWindow(form.TabStrip(), !locked);
  // The strip draws its captions grey while disabled, and only when it is painted.
  InvalidateRect(form.TabStrip(), nullptr, TRUE);
  // Disabling a page keeps input from everything on it without touching the controls' own enabled
  // state, so after unlocking each is as it was before.
  for (int tab = 0; form.Page(tab) != nullptr; ++tab) EnableWindow(form.Page(tab), !locked);
}

// The window as a run of the tool changes it: the at-work panel over the tab control, the
// tab strip and the pages locked, the window minimized.
class MainBackupWindow : public WorkflowWindow {
 public:
  explicit MainBackupWindow(Win32Form& form) : form_(form) {}
  HWND Owner() override { return form_.Handle(); }
  void ShowAtWork(const std::string& text) override {
    SetWindowTextW(form_.Control("lblAtWork"), Wide(text).c_str());
    // Raised as well as shown, because a panel that was made or shown later would otherwise lie
    // over it.
    SetWindowPos(form_.Control("fraAtWork"), HWND_TOP, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  }
  void HideAtWork() override { ShowWindow(form_.Control("fraAtWork"), SW_HIDE); }
  void Lock() override {
    SetTabsLocked(form_, true);
    ShowWindow(form_.Handle(), SW_MINIMIZE);
  }
  void Unlock() override {
    SetTabsLocked(form_, false);
    ShowWindow(form_.Handle(), SW_RESTORE);
    // Painted whole now: the message that follows holds up the window's own painting.
    RedrawWindow(form_.Handle(), nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  }

 private:
  Win32Form& form_;
};

template <typename Fn>
Fn DialogFunction(const char* name) {
  return LibraryFunction<Fn>(L"comdlg32.dll", name);
}

// What both file dialogs are given: `file` holds the name shown at the start and takes the
// path chosen.
OPENFILENAMEW DialogRequest(HWND owner, const wchar_t* title, const wchar_t* filter,
                            const std::wstring& initialDir, const std::wstring& fileName,
                            const wchar_t* defaultExtension, DWORD flags, std::wstring& file) {
  // The structure returned points into file and initialDir, so both must live, and file must not
  // be resized, until the dialog has closed. A start name that is too long is cut to leave the
  // terminator.
  file.assign(32768, L'\0');
  std::copy_n(fileName.begin(), std::min(fileName.size(), file.size() - 1), file.begin());
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrTitle = title;
  dialog.lpstrFilter = filter;
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  dialog.lpstrInitialDir = initialDir.empty() ? nullptr : initialDir.c_str();
  dialog.lpstrDefExt = defaultExtension;
  // OFN_NOCHANGEDIR keeps browsing from changing the process's current directory, on which
  // relative paths depend.
  dialog.Flags = flags | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER | OFN_HIDEREADONLY;
  return dialog;
}

// The open dialog for an existing file; the path chosen, or empty text.
std::string OpenFileDialog(HWND owner, const wchar_t* title, const wchar_t* filter,
                           const std::wstring& initialDir, const std::wstring& fileName,
                           const wchar_t* defaultExtension) {
  using OpenFn = BOOL(WINAPI*)(OPENFILENAMEW*);
  const auto open = DialogFunction<OpenFn>("GetOpenFileNameW");
  if (open == nullptr) return {};
  std::wstring file;
  OPENFILENAMEW dialog = DialogRequest(owner, title, filter, initialDir, fileName, defaultExtension,
                                       OFN_FILEMUSTEXIST, file);
  if (!open(&dialog)) return {};
  // Going through c_str ends the path at its first zero; the string itself is still 32768
  // characters long.
  return Narrow(file.c_str());
}

// The save dialog for a backup: the path chosen, or empty text.
std::string SaveFileDialog(HWND owner, const std::wstring& initialDir, const std::wstring& typed) {
  std::wstring file;
  OPENFILENAMEW dialog =
      DialogRequest(owner, nullptr, kImageFilter, initialDir, typed, L"tpk", 0, file);
  using SaveFn = BOOL(WINAPI*)(OPENFILENAMEW*);
  using ErrorFn = DWORD(WINAPI*)();
  const auto save = DialogFunction<SaveFn>("GetSaveFileNameW");
  const auto error = DialogFunction<ErrorFn>("CommDlgExtendedError");
  if (save == nullptr || error == nullptr) return {};
  // A cancelled dialog fails too, but with the error code 0, so it ends here with empty text and
  // is not opened again. Ask for the code at once, before another common dialog call replaces it.
  if (!save(&dialog)) {
    // A typed name the dialog cannot show: it opens without one.
    if (error() != FNERR_INVALIDFILENAME) return {};
    // Clears the buffer in place, so the pointer and the size in the request remain right for the
    // second try.
    std::fill(file.begin(), file.end(), L'\0');
    if (!save(&dialog)) return {};
  }
  return Narrow(file.c_str());
}

// True when a file can be made in `folder` (a program folder under Program Files cannot).
bool Writable(const std::string& folder) {
  wchar_t probe[MAX_PATH + 1] = {};
  // With 0 as its number GetTempFileNameW really creates the file, which makes this a true test of
  // the right to write; it therefore has to be deleted again. A folder path too long for that
  // function counts as not writable.
  if (folder.empty() || GetTempFileNameW(Wide(folder).c_str(), L"pv", 0, probe) == 0) return false;
  DeleteFileW(probe);
  return true;
}

// Packvault's window on Windows: the form's view for the shared behaviour, and its services
// over the Win32 workflow host. The DOSBox row of the Setup tab is this host's own.
class Win32MainWindow : public mainform::FormView, public mainform::FormServices {
 public:
  explicit Win32MainWindow(Win32Form& form)
      : form_(form),
        backupWindow_(form),
        host_(backupWindow_),
        main_(*this, *this, PV_VERSION_MAJOR, PV_VERSION_MINOR) {}

  mainform::MainForm& Main() { return main_; }
  Win32WorkflowHost& Host() { return host_; }

  // ---- FormView
  std::string Text(std::string_view control) const override {
    std::wstring text = TextOf(form_.Control(control));
    // Undoes what WithCrLf did in SetText, so the shared behaviour sees plain LF line ends.
    std::erase(text, L'\r');
    return Narrow(text);
  }
  void SetText(std::string_view control, const std::string& text) override {
    HWND hwnd = form_.Control(control);
    if (hwnd == nullptr) return;
    // The class must be tested too: style bits mean different things per class, and
    // SS_LEFTNOWORDWRAP of a label contains the bit of ES_MULTILINE. Note that setting a
    // single-line edit box sends EN_CHANGE, which comes back through OnCommand as if the user had
    // typed.
    const bool lines = (GetWindowLongPtrW(hwnd, GWL_STYLE) & ES_MULTILINE) != 0 && IsEdit(hwnd);
    SetWindowTextW(hwnd, lines ? WithCrLf(Wide(text)).c_str() : Wide(text).c_str());
    if (lines) {
      SendMessageW(hwnd, EM_SETSEL, 0, 0);
      SendMessageW(hwnd, EM_SCROLLCARET, 0, 0);
    }
  }
  void SetFolderText(std::string_view control, const std::string& lead,
                     const std::string& folder) override {
    HWND label = form_.Control(control);
    if (label == nullptr) return;
    // A long path loses its middle, not its last folder.
    SetWindowLongPtrW(label, GWL_STYLE, GetWindowLongPtrW(label, GWL_STYLE) | SS_PATHELLIPSIS);
    SetWindowTextW(label, Wide(lead + folder).c_str());
    // The tool tip gives the folder whole, without the lead, for when the label has to shorten it.
    SetToolTip(control, folder);
  }
  void SetToolTip(std::string_view control, const std::string& text) override {
    form_.SetToolTip(control, Wide(text));
  }
  void SetEnabled(std::string_view control, bool enabled) override {
    if (HWND hwnd = form_.Control(control)) EnableWindow(hwnd, enabled);
  }
  void SetVisible(std::string_view control, bool visible) override {
    HWND hwnd = form_.Control(control);
    if (hwnd == nullptr) return;
    // Showing also raises the control, so of two overlapping panels the one shown last is on top.
    if (visible)
      SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    else
      ShowWindow(hwnd, SW_HIDE);
  }
  bool Visible(std::string_view control) const override {
    HWND hwnd = form_.Control(control);
    // Looks only at the control's own flag: one that lies on a page not chosen still counts as
    // visible. Win32Form::Usable is the test that includes the parents.
    return hwnd != nullptr && (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_VISIBLE) != 0;
  }
  void Focus(std::string_view control) override {
    if (HWND hwnd = form_.Control(control)) SetFocus(hwnd);
  }
  bool Checked(std::string_view option) const override {
    return SendMessageW(form_.Control(option), BM_GETCHECK, 0, 0) == BST_CHECKED;
  }
  void SetChecked(std::string_view option, bool checked) override {
    // Changes this option alone and sends no click; unlike a click through CheckOption it does not
    // clear the others of the group.
    SendMessageW(form_.Control(option), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  void SetItems(std::string_view combo, const std::vector<std::string>& items) override {
    HWND hwnd = form_.Control(combo);
    if (hwnd == nullptr) return;
    SendMessageW(hwnd, CB_RESETCONTENT, 0, 0);
    for (const std::string& item : items)
      SendMessageW(hwnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(item).c_str()));
    // Leaves the list with nothing chosen. A choice set by message sends no CBN_SELCHANGE, so
    // filling the list does not set off the handlers.
    SendMessageW(hwnd, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  }
  int Chosen(std::string_view combo) const override {
    const auto index = static_cast<int>(SendMessageW(form_.Control(combo), CB_GETCURSEL, 0, 0));
    return index == CB_ERR ? -1 : index;
  }
  void Choose(std::string_view combo, int index) override {
    SendMessageW(form_.Control(combo), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  }
  void SetTitle(const std::string& title) override {
    SetWindowTextW(form_.Handle(), Wide(title).c_str());
  }
  void SetTabsEnabled(bool enabled) override { SetTabsLocked(form_, !enabled); }
  void SelectTab(int tab) override { form_.SelectTab(tab); }
  int MsgBox(const std::string& text, int buttons, const std::string& title) override {
    return host_.MsgBox(text, buttons, title);
  }
  std::optional<std::string> SaveImageDialog(const std::string& folder,
                                             const std::string& typedName) override {
    std::string chosen = SaveFileDialog(form_.Handle(), Wide(folder), Wide(typedName));
    if (chosen.empty()) return std::nullopt;
    return chosen;
  }
  std::optional<std::string> OpenImageDialog(const std::string& folder) override {
    std::string chosen =
        OpenFileDialog(form_.Handle(), nullptr, kImageFilter, Wide(folder), {}, L"tpk");
    if (chosen.empty()) return std::nullopt;
    return chosen;
  }

  // ---- FormServices
  // The program folder while it can be written, else the user's Documents folder.
  std::string DefaultFolder() override {
    const std::string program = Win32ProgramFolder();
    return Writable(program) ? program : host_.DocumentsFolder();
  }
  settings::Settings LoadSettings(const std::string& defaultFolder) override {
    settings::Settings loaded = settings::LoadSettings(defaultFolder);
    // The host is told of the stored path as soon as it is read; pbDosBox_Click tells it again
    // after a new choice. Both places are needed to keep host and settings the same.
    host_.SetChosenDosBox(loaded.dosBoxPath);
    return loaded;
  }
  void SaveSettings(const settings::Settings& stored) override { settings::SaveSettings(stored); }
  std::string EntryKey(const std::string& entry) override { return UpperKey(entry); }
  std::string FolderOf(const std::string& path) override { return host_.FolderOf(path); }
  std::string FileNameOf(const std::string& path) override { return host_.FileNameOf(path); }
  std::string MakerFilesText() override {
    return maker::MakerFilesSummary(host_.CodeFile(false).empty(), host_.MissingMakerFiles(),
                                    host_.Folders().maker);
  }
  std::string MakerFilesDetail() override { return {}; }
  std::optional<std::string> RunBackup(const backup::BackupRequest& request) override {
    return backup::RunBackup(host_, request);
  }
  restore::RestoreStart StartRestore(const std::string& image) override {
    return restore::StartRestore(host_, image);
  }
  restore::RestoreResult RestoreImage(const std::string& image, bool com2) override {
    return restore::RestoreImage(host_, image, com2);
  }
  // The window's handlers mark their own runs; nothing else starts a tool.
  bool ToolRunning() override { return false; }
  bool ReadingContents(const std::string& image) override {
    return reader_.Running() && reader_.Image() == image;
  }
  void StartContents(const std::string& image) override {
    // Does not wait for the result: the end of the run comes back to the top window as
    // kFormAppMessage, and from Dispatch through the OnAppMessage callback to ContentsEnded.
    reader_.Start(Win32ProgramFolder(), image, 0, form_.Handle(), kFormAppMessage);
  }
  void CancelContents() override { reader_.Cancel(); }
  // The inspector's run `number` has ended.
  void ContentsEnded(WPARAM number) {
    // When the reader has nothing to give for this number, the panel stays as it is. The first
    // part of the report is the image's path, of which only the file name goes into the text.
    if (auto report = reader_.Take(number))
      main_.ShowContents(contents::Text(report->second, host_.FileNameOf(report->first)));
  }

  // ---- The DOSBox row of the Setup tab
  win::DosBoxProgram CurrentDosBox() const {
    // Searched for at each call and not remembered, so label, message and file dialog go by what
    // is on the disk now.
    return win::FindDosBoxWin32(main_.Stored().dosBoxPath);
  }
  // The label names the program and how it was found (a long path loses its middle), or says
  // that it is missing.
  void ShowDosBox() {
    HWND label = form_.Control("lblDosBox");
    if (label == nullptr) return;
    const win::DosBoxProgram found = CurrentDosBox();
    const std::string text = found.path.empty() ? std::string(kDosBoxMissing)
                                                : "DOSBox: " + found.path + " (" +
                                                      win::DosBoxPlaceText(found.place) + ")";
    SetWindowTextW(label, Wide(text).c_str());
  }
  void TellDosBoxMissing() {
    MessageBoxW(form_.Handle(), Wide(DosBoxMissingParagraph()).c_str(), kTitle,
                MB_OK | MB_ICONINFORMATION);
  }
  // The label may lose the middle of a long path: a click shows it whole.
  void lblDosBox_Click() {
    const win::DosBoxProgram found = CurrentDosBox();
    if (found.path.empty()) {
      TellDosBoxMissing();
      return;
    }
    const std::string text =
        "Restores run PAKBURN in\n" + found.path + "\n(" + win::DosBoxPlaceText(found.place) + ").";
    MessageBoxW(form_.Handle(), Wide(text).c_str(), kTitle, MB_OK | MB_ICONINFORMATION);
  }
  void pbDosBox_Click() {
    const win::DosBoxProgram found = CurrentDosBox();
    // Someone without DOSBox is told where to get it before being asked where it is.
    if (found.path.empty()) TellDosBoxMissing();
    const std::string folder = found.path.empty() ? std::string() : host_.FolderOf(found.path);
    const std::string chosen = OpenFileDialog(form_.Handle(), L"Where is DOSBox.exe?",
                                              kProgramFilter, Wide(folder), L"DOSBox.exe", L"exe");
    if (chosen.empty()) return;
    // The settings keep the choice for the next start, the host uses it for the runs of this
    // session. A cancelled dialog has returned above and leaves both as they were.
    main_.Stored().dosBoxPath = chosen;
    host_.SetChosenDosBox(chosen);
    ShowDosBox();
  }

  // A notification of a row's control, as the user's action the shared handlers take.
  void OnCommand(const form::Control& row, int code) {
    // These two rows are handled here and do not reach the shared handlers, which the Qt window
    // uses as well.
    const std::string name = form::Name(row);
    if (name == "lblDosBox" && code == STN_CLICKED) return lblDosBox_Click();
    if (name == "pbDosBox" && code == BN_CLICKED) return pbDosBox_Click();
    bool action = false;
    // Controls also report things like focus changes. Only the one code that means an action for
    // the row's kind gets through: for an edit box that is each change of its text, not the end of
    // typing.
    switch (row.kind) {
      case form::Kind::EditBox: action = code == EN_CHANGE; break;
      case form::Kind::Link:
      case form::Kind::Label: action = code == STN_CLICKED; break;
      case form::Kind::ComboBox: {
        // An open list's moves are not yet a choice; it is made as the list closes.
        const bool dropped = SendMessageW(form_.Control(name), CB_GETDROPPEDSTATE, 0, 0) != FALSE;
        // With the list closed an arrow key gives CBN_SELCHANGE at once. With it open only the
        // closing counts, and that comes even if the list is left without a new choice, so the
        // handler must accept an unchanged one.
        action = (code == CBN_SELCHANGE && !dropped) || code == CBN_CLOSEUP;
        break;
      }
      default: action = code == BN_CLICKED; break;
    }
    if (action) main_.Command(name);
  }

 private:
  static bool IsEdit(HWND hwnd) {
    wchar_t name[16] = {};
    GetClassNameW(hwnd, name, static_cast<int>(std::size(name)));
    // The comparison ignores case, since Windows reports the class by its registered spelling,
    // "Edit".
    return lstrcmpiW(name, L"EDIT") == 0;
  }

  // The order of these members counts. host_ is built over backupWindow_, and main_ comes last, so
  // that it is destroyed first, while the host and the reader it may call still exist.
  Win32Form& form_;
  MainBackupWindow backupWindow_;
  Win32WorkflowHost host_;
  Win32ContentsReader reader_;
  mainform::MainForm main_;
};

}  // namespace

std::unique_ptr<Win32Form> OpenMainWindow(int dpi) {
  auto window = std::make_unique<Win32Form>(MainFormLayout(), dpi);
  // Handed back without callbacks; the caller has to test Handle() before showing it.
  if (window->Handle() == nullptr) return window;
  window->QuitOnClose(true);
  // Hosts that name the stock folder without handing out its icon have it in shell32.dll.
  SHSTOCKICONINFO folder{};
  folder.cbSize = sizeof folder;
  HICON icon = nullptr;
  if (SUCCEEDED(SHGetStockIconInfo(SIID_FOLDER, SHGSI_ICON | SHGSI_SMALLICON, &folder)))
    icon = folder.hIcon;
  if (icon == nullptr) ExtractIconExW(L"shell32.dll", kShellFolderIcon, nullptr, &icon, 1);
  if (icon != nullptr) window->SetPicture("pbBackupFile", icon);

  // The callbacks below share this object and are its only owners after the return, so it lives as
  // long as the form keeps them. It refers to the form itself, which stays in place when the
  // unique_ptr is moved.
  auto main = std::make_shared<Win32MainWindow>(*window);
  // The DOSBox row is this window's own: the label answers a click with what is missing.
  if (HWND label = window->Control("lblDosBox")) {
    SetWindowLongPtrW(label, GWL_STYLE,
                      GetWindowLongPtrW(label, GWL_STYLE) | SS_NOTIFY | SS_PATHELLIPSIS);
    ShowWindow(label, SW_SHOWNA);
  }
  if (HWND button = window->Control("pbDosBox")) ShowWindow(button, SW_SHOWNA);
  if (HWND nameBox = window->Control("tbBackupFile")) {
    // The button and the old procedure must be in place before the swap below, as NameBoxProc may
    // be called from then on and reads the procedure for each message.
    SetPropW(nameBox, kNameBoxButtonProp, window->Control("pbStartBackup"));
    SetPropW(nameBox, kNameBoxProcProp,
             reinterpret_cast<HANDLE>(GetWindowLongPtrW(nameBox, GWLP_WNDPROC)));
    SetWindowLongPtrW(nameBox, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&NameBoxProc));
  }
  // The callbacks go in before Load, so a tab change or a text that Load sets already reaches the
  // handlers.
  window->OnCommand([main](const form::Control& row, int code) { main->OnCommand(row, code); });
  window->OnTabChange([main](int tab) {
    main->Main().TabClick(tab);
    // DOSBox may have been installed or moved meanwhile.
    if (tab == kSetupTab) main->ShowDosBox();
  });
  window->OnAppMessage([main](WPARAM number, LPARAM) { main->ContentsEnded(number); });
  // Read once here, written once at the close; nothing touches the registry in between. It
  // opens on About, as the Linux window does.
  main->Main().Load();
  // After Load, because the search starts from the path in the stored settings.
  main->ShowDosBox();
  // Installed last, so that no close can run Unload before Load has filled the settings. Its
  // answer decides whether WM_CLOSE goes through.
  window->OnClose([main] { return main->Main().Unload(); });
  return window;
}

}  // namespace frontend

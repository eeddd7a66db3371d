// The main window on Windows: the Win32 renderer of the form table. It makes one top-level
// window with a child window per row (STATIC, BUTTON, COMBOBOX, EDIT, or a panel of its own
// class), the tab captions drawn down the left edge by itself, and the pages as child windows
// of which only the current one is shown. Twips become pixels at the DPI it is given.
//
// Controls show their captions without the access-key marks, as the Qt side does. The keyboard
// is the form's own: Tab runs through the tab captions, the shown page, then the
// panels on the window; Ctrl+Tab and the captions' access keys switch pages; a control's access
// key presses it (a label's moves the focus to its buddy). What it leaves alone goes to
// IsDialogMessageW. The renderer owns its fonts and brushes; the rows are read, not copied,
// and must outlive it.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "frontend/form.h"

namespace frontend {

// What a window is built from: its size, its tab captions and its rows.
struct FormLayout {
  const form::Window* window;
  std::span<const form::Tab> tabs;
  std::span<const form::Control> controls;
};

// form::MainWindow(), form::Tabs() and form::Controls().
FormLayout MainFormLayout();

// Pixels for twips at `dpi` dots per inch, rounded to the nearest (half away from zero).
int Pixels(int twips, int dpi);

// The screen's DPI for this process: GetDpiForWindow of the desktop where the host has it,
// else LOGPIXELSY of the screen.
int ScreenDpi();

// The message that the window's own helpers (a run in the background) post to it.
inline constexpr UINT kFormAppMessage = WM_APP + 1;

class Win32Form {
 public:
  // A row's notification: BN_CLICKED of a button or option, STN_CLICKED of a link (also from
  // its Return, Enter, Space and access key), EN_CHANGE of an edit box, CBN_SELCHANGE...
  using CommandHandler = std::function<void(const form::Control& row, int code)>;
  using TabHandler = std::function<void(int tab)>;
  // Asked when the window is to close (WM_CLOSE): false keeps it open. Also called when the
  // session ends, when the window goes whatever it answers.
  using CloseHandler = std::function<bool()>;
  using AppHandler = std::function<void(WPARAM, LPARAM)>;

  // Builds the window hidden, on the first tab. Handle() is null when Windows refused it.
  Win32Form(const FormLayout& layout, int dpi);
  ~Win32Form();
  Win32Form(const Win32Form&) = delete;
  Win32Form& operator=(const Win32Form&) = delete;

  HWND Handle() const { return hwnd_; }
  int Dpi() const { return dpi_; }
  // The child window of a row's full name (form::Name), or null.
  HWND Control(std::string_view name) const;
  // The row a child window shows, or nullptr.
  const form::Control* Row(HWND child) const;
  HWND TabStrip() const { return strip_; }
  HWND Page(int tab) const;
  // Where a tab's caption lies in the tab strip's client area.
  RECT CaptionRect(int tab) const;

  int Tab() const { return tab_; }
  void SelectTab(int tab);

  void OnCommand(CommandHandler handler) { onCommand_ = std::move(handler); }
  void OnTabChange(TabHandler handler) { onTab_ = std::move(handler); }
  void OnClose(CloseHandler handler) { onClose_ = std::move(handler); }
  // kFormAppMessage, posted to Handle().
  void OnAppMessage(AppHandler handler) { onApp_ = std::move(handler); }
  // Ends the message loop when the window is closed (the program's window; tests keep theirs).
  void QuitOnClose(bool quit) { quitOnClose_ = quit; }
  // A picture for an owner-drawn button, drawn at the centre (before its caption, if any). The
  // form keeps and destroys the icon.
  void SetPicture(std::string_view name, HICON icon);

  // A tool tip for a row's control (empty text: none), shown by a tool tip window of the form's
  // own; and the one it has.
  void SetToolTip(std::string_view name, const std::wstring& text);
  std::wstring ToolTip(std::string_view name) const;

  // Centres the window on the work area and shows it with `show` (an SW_ value).
  void Show(int show);

  // The controls that Tab reaches now, in order: the tab strip, the shown page's stops, then
  // those of the panels on the window; hidden and disabled ones left out, one option of a group.
  std::vector<HWND> TabOrder() const;

  // The form's keys for a message from the message loop: true when it was handled here or by
  // IsDialogMessageW, false when the loop should translate and dispatch it.
  bool TranslateKeys(MSG& msg);

  // Presses a row's control as a click would: a button or option is clicked, a link notifies.
  void Click(HWND child);

 private:
  struct Made {
    HWND hwnd = nullptr;
    HWND container = nullptr;
    HFONT font = nullptr;
    HICON picture = nullptr;
  };
  using FontKey = std::tuple<std::wstring, int, bool, bool, bool>;

  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK LinkProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Dispatch(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  void Build();
  void Make(std::size_t index);
  HWND ContainerOf(const form::Control& row) const;
  int IndexOf(const form::Control& row) const;
  int IndexOfName(const char* name) const;
  HFONT FontFor(const form::Font& font);
  HBRUSH Brush(COLORREF colour);
  COLORREF ContainerColour(HWND container) const;
  COLORREF Background(const form::Control& row) const;
  COLORREF Foreground(const form::Control& row) const;
  bool OwnerDrawn(const form::Control& row) const;
  bool Usable(HWND child) const;
  bool IsScrollPanel(HWND hwnd) const;
  void Stops(HWND container, std::vector<HWND>& out) const;
  bool SameGroup(const form::Control& a, const form::Control& b) const;
  void CheckOption(std::size_t index);
  bool AccessKey(char key);
  void MoveFocus(bool forward);
  void MoveInGroup(const form::Control& row, bool forward);
  void AfterTabChange(HWND oldPage);
  void UpdateScroll(HWND panel);
  void ScrollTo(HWND panel, int position);
  bool ScrollKey(HWND panel, WPARAM key);
  void PaintStrip(HDC dc);
  void PaintFrame(HWND panel, HDC dc);
  void DrawButton(const DRAWITEMSTRUCT& item);

  FormLayout layout_;
  int dpi_;
  HWND hwnd_ = nullptr;
  HWND strip_ = nullptr;
  std::vector<HWND> pages_;
  std::vector<Made> made_;
  std::map<HWND, std::size_t> rowOf_;
  std::map<std::string, std::size_t, std::less<>> byName_;
  std::map<FontKey, HFONT> fonts_;
  std::map<COLORREF, HBRUSH> brushes_;
  HFONT tabFont_ = nullptr;  // the captions, turned to run upwards
  HWND tips_ = nullptr;      // the tool tips, made with the first of them
  std::map<HWND, std::wstring> tipTexts_;
  int tab_ = 0;
  HWND savedFocus_ = nullptr;
  bool quitOnClose_ = false;
  CommandHandler onCommand_;
  TabHandler onTab_;
  CloseHandler onClose_;
  AppHandler onApp_;
};

// The loop of the program's window: until WM_QUIT, with the form's keys. Returns the quit code.
int RunMessageLoop(Win32Form& form);

// Packvault's window: the table's form as the view of the shared behaviour
// (frontend/main_form.h), its services the Win32 workflow host (frontend/workflow_host_win32.h),
// the registry's settings and tpkinfo.exe beside the program for the contents panel. Its own
// are the browse button's folder picture, Return in the name box and the Setup tab's DOSBox row
// (the DOSBox found, and the choice of another, kept in the settings). Handle() is null when it
// could not be made.
std::unique_ptr<Win32Form> OpenMainWindow(int dpi);

}  // namespace frontend

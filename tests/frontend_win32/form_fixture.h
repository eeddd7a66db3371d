// What the Win32 renderer's tests share: a desktop of their own, a small table with a row of
// every kind, and the renderer's terms recomputed here (pixels, fonts, containers, pages).
//
// The windows are made on a private desktop. Under Wine, explorer gives it the null display
// driver, so the tests need no X server, show nothing on a user's screen and stay apart from
// other Wine programs of the same prefix; on Windows the desktop is simply never switched to.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "frontend/frmMain_win32.h"

namespace frontend_win32_test {

using frontend::form::Align;
using frontend::form::Control;
using frontend::form::Font;
using frontend::form::kDarkRed;
using frontend::form::kHostFont;
using frontend::form::Kind;
using frontend::form::kLightYellow;
using frontend::form::kLinkBlue;
using frontend::form::kOnWindow;
using frontend::form::kWhite;

class PrivateDesktop : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::wstring name = L"pvtest" + std::to_wstring(GetCurrentProcessId());
    desktop_ = CreateDesktopW(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    ASSERT_NE(desktop_, nullptr) << "CreateDesktopW failed: " << GetLastError();
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr) {
      std::wstring command = L"explorer.exe /desktop=" + name + L",1024x768,null";
      STARTUPINFOW startup{};
      startup.cb = sizeof startup;
      PROCESS_INFORMATION process{};
      ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 nullptr, &startup, &process));
      CloseHandle(process.hThread);
      explorer_ = process.hProcess;
      // Explorer waits for messages once the desktop has its window and its driver.
      ASSERT_EQ(WaitForInputIdle(explorer_, 60000), 0u);
    }
    ASSERT_TRUE(SetThreadDesktop(desktop_));
  }
  void TearDown() override {
    if (explorer_ == nullptr) return;
    PostMessageW(GetDesktopWindow(), WM_CLOSE, 0, 0);
    // An explorer left behind would hold the desktop for the prefix's later programs.
    if (WaitForSingleObject(explorer_, 10000) != WAIT_OBJECT_0) TerminateProcess(explorer_, 0);
    CloseHandle(explorer_);
  }

 private:
  HDESK desktop_ = nullptr;
  HANDLE explorer_ = nullptr;
};

inline ::testing::Environment* const kPrivateDesktop =
    ::testing::AddGlobalTestEnvironment(new PrivateDesktop);

constexpr Font Verdana(double points, bool bold = false, bool italic = false,
                       bool underline = false) {
  return Font{"Verdana", points, bold, italic, underline};
}

// Two pages and a framed panel on the window holding a scrolling body; every kind, colours of
// the rows' own and inherited, a hidden and a disabled row, a buddy, an option group.
inline constexpr frontend::form::Window kWindow{.title = "Fixture",
                                                .clientWidth = 6000,
                                                .clientHeight = 4200,
                                                .tabWidth = 6000,
                                                .tabHeight = 3600,
                                                .pageLeft = 360,
                                                .tabFont = Font{"Arial", 9.75, true}};
inline constexpr frontend::form::Tab kTabs[] = {{"&First", "first"}, {"&Second", "second"}};
// clang-format off
inline constexpr Control kRows[] = {
    {.kind = Kind::Label, .name = "lblGround", .caption = "", .left = 360, .top = 0, .width = 5640,
     .height = 3600, .page = 0, .font = kHostFont, .background = kWhite},
    {.kind = Kind::Label, .name = "lblTitle", .caption = "Title && more", .left = 600, .top = 0,
     .width = 3000, .height = 500, .page = 0, .font = Verdana(14, true, true),
     .foreground = kDarkRed, .wrap = false},
    {.kind = Kind::Label, .name = "lblName", .caption = "&Name", .left = 600, .top = 600,
     .width = 1200, .height = 255, .page = 0, .font = Verdana(9), .buddy = "tbName"},
    {.kind = Kind::EditBox, .name = "tbName", .caption = "", .left = 1900, .top = 600,
     .width = 2000, .height = 315, .page = 0, .font = Verdana(9), .background = kLightYellow,
     .tabIndex = 2},
    {.kind = Kind::Button, .name = "pbGo", .caption = "&Go", .left = 4000, .top = 600,
     .width = 1200, .height = 375, .page = 0, .font = Verdana(9), .background = kLightYellow,
     .tabIndex = 0},
    {.kind = Kind::Button, .name = "pbPlain", .caption = "Plain && &kind", .left = 4000, .top = 1100,
     .width = 1200, .height = 375, .page = 0, .font = kHostFont, .tabIndex = 1},
    {.kind = Kind::Link, .name = "hotHelp", .caption = "&Help", .left = 600, .top = 1200,
     .width = 900, .height = 255, .page = 0, .font = Verdana(8.25, false, false, true),
     .foreground = kLinkBlue, .tabIndex = 3, .wrap = false, .autoSize = true},
    {.kind = Kind::ComboBox, .name = "cbList", .caption = "", .left = 600, .top = 1700,
     .width = 3000, .height = 315, .page = 0, .font = kHostFont, .tabIndex = 4, .visible = false},
    {.kind = Kind::Button, .name = "pbOff", .caption = "D&isabled", .left = 600, .top = 2200,
     .width = 1500, .height = 375, .page = 0, .font = Verdana(9), .tabIndex = 5, .enabled = false},
    {.kind = Kind::Label, .name = "lblField", .caption = "", .left = 2400, .top = 2200,
     .width = 3000, .height = 1000, .page = 0, .font = kHostFont, .background = kLightYellow},
    {.kind = Kind::Label, .name = "lblOnField", .caption = "On the field", .left = 2500,
     .top = 2300, .width = 2000, .height = 255, .page = 0, .font = Verdana(9)},
    {.kind = Kind::Label, .name = "lblAcross", .caption = "Across", .left = 2000, .top = 2300,
     .width = 1000, .height = 255, .page = 0, .font = Verdana(9)},
    {.kind = Kind::OptionButton, .name = "obPick", .caption = "&One", .left = 600, .top = 600,
     .width = 1200, .height = 255, .page = 1, .font = Verdana(9), .background = kLightYellow,
     .tabIndex = 0, .index = 1},
    {.kind = Kind::OptionButton, .name = "obPick", .caption = "&Two", .left = 600, .top = 900,
     .width = 1200, .height = 255, .page = 1, .font = Verdana(9), .background = kLightYellow,
     .tabIndex = 1, .index = 2},
    {.kind = Kind::TextBox, .name = "tbNotes", .caption = "line one\nline two", .left = 2000,
     .top = 600, .width = 3000, .height = 1000, .page = 1, .font = kHostFont, .tabIndex = 2},
    {.kind = Kind::Panel, .name = "picBox", .caption = "", .left = 600, .top = 1800,
     .width = 3000, .height = 1000, .page = 1, .font = kHostFont, .background = kLightYellow},
    {.kind = Kind::Button, .name = "pbInside", .caption = "Inside", .left = 120, .top = 120,
     .width = 1200, .height = 375, .page = 1, .parent = "picBox", .font = kHostFont,
     .background = kWhite, .tabIndex = 0},
    {.kind = Kind::Label, .name = "lblRight", .caption = "Right", .left = 1500, .top = 120,
     .width = 1200, .height = 255, .page = 1, .parent = "picBox", .font = Verdana(9),
     .align = Align::Right},
    {.kind = Kind::FramedPanel, .name = "fraInfo", .caption = "Info", .left = 600, .top = 600,
     .width = 5000, .height = 3000, .page = kOnWindow, .font = kHostFont,
     .background = kLightYellow, .visible = false},
    {.kind = Kind::Label, .name = "lblInfo", .caption = "About this:", .left = 120, .top = 240,
     .width = 4000, .height = 255, .page = kOnWindow, .parent = "fraInfo", .font = Verdana(8.25)},
    {.kind = Kind::ScrollPanel, .name = "scrBody", .caption = "", .left = 120, .top = 600,
     .width = 4500, .height = 1500, .page = kOnWindow, .parent = "fraInfo", .font = kHostFont,
     .tabIndex = 0},
    {.kind = Kind::Panel, .name = "picBody", .caption = "", .left = 0, .top = 0, .width = 4200,
     .height = 4500, .page = kOnWindow, .parent = "scrBody", .font = kHostFont},
    {.kind = Kind::Label, .name = "lblBody", .caption = "A long body.", .left = 0, .top = 3000,
     .width = 4200, .height = 255, .page = kOnWindow, .parent = "picBody",
     .font = Verdana(8.25)},
    {.kind = Kind::Button, .name = "pbClose", .caption = "Cl&ose", .left = 3600, .top = 2600,
     .width = 1200, .height = 255, .page = kOnWindow, .parent = "fraInfo", .font = kHostFont,
     .background = kWhite, .tabIndex = 1},
};
// clang-format on

inline frontend::FormLayout FixtureLayout() { return {&kWindow, kTabs, kRows}; }

inline int Px(int twips, int dpi) { return static_cast<int>(std::lround(twips * dpi / 1440.0)); }

inline std::wstring Wide(const std::string& utf8) {
  std::wstring out;
  for (unsigned char c : utf8) out += static_cast<wchar_t>(c);  // the tables' text is ASCII
  return out;
}

inline std::wstring TextOf(HWND hwnd) {
  wchar_t buffer[1024] = {};
  GetWindowTextW(hwnd, buffer, static_cast<int>(std::size(buffer)));
  return buffer;
}

// The window class in lower case (Windows keeps the case its classes were registered with).
inline std::wstring ClassOf(HWND hwnd) {
  wchar_t buffer[64] = {};
  GetClassNameW(hwnd, buffer, static_cast<int>(std::size(buffer)));
  std::wstring name = buffer;
  for (wchar_t& c : name) c = static_cast<wchar_t>(std::towlower(c));
  return name;
}

// A child's rectangle in its parent's client area.
inline RECT PlaceOf(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  MapWindowPoints(nullptr, GetParent(hwnd), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

inline LONG StyleOf(HWND hwnd) { return static_cast<LONG>(GetWindowLongPtrW(hwnd, GWL_STYLE)); }

inline const Control* ParentRow(std::span<const Control> rows, const Control& row) {
  if (row.parent == nullptr) return nullptr;
  for (const Control& r : rows)
    if (frontend::form::Name(r) == row.parent) return &r;
  return nullptr;
}

// The page a row lies on through its panels (kOnWindow for the window's).
inline int PageOf(std::span<const Control> rows, const Control& row) {
  const Control* parent = ParentRow(rows, row);
  return parent ? PageOf(rows, *parent) : row.page;
}

// Shown when the window opens: the row and every panel it lies in.
inline bool OpensShown(std::span<const Control> rows, const Control& row) {
  const Control* parent = ParentRow(rows, row);
  return row.visible && (parent == nullptr || OpensShown(rows, *parent));
}

// The keyboard as GetKeyState reports it to this thread.
inline void HoldKeys(std::initializer_list<int> keys) {
  BYTE state[256] = {};
  for (int key : keys) state[key] = 0x80;
  SetKeyboardState(state);
}

inline MSG KeyDown(HWND to, WPARAM key) {
  MSG msg{};
  msg.hwnd = to;
  msg.message = WM_KEYDOWN;
  msg.wParam = key;
  msg.lParam = 1;
  return msg;
}

// Alt with a letter, as TranslateMessage hands it on.
inline MSG AltKey(HWND to, wchar_t letter) {
  MSG msg{};
  msg.hwnd = to;
  msg.message = WM_SYSCHAR;
  msg.wParam = letter;
  msg.lParam = 1 | (1 << 29);
  return msg;
}

}  // namespace frontend_win32_test

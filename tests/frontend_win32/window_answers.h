// What the tests of the real window share: the message boxes and file dialogs of this thread
// answered as they come (a timer calls AnswerBoxes), with what each showed noted, a quit left
// by the window dropped, and an environment variable set for the rest of a test.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <set>
#include <string>
#include <vector>

namespace frontend_win32_test {

// A file dialog's file name box: a combo box in the dialogs of today, an edit box in the older
// ones.
inline constexpr int kFileNameCombo = 0x47C;
inline constexpr int kFileNameEdit = 0x480;

struct BoxWatch {
  std::vector<std::wstring> texts;  // a message box's text, or dialogLabel and the name shown
  std::set<HWND> seen;
  std::wstring chooseFile;  // typed into a file dialog's name box; empty: the dialog is cancelled
  std::wstring dialogLabel = L"dialog with ";
  HWND closeOnFirst = nullptr;  // sent WM_CLOSE when the first message box comes
};
inline BoxWatch* watch = nullptr;

inline BOOL CALLBACK FindNewBox(HWND hwnd, LPARAM found) {
  wchar_t name[16] = {};
  GetClassNameW(hwnd, name, 16);
  if (std::wstring(name) != L"#32770" || !IsWindowVisible(hwnd) || watch->seen.count(hwnd))
    return TRUE;
  *reinterpret_cast<HWND*>(found) = hwnd;
  return FALSE;
}

inline void CALLBACK AnswerBoxes(HWND, UINT, UINT_PTR, DWORD) {
  HWND box = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), &FindNewBox, reinterpret_cast<LPARAM>(&box));
  if (box == nullptr) return;
  watch->seen.insert(box);
  if (HWND name = GetDlgItem(box, kFileNameCombo) ? GetDlgItem(box, kFileNameCombo)
                                                  : GetDlgItem(box, kFileNameEdit)) {
    wchar_t shown[1024] = {};
    GetWindowTextW(name, shown, 1024);
    watch->texts.push_back(watch->dialogLabel + shown);
    SetWindowTextW(name, watch->chooseFile.c_str());
    PostMessageW(box, WM_COMMAND, watch->chooseFile.empty() ? IDCANCEL : IDOK, 0);
    return;
  }
  wchar_t text[2048] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 2048);  // a message box's text
  watch->texts.push_back(text);
  if (watch->texts.size() == 1 && watch->closeOnFirst != nullptr)
    SendMessageW(watch->closeOnFirst, WM_CLOSE, 0, 0);
  PostMessageW(box, WM_COMMAND, IDOK, 0);
}

// Answers this thread's boxes into `boxes` from now on; the timer is for StopAnswering.
inline UINT_PTR StartAnswering(BoxWatch& boxes) {
  watch = &boxes;
  return SetTimer(nullptr, 0, 20, &AnswerBoxes);
}

inline void StopAnswering(UINT_PTR timer) {
  KillTimer(nullptr, timer);
  watch = nullptr;
}

// The program's window quits the message loop as it goes; a quit left in the queue would end
// the next test's message boxes at once.
inline void DropQuits() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
}

// Sets an environment variable for the rest of a test and puts the earlier value back.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
    std::vector<wchar_t> earlier(32768);
    const DWORD length = GetEnvironmentVariableW(name, earlier.data(), 32768);
    had_ = length > 0 && length < 32768;
    if (had_) earlier_.assign(earlier.data(), length);
    SetEnvironmentVariableW(name, value.c_str());
  }
  ~ScopedVariable() { SetEnvironmentVariableW(name_, had_ ? earlier_.c_str() : nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const wchar_t* name_;
  std::wstring earlier_;
  bool had_ = false;
};

}  // namespace frontend_win32_test

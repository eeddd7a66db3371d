// Bringing a window to the foreground, also when another thread owns the current one.
#include "frontend/WinTools.h"

#include "platform/win/window.h"

namespace frontend {

bool BringWindowToFront(win::HWND window) {
  win::HWND foreground = win::GetForegroundWindow();
  if (foreground == window) return true;
  win::DWORD foregroundThread = win::GetWindowThreadProcessId(foreground, nullptr);
  win::DWORD windowThread = win::GetWindowThreadProcessId(window, nullptr);
  win::BOOL result;
  if (foregroundThread != windowThread) {
    win::AttachThreadInput(foregroundThread, windowThread, win::TRUE);
    result = win::SetForegroundWindow(window);
    win::AttachThreadInput(foregroundThread, windowThread, win::FALSE);
  } else {
    result = win::SetForegroundWindow(window);
  }
  win::ShowWindow(window, win::IsIconic(window) ? win::SW_RESTORE : win::SW_SHOW);
  return result != win::FALSE;
}

}  // namespace frontend

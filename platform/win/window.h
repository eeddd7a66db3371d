// The user32 window functions over Qt. A window handle stands for a top-level widget of the
// front end; handles of windows that no longer exist are recognised and refused. All windows
// live on the GUI thread, so GetWindowThreadProcessId gives that thread's id for each of them.
#pragma once

#include "platform/win/types.h"

class QWidget;

namespace win {

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_RESTORE = 9;

// The handle of a widget's top-level window, and back (nullptr for a stale handle).
HWND HwndOf(QWidget* widget);
QWidget* WidgetOf(HWND window);

// The active window of the application, null when another program has the focus.
HWND GetForegroundWindow();
// The id of the thread that owns the window (0 for a null or stale handle); *processId, when
// given, becomes the id of this process.
DWORD GetWindowThreadProcessId(HWND window, DWORD* processId);
// Joins (attach TRUE) or separates the input of two threads; FALSE for unknown thread ids or
// for one thread with itself.
BOOL AttachThreadInput(DWORD idAttach, DWORD idAttachTo, BOOL attach);
// Raises and activates the window; TRUE when it is the active window afterwards.
BOOL SetForegroundWindow(HWND window);
BOOL IsIconic(HWND window);
// TRUE when the window was visible before the call.
BOOL ShowWindow(HWND window, int showCommand);

}  // namespace win

// user32 window functions over Qt's top-level widgets.
#include "platform/win/window.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <QApplication>
#include <QWidget>

namespace win {

namespace {

DWORD GuiThreadId() {
  static const DWORD id = static_cast<DWORD>(::syscall(SYS_gettid));
  return id;
}

// Pairs of threads whose input is attached; with one GUI thread this only records the calls.
int attachedPairs = 0;

}  // namespace

HWND HwndOf(QWidget* widget) {
  if (widget == nullptr) return nullptr;
  return reinterpret_cast<HWND>(widget->window());
}

QWidget* WidgetOf(HWND window) {
  if (window == nullptr || QApplication::instance() == nullptr) return nullptr;
  const auto widgets = QApplication::topLevelWidgets();
  for (QWidget* w : widgets) {
    if (reinterpret_cast<HWND>(w) == window) return w;
  }
  return nullptr;
}

HWND GetForegroundWindow() {
  if (QApplication::instance() == nullptr) return nullptr;
  GuiThreadId();
  return HwndOf(QApplication::activeWindow());
}

DWORD GetWindowThreadProcessId(HWND window, DWORD* processId) {
  if (WidgetOf(window) == nullptr) return 0;
  if (processId != nullptr) *processId = static_cast<DWORD>(::getpid());
  return GuiThreadId();
}

BOOL AttachThreadInput(DWORD idAttach, DWORD idAttachTo, BOOL attach) {
  if (idAttach == 0 || idAttachTo == 0 || idAttach == idAttachTo) return FALSE;
  if (idAttach != GuiThreadId() && idAttachTo != GuiThreadId()) return FALSE;
  attachedPairs += attach ? 1 : -1;
  return TRUE;
}

BOOL SetForegroundWindow(HWND window) {
  QWidget* w = WidgetOf(window);
  if (w == nullptr) return FALSE;
  w->raise();
  w->activateWindow();
  QApplication::processEvents();
  return QApplication::activeWindow() == w ? TRUE : FALSE;
}

BOOL IsIconic(HWND window) {
  QWidget* w = WidgetOf(window);
  return w != nullptr && w->isMinimized() ? TRUE : FALSE;
}

BOOL ShowWindow(HWND window, int showCommand) {
  QWidget* w = WidgetOf(window);
  if (w == nullptr) return FALSE;
  BOOL wasVisible = w->isVisible() ? TRUE : FALSE;
  switch (showCommand) {
    case SW_HIDE: w->hide(); break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE: w->showMinimized(); break;
    case SW_SHOWMAXIMIZED: w->showMaximized(); break;
    case SW_SHOWNORMAL:
    case SW_RESTORE: w->showNormal(); break;
    default: w->show(); break;
  }
  return wasVisible;
}

}  // namespace win

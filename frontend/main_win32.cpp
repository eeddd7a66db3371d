// Packvault on Windows: opens the main window at the screen's DPI and runs its message loop.
#include "frontend/frmMain_win32.h"

namespace {

// Pixels as the screen has them: without this a high-DPI screen would stretch the window's
// bitmap. Hosts older than Vista lack the call and keep 96 dpi.
void EnableDpiAwareness() {
  using SetProcessDpiAwareFn = BOOL(WINAPI*)();
  HMODULE user = GetModuleHandleW(L"user32.dll");
  if (user == nullptr) return;
  FARPROC proc = GetProcAddress(user, "SetProcessDPIAware");
  if (proc == nullptr) return;
  reinterpret_cast<SetProcessDpiAwareFn>(reinterpret_cast<void (*)()>(proc))();
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show) {
  EnableDpiAwareness();
  const std::unique_ptr<frontend::Win32Form> window =
      frontend::OpenMainWindow(frontend::ScreenDpi());
  if (window->Handle() == nullptr) {
    MessageBoxW(nullptr, L"Packvault could not open its window.", L"Packvault",
                MB_OK | MB_ICONSTOP);
    return 1;
  }
  window->Show(show);
  return frontend::RunMessageLoop(*window);
}

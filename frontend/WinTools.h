// WinTools module: bringing the main window back to the foreground after a tool has ended.
#pragma once

#include "platform/win/types.h"

namespace frontend {

// True when the window is, or became, the foreground window.
bool BringWindowToFront(win::HWND window);

}  // namespace frontend

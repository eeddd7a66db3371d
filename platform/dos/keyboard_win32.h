// The Win32 keyboard's translation of a console key event (keyboard_win32.cpp), on its own
// for tests.
#pragma once

#include <string>

namespace dos::keyboard {

// The DOS key bytes of a console key event: a character in code page 850, or 0 and the scan
// code of an extended key; empty for a key release, a modifier key alone or a character the
// code page lacks. `vk` is the virtual key, `state` the event's control key state.
std::string key_bytes(bool down, unsigned short vk, wchar_t character, unsigned long state);

}  // namespace dos::keyboard

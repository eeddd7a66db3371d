// The registry helpers beneath the settings (frontend/settings.h): one value read or written
// over the registry functions of platform/win. Apart from settings.h because the layer's Win32
// names (ERROR_SUCCESS, REG_SZ ...) are macros once <windows.h> is in.
#pragma once

#include <string>

#include "frontend/settings.h"
#include "platform/win/registry.h"

namespace frontend::settings {

// Type codes of RegWriteValue.
inline constexpr long kTypeText = 1;    // REG_SZ
inline constexpr long kTypeBinary = 3;  // REG_BINARY, stored from text
inline constexpr long kTypeNumber = 4;  // REG_DWORD

// True for the value types that RegReadValue gives a text for.
inline bool GivesText(win::DWORD type) { return type == win::REG_SZ || type == win::REG_DWORD; }

// True when the key opened and the value was read. A REG_SZ value gives its bytes (without a
// terminating zero), a REG_DWORD value its unsigned number in decimal; other types leave `text`
// as the caller gave it. `type`, when given, receives the value's type. On False `text` is
// unchanged.
bool RegReadValue(win::HKEY hive, const std::string& subKey, const std::string& name,
                  std::string& text, win::DWORD* type = nullptr);

// Stores `value` under the name: type code 1 or 3 as text (without its zero), 4 as a 32-bit
// number (the text rounded half to even; not a number or out of range fails); other codes store
// nothing. Creates the key when it is missing. On False `value` becomes empty.
bool RegWriteValue(win::HKEY hive, const std::string& subKey, long typeCode,
                   const std::string& name, std::string& value);

}  // namespace frontend::settings

// UTF-8 and UTF-16 both ways for the Win32 sides of the DOS layer (host_text_win32.cpp).
#pragma once

#include <string>

namespace dos::host {

std::wstring wide_of(const std::string& utf8);
std::string utf8_of(const std::wstring& wide);
// A host path for the wide calls: UTF-16 with '\' as the separator; a path of MAX_PATH - 12
// characters or more in the extended form ("\\?\C:\...", "\\?\UNC\server\..."), made whole.
std::wstring wide_path(const std::string& utf8);

}  // namespace dos::host

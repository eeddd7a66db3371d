// UTF-8 and UTF-16 both ways (host_text_win32.h).
#include "platform/dos/host_text_win32.h"

#include <windows.h>

namespace dos::host {

std::wstring wide_of(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring out(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

std::string utf8_of(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(std::size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring wide_path(const std::string& utf8) {
    std::wstring w = wide_of(utf8);
    for (wchar_t& c : w)
        if (c == L'/') c = L'\\';
    // A path as long as MAX_PATH (less the 12 that a folder's name must leave for an 8.3
    // file name) goes in the extended form, which the calls take up to 32767 characters: a
    // current folder deep below the root must not make every file in it unreachable. That
    // form is taken literally, so it is made whole first ("." and ".." steps applied).
    constexpr std::size_t longest_plain = MAX_PATH - 12;
    if (w.size() < longest_plain || w.rfind(L"\\\\?\\", 0) == 0 || w.rfind(L"\\\\.\\", 0) == 0)
        return w;
    const DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return w;
    std::wstring full(n, L'\0');
    const DWORD got = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    if (got == 0 || got >= n) return w;
    full.resize(got);
    if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) return full;
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
    return w;
}

}  // namespace dos::host

// The Windows side of the front end's registry functions: the real registry of the current
// user. Key paths, value names and texts are UTF-8 above this layer, as on Linux, and go to
// the registry as UTF-16 through the wide functions, so that a recently used image under
// "C:\Users\Jürgen" reads back as it was stored whatever the ANSI code page is. Sizes are
// counted in UTF-8 bytes, the form the caller stores and reads.
//
// There is no store file on Windows: the registry keeps itself, so the store's file, its
// problem report and its save hook have nothing to do here.
#include "platform/win/registry.h"

// After our header: <windows.h> defines macros of the same names as its constants.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace win {

namespace {

::HKEY host(win::HKEY key) { return reinterpret_cast<::HKEY>(key); }
win::HKEY ours(::HKEY key) { return reinterpret_cast<win::HKEY>(key); }

// UTF-8 to UTF-16 and back; invalid UTF-8 becomes U+FFFD, as the host's conversion does.
std::wstring wide(const char* text, std::size_t bytes) {
  if (bytes == 0) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, text, int(bytes), nullptr, 0);
  std::wstring out(std::size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, int(bytes), out.data(), n);
  return out;
}

std::wstring wide(const char* text) {
  return text == nullptr ? std::wstring() : wide(text, std::char_traits<char>::length(text));
}

std::string narrow(const wchar_t* text, std::size_t chars) {
  if (chars == 0) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, int(chars), nullptr, 0, nullptr, nullptr);
  std::string out(std::size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, int(chars), out.data(), n, nullptr, nullptr);
  return out;
}

bool is_text(::DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

// A null sub-key and an empty one both mean the key itself.
const wchar_t* sub_key_or_null(const std::wstring& sub) {
  return sub.empty() ? nullptr : sub.c_str();
}

}  // namespace

LONG RegOpenKeyExA(win::HKEY key, const char* subKey, DWORD options, REGSAM samDesired,
                   win::HKEY* result) {
  const std::wstring sub = wide(subKey);
  ::HKEY opened = nullptr;
  const LONG r = ::RegOpenKeyExW(host(key), sub_key_or_null(sub), options, samDesired, &opened);
  if (r == ERROR_SUCCESS) *result = ours(opened);
  return r;
}

LONG RegCreateKeyA(win::HKEY key, const char* subKey, win::HKEY* result) {
  const std::wstring sub = wide(subKey);
  ::HKEY made = nullptr;
  const LONG r = ::RegCreateKeyExW(host(key), sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_ALL_ACCESS, nullptr, &made, nullptr);
  if (r == ERROR_SUCCESS) *result = ours(made);
  return r;
}

LONG RegQueryValueExA(win::HKEY key, const char* valueName, DWORD* reserved, DWORD* type,
                      BYTE* data, DWORD* cbData) {
  const std::wstring name = wide(valueName);
  ::DWORD stored_type = 0;
  ::DWORD size = 0;
  LONG r = ::RegQueryValueExW(host(key), name.c_str(), reinterpret_cast<LPDWORD>(reserved),
                              &stored_type, nullptr, &size);
  if (r != ERROR_SUCCESS) return r;
  // The value may change between the two calls: ask again while it grows.
  std::vector<BYTE> raw;
  for (;;) {
    raw.resize(size);
    ::DWORD got = size;
    r = ::RegQueryValueExW(host(key), name.c_str(), nullptr, &stored_type,
                           raw.empty() ? nullptr : raw.data(), &got);
    if (r == ERROR_MORE_DATA) {
      size = got;
      continue;
    }
    if (r != ERROR_SUCCESS) return r;
    raw.resize(got);
    break;
  }
  std::string bytes;
  if (is_text(stored_type)) {
    bytes = narrow(reinterpret_cast<const wchar_t*>(raw.data()), raw.size() / sizeof(wchar_t));
  } else {
    bytes.assign(raw.begin(), raw.end());
  }
  if (data != nullptr) {
    if (cbData == nullptr) return ERROR_INVALID_PARAMETER;
    if (*cbData < bytes.size()) {
      *cbData = DWORD(bytes.size());
      return ERROR_MORE_DATA;
    }
    bytes.copy(reinterpret_cast<char*>(data), bytes.size());
  }
  if (type != nullptr) *type = stored_type;
  if (cbData != nullptr) *cbData = DWORD(bytes.size());
  return ERROR_SUCCESS;
}

LONG RegSetValueExA(win::HKEY key, const char* valueName, DWORD reserved, DWORD type,
                    const BYTE* data, DWORD cbData) {
  const std::wstring name = wide(valueName);
  if (data == nullptr && cbData != 0) return ERROR_INVALID_PARAMETER;
  if (is_text(type)) {
    // The text as given: one stored without its terminating zero stays without one.
    const std::wstring text = wide(reinterpret_cast<const char*>(data), cbData);
    return ::RegSetValueExW(host(key), name.c_str(), reserved, type,
                            reinterpret_cast<const BYTE*>(text.data()),
                            DWORD(text.size() * sizeof(wchar_t)));
  }
  return ::RegSetValueExW(host(key), name.c_str(), reserved, type, data, cbData);
}

LONG RegDeleteKeyA(win::HKEY key, const char* subKey) {
  const std::wstring sub = wide(subKey);
  return ::RegDeleteKeyW(host(key), sub.c_str());
}

LONG RegCloseKey(win::HKEY key) {
  // A predefined hive is not a handle of ours to close.
  if (reinterpret_cast<std::uintptr_t>(key) >= 0x80000000u &&
      reinterpret_cast<std::uintptr_t>(key) <= 0x800000FFu)
    return ERROR_SUCCESS;
  return ::RegCloseKey(host(key));
}

std::string RegistryStoreFile() { return std::string(); }
void SetRegistryStoreFile(const std::string&) {}
std::string TakeRegistryProblem() { return std::string(); }
void SetRegistrySaveHook(std::function<void(const char* step)>) {}

}  // namespace win

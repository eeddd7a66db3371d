// The window's settings in the registry as the tests set and read them, with the registry's
// own wide functions rather than the front end's layer, the user's own set aside meanwhile;
// and the items of a drop-down list.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace frontend_win32_test {

// The key of HKEY_CURRENT_USER that packvault.exe keeps its settings under.
inline const std::wstring kKey = L"SOFTWARE\\Vaultware\\Packvault";
inline const std::wstring kMRUKey = kKey + L"\\MRU";

inline void SetText(const std::wstring& key, const wchar_t* name, const std::wstring& text) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name, REG_SZ, text.c_str(),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

// A text value as the registry has it, or nullopt when it is missing or no text.
inline std::optional<std::wstring> Text(const std::wstring& key, const wchar_t* name) {
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, text.data(),
                   &size) != ERROR_SUCCESS)
    return std::nullopt;
  text.resize(size / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

// The items of a drop-down list, in order.
inline std::vector<std::wstring> Items(HWND combo) {
  std::vector<std::wstring> items;
  const auto count = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    const auto length = static_cast<std::size_t>(SendMessageW(combo, CB_GETLBTEXTLEN, i, 0));
    std::wstring item(length + 1, L'\0');
    SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()));
    item.resize(length);
    items.push_back(item);
  }
  return items;
}

// What a user of this prefix has under kKey, set aside under a key of the test's own while a
// test runs without it, and put back after it. Keep in SetUp, PutBack in TearDown.
class SettingsAside {
 public:
  void Keep() {
    aside_ = L"SOFTWARE\\Vaultware\\PackvaultAside" + std::to_wstring(GetCurrentProcessId());
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
      HKEY copy = nullptr;
      ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, aside_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &copy, nullptr),
                ERROR_SUCCESS);
      ASSERT_EQ(RegCopyTreeW(key, nullptr, copy), ERROR_SUCCESS);
      RegCloseKey(copy);
      RegCloseKey(key);
      had_ = true;
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, kKey.c_str());
  }
  void PutBack() {
    RegDeleteTreeW(HKEY_CURRENT_USER, kKey.c_str());
    if (!had_) return;
    HKEY key = nullptr;
    HKEY copy = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) == ERROR_SUCCESS &&
        RegOpenKeyExW(HKEY_CURRENT_USER, aside_.c_str(), 0, KEY_READ, &copy) == ERROR_SUCCESS)
      RegCopyTreeW(copy, nullptr, key);
    if (copy != nullptr) RegCloseKey(copy);
    if (key != nullptr) RegCloseKey(key);
    RegDeleteTreeW(HKEY_CURRENT_USER, aside_.c_str());
    had_ = false;
  }

 private:
  std::wstring aside_;
  bool had_ = false;
};

}  // namespace frontend_win32_test

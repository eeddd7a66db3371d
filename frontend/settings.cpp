// The settings of the window's open and close and the recently used list, over the registry
// functions of platform/win.
#include "frontend/settings.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "frontend/settings_registry.h"

namespace frontend::settings {

namespace {

constexpr win::REGSAM kAccess =
    0x2003F;  // KEY_READ, KEY_SET_VALUE, KEY_CREATE_SUB_KEY, KEY_CREATE_LINK

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool HasDrivePrefix(std::string_view path) {
  const auto letter = static_cast<unsigned char>(path.empty() ? 0 : path[0]);
  return path.size() >= 2 && path[1] == ':' &&
         ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'));
}

// Drops trailing separators, but keeps a lone root separator.
std::string_view TrimTrailing(std::string_view path) {
  while (path.size() > 1 && IsSeparator(path.back())) path.remove_suffix(1);
  return path;
}

// Index of the last separator, or npos.
std::size_t LastSeparator(std::string_view path) { return path.find_last_of("/\\"); }

std::string FileName(std::string_view path) {
  const std::string_view p = TrimTrailing(path);
  if (p.size() == 1 && IsSeparator(p[0])) return {};
  if (HasDrivePrefix(p) && p.size() == 2) return {};
  const std::size_t sep = LastSeparator(p);
  std::string_view last = sep == std::string_view::npos ? p : p.substr(sep + 1);
  if (sep == std::string_view::npos && HasDrivePrefix(last)) last.remove_prefix(2);
  return std::string(last);
}

// The run time's conversion to a 32-bit integer: surrounding white space allowed, rounds half
// to even; false when the text is not a number or out of range.
bool ToLong(std::string_view text, std::int32_t& out) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  // from_chars takes a minus sign only.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  double d = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || std::isnan(d))
    return false;
  const double r = std::nearbyint(d);  // default rounding: half to even
  if (r < -2147483648.0 || r > 2147483647.0) return false;
  out = static_cast<std::int32_t>(r);
  return true;
}

std::string MRUKey(const std::string& keyPath) { return keyPath + kMRUSubKey; }

}  // namespace

bool RegReadValue(win::HKEY hive, const std::string& subKey, const std::string& name,
                  std::string& text, win::DWORD* typeOut) {
  win::HKEY key = nullptr;
  if (win::RegOpenKeyExA(hive, subKey.c_str(), 0, kAccess, &key) != win::ERROR_SUCCESS)
    return false;
  win::BYTE buffer[kValueLimit] = {};
  win::DWORD size = kValueLimit;
  win::DWORD type = win::REG_NONE;
  const bool ok =
      win::RegQueryValueExA(key, name.c_str(), nullptr, &type, buffer, &size) == win::ERROR_SUCCESS;
  if (ok) {
    if (type == win::REG_SZ) {
      // Never more than the buffer, whatever the count says.
      std::size_t n = size < kValueLimit ? size : kValueLimit;
      if (n > 0 && buffer[n - 1] == 0) --n;
      text.assign(reinterpret_cast<const char*>(buffer), n);
    } else if (type == win::REG_DWORD) {
      // The number of the 32-bit little-endian word, unsigned as the type is.
      const std::uint32_t raw = static_cast<std::uint32_t>(buffer[0]) |
                                (static_cast<std::uint32_t>(buffer[1]) << 8) |
                                (static_cast<std::uint32_t>(buffer[2]) << 16) |
                                (static_cast<std::uint32_t>(buffer[3]) << 24);
      text = std::to_string(raw);
    }
    if (typeOut != nullptr) *typeOut = type;
  }
  win::RegCloseKey(key);
  return ok;
}

bool RegWriteValue(win::HKEY hive, const std::string& subKey, long typeCode,
                   const std::string& name, std::string& value) {
  win::HKEY key = nullptr;
  win::LONG result = win::RegOpenKeyExA(hive, subKey.c_str(), 0, kAccess, &key);
  if (result != win::ERROR_SUCCESS) {
    key = nullptr;
    win::RegCreateKeyA(hive, subKey.c_str(), &key);
  }
  if (typeCode == kTypeText || typeCode == kTypeBinary) {
    // The count is the text's own bytes, without the zero that c_str() adds.
    result = win::RegSetValueExA(
        key, name.c_str(), 0, typeCode == kTypeText ? win::REG_SZ : win::REG_BINARY,
        reinterpret_cast<const win::BYTE*>(value.c_str()), static_cast<win::DWORD>(value.size()));
  } else if (typeCode == kTypeNumber) {
    std::int32_t number = 0;
    if (!ToLong(value, number)) {
      result = win::ERROR_INVALID_PARAMETER;
    } else {
      const auto raw = static_cast<std::uint32_t>(number);
      const win::BYTE data[4] = {static_cast<win::BYTE>(raw), static_cast<win::BYTE>(raw >> 8),
                                 static_cast<win::BYTE>(raw >> 16),
                                 static_cast<win::BYTE>(raw >> 24)};
      result = win::RegSetValueExA(key, name.c_str(), 0, win::REG_DWORD, data, 4);
    }
  }
  if (key != nullptr) win::RegCloseKey(key);
  if (result != win::ERROR_SUCCESS) {
    value.clear();
    return false;
  }
  return true;
}

bool DeleteRegistryKey(const std::string& subKey) {
  return win::RegDeleteKeyA(win::HKEY_CURRENT_USER, subKey.c_str()) == win::ERROR_SUCCESS;
}

std::string ReadSetting(const std::string& keyPath, const std::string& name) {
  std::string text;
  if (RegReadValue(win::HKEY_CURRENT_USER, keyPath, name, text)) return text;
  return {};
}

bool WriteSetting(const std::string& keyPath, const std::string& name, const std::string& text) {
  std::string value = text;
  return RegWriteValue(win::HKEY_CURRENT_USER, keyPath, kTypeText, name, value);
}

bool LoadMRU(const std::string& keyPath, std::vector<std::string>& list) {
  bool loaded = false;
  for (std::size_t i = 1; i <= kMaxSavedMRU; ++i) {
    std::string text;
    win::DWORD type = win::REG_NONE;
    // Only text values are paths; values of other types were written by something else.
    if (RegReadValue(win::HKEY_CURRENT_USER, MRUKey(keyPath), std::to_string(i), text, &type) &&
        type == win::REG_SZ && !text.empty()) {
      list.push_back(text);
      loaded = true;
    }
  }
  return loaded;
}

void SaveMRU(const std::string& keyPath, const std::vector<std::string>& list) {
  DeleteRegistryKey(MRUKey(keyPath));
  for (std::size_t i = 1; i <= kMaxSavedMRU && i <= list.size(); ++i) {
    std::string value = list[i - 1];
    RegWriteValue(win::HKEY_CURRENT_USER, MRUKey(keyPath), kTypeText, std::to_string(i), value);
  }
}

// ---- The list -----------------------------------------------------------------------------

std::string UpperAscii(const std::string& entry) {
  std::string upper = entry;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

void PutFirst(std::vector<std::string>& list, const std::string& path, const EntryKey& key) {
  const std::string wanted = key(path);
  std::erase_if(list, [&](const std::string& entry) { return key(entry) == wanted; });
  list.insert(list.begin(), path);
}

void RemoveEntry(std::vector<std::string>& list, int entryNumber) {
  if (entryNumber >= 1 && static_cast<std::size_t>(entryNumber) <= list.size())
    list.erase(list.begin() + (entryNumber - 1));
}

std::string BaseName(std::string_view path) {
  const std::string name = FileName(path);
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string ParentFolderName(std::string_view path) {
  const std::string_view p = TrimTrailing(path);
  const std::size_t sep = LastSeparator(p);
  if (sep == std::string_view::npos)
    return HasDrivePrefix(p) && p.size() > 2 ? std::string(p.substr(0, 2)) : std::string();
  if (sep == 0) return p.size() > 1 ? std::string(p.substr(0, 1)) : std::string();
  if (sep == 2 && HasDrivePrefix(p))
    return p.size() > 3 ? std::string(p.substr(0, 3)) : std::string();
  return std::string(p.substr(0, sep));
}

std::string MRUItemText(const std::string& entry, const std::string& currentPath) {
  std::string text = BaseName(entry);
  const std::string folder = ParentFolderName(entry);
  if (folder != currentPath) text += "  (" + folder + ")";
  return text;
}

// ---- Open and close -----------------------------------------------------------------------

bool FolderExists(const std::string& path) {
  if (path.empty()) return false;
  // From UTF-8 explicitly: a plain string would be read in the ANSI code page on Windows.
  const std::filesystem::path folder(std::u8string(path.begin(), path.end()));
  std::error_code error;
  return std::filesystem::is_directory(folder, error);
}

Settings LoadSettings(const std::string& defaultFolder, const std::string& keyPath) {
  Settings settings;
  settings.currentPath = defaultFolder;
  if (ReadSetting(keyPath, kPortValue) == "2") settings.port = 2;
  const std::string lastPath = ReadSetting(keyPath, kLastPathValue);
  if (FolderExists(lastPath)) settings.currentPath = lastPath;
  settings.dosBoxPath = ReadSetting(keyPath, kDosBoxValue);
  settings.mruLoaded = LoadMRU(keyPath, settings.PackImageMRU);
  settings.storeProblem = win::TakeRegistryProblem();
  return settings;
}

void SaveSettings(const Settings& settings, const std::string& keyPath) {
  SaveMRU(keyPath, settings.PackImageMRU);
  WriteSetting(keyPath, kPortValue, settings.port == 1 ? "1" : "2");
  WriteSetting(keyPath, kLastPathValue, settings.currentPath);
  if (!settings.dosBoxPath.empty()) WriteSetting(keyPath, kDosBoxValue, settings.dosBoxPath);
}

}  // namespace frontend::settings

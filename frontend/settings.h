// The front end's settings and its recently used list, written once for both windows: the Qt
// window on Linux reaches them through Registry.h, the Win32 window on Windows directly.
//
// Packvault keeps three settings under HKEY_CURRENT_USER\<key path>: the serial port ("Port"),
// the folder last used ("lastPath") and, in the sub-key "MRU", the recently used pack images
// under the value names "1" to "10". They are read once when the window opens and written once
// when it closes. Texts are UTF-8, as the registry functions of platform/win take them; a
// value stored as other bytes comes back as those bytes.
//
// Free of host headers and of the layer's Win32 names, so that it sits beside <windows.h>;
// the helpers that read and write one value are in frontend/settings_registry.h.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace frontend::settings {

inline constexpr char kRegistryKeyPath[] = "SOFTWARE\\Vaultware\\Packvault";
inline constexpr char kMRUSubKey[] = "\\MRU";
inline constexpr char kPortValue[] = "Port";
inline constexpr char kLastPathValue[] = "lastPath";
// The DOSBox program chosen on the Setup tab (Windows, where restores run PAKBURN in it).
inline constexpr char kDosBoxValue[] = "DOSBoxPath";
inline constexpr std::size_t kMaxSavedMRU = 10;
// Data over this many bytes counts as missing.
inline constexpr std::size_t kValueLimit = 1024;

// Deletes the sub-key of HKEY_CURRENT_USER; True when it was deleted.
bool DeleteRegistryKey(const std::string& subKey);

// The value under `keyPath`, or empty text.
std::string ReadSetting(const std::string& keyPath, const std::string& name);
bool WriteSetting(const std::string& keyPath, const std::string& name, const std::string& text);

// Appends the non-empty text values "1" to "10" of keyPath's MRU sub-key to `list`, in that
// order; True when at least one was appended.
bool LoadMRU(const std::string& keyPath, std::vector<std::string>& list);
// Replaces the MRU sub-key by the first ten entries of `list` (no sub-key for an empty list).
void SaveMRU(const std::string& keyPath, const std::vector<std::string>& list);

// ---- The list -----------------------------------------------------------------------------

// The form of an entry by which two entries name the same image: its upper case. The host
// gives its own rule for letters beyond ASCII; UpperAscii is the one that needs none.
using EntryKey = std::function<std::string(const std::string& entry)>;
std::string UpperAscii(const std::string& entry);

// Puts `path` first in `list`; entries equal to it without regard to case go.
void PutFirst(std::vector<std::string>& list, const std::string& path,
              const EntryKey& key = UpperAscii);
// Removes entry `entryNumber` (1-based); other numbers change nothing.
void RemoveEntry(std::vector<std::string>& list, int entryNumber);

// The pieces of a path, with '/' and '\' both separators and an ASCII drive prefix ("C:") kept with
// its folder: the last part without its extension, and all but the last part.
std::string BaseName(std::string_view path);
std::string ParentFolderName(std::string_view path);

// The text of one drop-down item: the entry's base name, followed by "  (" folder ")" when its
// folder differs from currentPath (exact comparison).
std::string MRUItemText(const std::string& entry, const std::string& currentPath);

// ---- Open and close -----------------------------------------------------------------------

// True when the UTF-8 path names a folder that exists.
bool FolderExists(const std::string& path);

// The settings as the window's open reads them and its close writes them.
struct Settings {
  int port = 1;             // 1: obPort(1) COM1, 2: obPort(2) COM2
  std::string currentPath;  // the default folder, or a stored lastPath that exists
  std::vector<std::string> PackImageMRU;
  std::string dosBoxPath;    // as chosen, whether or not it is there now; empty: none chosen
  bool mruLoaded = false;    // LoadMRU found entries
  std::string storeProblem;  // the store could not be read: what the user is told, else empty
};

// Reads Port (exactly "2" selects COM2, anything else COM1), lastPath (used when that folder
// exists, else `defaultFolder`), the DOSBox path and the list from `keyPath`.
Settings LoadSettings(const std::string& defaultFolder,
                      const std::string& keyPath = kRegistryKeyPath);
// Writes the list (SaveMRU), then Port, then lastPath, then the DOSBox path when one was chosen.
void SaveSettings(const Settings& settings, const std::string& keyPath = kRegistryKeyPath);

}  // namespace frontend::settings

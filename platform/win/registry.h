// Registry functions of the front end's platform, with the semantics of the Win32 registry
// interface (ANSI forms; texts are UTF-8). On Windows they are the real registry of the current
// user (registry_win32.cpp), where the store file and its problem report below do not apply;
// on Linux they work over a per-user file store.
//
// How the Linux store works. Only the hive HKEY_CURRENT_USER exists. Its whole tree lives in one file,
// "$XDG_CONFIG_HOME/packvault/registry" (XDG_CONFIG_HOME defaults to ~/.config). Every call
// reads the file afresh; every change writes the whole tree to a temporary file beside it,
// flushes it to disk and renames it over the old one, so that the file always holds either the
// old or the new tree, also when the program dies in the middle of a save. A store file that
// cannot be read is reported once on stderr and once to the user (TakeRegistryProblem), kept
// aside under a name of its own ("registry.unreadable-<time>", "-2" ... when taken) and
// treated as empty. Key paths and value names are compared without regard to case
// (ASCII), and keep the case in which they were created.
//
// Every function returns ERROR_SUCCESS or a Win32 error number and leaves its out arguments
// untouched on failure, except where noted.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/win/handles.h"

namespace win {

inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001u});

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;

// Access rights of an open key.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM READ_CONTROL = 0x00020000;
inline constexpr REGSAM KEY_READ = 0x00020019;
inline constexpr REGSAM KEY_WRITE = 0x00020006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

// Opens an existing key below `key` (a predefined hive or an open key) with the rights in
// `samDesired`; `subKey` may be null or empty (a new handle to `key` itself) and uses
// backslashes between its parts. ERROR_FILE_NOT_FOUND when the key does not exist.
LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM samDesired, HKEY* result);

// Creates the key (and every missing key on the way) or opens it when it exists, with all
// access rights.
LONG RegCreateKeyA(HKEY key, const char* subKey, HKEY* result);

// Reads a value of an open key (needs KEY_QUERY_VALUE). `type`, `data` and `cbData` may each be
// null. With `data` null and `cbData` set, only the size is reported. When the data does not fit
// in *cbData bytes the result is ERROR_MORE_DATA, *cbData becomes the size needed and the buffer
// is left as it was. The bytes come back exactly as they were stored: a text stored without its
// terminating zero comes back without one (on Windows the host may add it). ERROR_FILE_NOT_FOUND
// for a missing value.
LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* cbData);

// Stores `cbData` bytes of `data` as a value of the given type (needs KEY_SET_VALUE); a null or
// empty name is the key's default value.
LONG RegSetValueExA(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD cbData);

// Deletes a key that has no sub-keys, with its values. ERROR_ACCESS_DENIED when it still has
// sub-keys, ERROR_FILE_NOT_FOUND when it does not exist. Handles still open on it fail with
// ERROR_KEY_DELETED from then on.
LONG RegDeleteKeyA(HKEY key, const char* subKey);

// Closes a handle from RegOpenKeyExA or RegCreateKeyA (closing a predefined hive is harmless).
LONG RegCloseKey(HKEY key);

// The store file in use. By default derived from XDG_CONFIG_HOME/HOME at first use; tests point
// it elsewhere (an empty text goes back to the default).
std::string RegistryStoreFile();
void SetRegistryStoreFile(const std::string& path);

// The report on an unreadable store for the user (what it is, why, where it was kept), once:
// the first call after the store was found unreadable gives it, every later call gives "".
std::string TakeRegistryProblem();

// Test hook: called at each step of a save with the step's name ("partial" after half of the
// temporary file is written, "flushed" before the rename, "renamed" after it), so that a test
// can end a child process right there and check what a crash leaves behind. Empty: no hook.
void SetRegistrySaveHook(std::function<void(const char* step)> hook);

}  // namespace win

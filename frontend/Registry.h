// Registry module: the general registry helpers of Packvault and the recently used list.
//
// Packvault keeps three settings under HKEY_CURRENT_USER\<registryKeyPath>: the serial port
// ("Port"), the folder last used ("lastPath") and, in the sub-key "MRU", the recently used
// pack images under the value names "1" to "10". They are read once at Load and written once
// at Unload; nothing touches the registry in between.
//
// The list routines behind the main window's drop-down are frontend/main_form.h's.
//
// The rules themselves live in frontend/settings.h, which the Win32 window uses too; these are
// their Qt forms (QString here, UTF-8 there).
#pragma once

#include <string>

#include <QString>
#include <QStringList>

#include "frontend/settings_registry.h"
#include "platform/win/registry.h"

namespace frontend {

// Key path below HKEY_CURRENT_USER; Load sets it before any other access.
extern QString registryKeyPath;
inline const QString kRegistryKeyPath = QString::fromLatin1(settings::kRegistryKeyPath);
inline const QString kMRUSubKey = QString::fromLatin1(settings::kMRUSubKey);
inline const QString kPortValue = QString::fromLatin1(settings::kPortValue);
inline const QString kLastPathValue = QString::fromLatin1(settings::kLastPathValue);
inline constexpr int kMaxSavedMRU = static_cast<int>(settings::kMaxSavedMRU);

// Type codes of RegWriteValue.
inline constexpr long kTypeText = settings::kTypeText;      // REG_SZ
inline constexpr long kTypeBinary = settings::kTypeBinary;  // REG_BINARY, stored from text
inline constexpr long kTypeNumber = settings::kTypeNumber;  // REG_DWORD

// True when the key opened and the value was read. A REG_SZ value gives its text (without a
// terminating zero), a REG_DWORD value its unsigned number in decimal; other types leave `text`
// as the caller gave it. On False `text` is unchanged. Data over 1024 bytes counts as missing.
bool RegReadValue(win::HKEY hive, const QString& subKey, const QString& name, QString& text);

// Stores `value` under the name: type code 1 or 3 as text (without its zero), 4 as a 32-bit
// number; other codes store nothing. Creates the key when it is missing. On False `value`
// becomes empty.
bool RegWriteValue(win::HKEY hive, const QString& subKey, long typeCode, const QString& name,
                   QString& value);

// Deletes the sub-key of HKEY_CURRENT_USER; True when it was deleted.
bool DeleteRegistryKey(const QString& subKey);

// The value under registryKeyPath, or empty text.
QString ReadSetting(const QString& name);
bool WriteSetting(const QString& name, const QString& text);

// Appends the non-empty text values "1" to "10" of the MRU sub-key to `list`, in that order;
// True when at least one was appended.
bool LoadMRU(QStringList& list);
// Replaces the MRU sub-key by the first ten entries of `list` (no sub-key for an empty list).
void SaveMRU(const QStringList& list);

// The text of one drop-down item: the entry's base name, followed by "  (" folder ")" when its
// folder differs from currentPath (exact comparison).
QString MRUItemText(const QString& entry, const QString& currentPath);

// Two entries of the list name the same image when these are equal: Qt's upper case of them,
// letters beyond ASCII included.
std::string QtEntryKey(const std::string& entry);

// The settings as Load reads them and Unload writes them.
struct Settings {
  int port = 1;         // 1: obPort(1) COM1, 2: obPort(2) COM2
  QString currentPath;  // the default folder, or a stored lastPath that exists
  QStringList PackImageMRU;
  bool mruLoaded = false;  // LoadMRU found entries
  QString storeProblem;    // the store could not be read: what the user is told, else empty
};
// Load: sets registryKeyPath, reads Port, lastPath and the list over the defaults given;
// `defaultFolder` is currentPath when no stored folder applies.
Settings LoadSettings(const QString& defaultFolder);
// Unload: SaveMRU, then Port, then lastPath.
void SaveSettings(const Settings& settings);

}  // namespace frontend

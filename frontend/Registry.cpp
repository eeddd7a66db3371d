// Registry helpers, the settings of Load and Unload, and the recently used list.
#include "frontend/Registry.h"

#include <cmath>
#include <cstring>

#include <QComboBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStringDecoder>

#include "platform/win/filesystem.h"

namespace frontend {

QString registryKeyPath = kRegistryKeyPath;

namespace {

constexpr win::REGSAM kAccess =
    0x2003F;  // KEY_READ, KEY_SET_VALUE, KEY_CREATE_SUB_KEY, KEY_CREATE_LINK
constexpr win::DWORD kBufferSize = 1024;

// Text in the system code page (UTF-8 here); data that is not UTF-8 is taken as Latin-1.
QString FromAnsi(const QByteArray& bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString text = utf8(bytes);
  return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

// RegReadValue, also telling the value's type.
bool ReadValue(win::HKEY hive, const QString& subKey, const QString& name, QString& text,
               win::DWORD* typeOut) {
  win::HKEY key = nullptr;
  QByteArray keyName = subKey.toUtf8();
  if (win::RegOpenKeyExA(hive, keyName.constData(), 0, kAccess, &key) != win::ERROR_SUCCESS) {
    return false;
  }
  win::BYTE buffer[kBufferSize];
  std::memset(buffer, 0, sizeof buffer);
  win::DWORD size = kBufferSize;
  win::DWORD type = win::REG_NONE;
  QByteArray valueName = name.toUtf8();
  bool ok = win::RegQueryValueExA(key, valueName.constData(), nullptr, &type, buffer, &size) ==
            win::ERROR_SUCCESS;
  if (ok) {
    win::DWORD n = size;
    QByteArray data;
    if (n > 0)
      data = QByteArray(reinterpret_cast<const char*>(buffer), buffer[n - 1] == 0 ? n - 1 : n);
    if (type == win::REG_SZ) {
      text = FromAnsi(data);
    } else if (type == win::REG_DWORD) {
      // The number of the 32-bit little-endian word, unsigned as the type is.
      std::uint32_t raw = static_cast<std::uint32_t>(buffer[0]) |
                          (static_cast<std::uint32_t>(buffer[1]) << 8) |
                          (static_cast<std::uint32_t>(buffer[2]) << 16) |
                          (static_cast<std::uint32_t>(buffer[3]) << 24);
      text = QString::number(raw);
    }
    if (typeOut != nullptr) *typeOut = type;
  }
  win::RegCloseKey(key);
  return ok;
}

// The run time's conversion to a 32-bit integer: rounds half to even; false when the text is
// not a number or out of range.
bool ToLong(const QString& text, std::int32_t& out) {
  bool ok = false;
  double d = text.trimmed().toDouble(&ok);
  if (!ok || std::isnan(d)) return false;
  double r = std::nearbyint(d);  // default rounding: half to even
  if (r < -2147483648.0 || r > 2147483647.0) return false;
  out = static_cast<std::int32_t>(r);
  return true;
}

QString MRUKey() { return registryKeyPath + kMRUSubKey; }

}  // namespace

bool RegReadValue(win::HKEY hive, const QString& subKey, const QString& name, QString& text) {
  return ReadValue(hive, subKey, name, text, nullptr);
}

bool RegWriteValue(win::HKEY hive, const QString& subKey, long typeCode, const QString& name,
                   QString& value) {
  QByteArray keyName = subKey.toUtf8();
  QByteArray valueName = name.toUtf8();
  win::HKEY key = nullptr;
  win::LONG result = win::RegOpenKeyExA(hive, keyName.constData(), 0, kAccess, &key);
  if (result != win::ERROR_SUCCESS) {
    key = nullptr;
    win::RegCreateKeyA(hive, keyName.constData(), &key);
  }
  if (typeCode == kTypeText || typeCode == kTypeBinary) {
    // The text and a zero byte; the count is the text's own bytes, without the zero.
    QByteArray data = value.toUtf8();
    data.append('\0');
    result = win::RegSetValueExA(key, valueName.constData(), 0,
                                 typeCode == kTypeText ? win::REG_SZ : win::REG_BINARY,
                                 reinterpret_cast<const win::BYTE*>(data.constData()),
                                 static_cast<win::DWORD>(data.size() - 1));
  } else if (typeCode == kTypeNumber) {
    std::int32_t number = 0;
    if (!ToLong(value, number)) {
      result = win::ERROR_INVALID_PARAMETER;
    } else {
      auto raw = static_cast<std::uint32_t>(number);
      win::BYTE data[4] = {static_cast<win::BYTE>(raw), static_cast<win::BYTE>(raw >> 8),
                           static_cast<win::BYTE>(raw >> 16), static_cast<win::BYTE>(raw >> 24)};
      result = win::RegSetValueExA(key, valueName.constData(), 0, win::REG_DWORD, data, 4);
    }
  }
  if (key != nullptr) win::RegCloseKey(key);
  if (result != win::ERROR_SUCCESS) {
    value.clear();
    return false;
  }
  return true;
}

bool DeleteRegistryKey(const QString& subKey) {
  QByteArray keyName = subKey.toUtf8();
  return win::RegDeleteKeyA(win::HKEY_CURRENT_USER, keyName.constData()) == win::ERROR_SUCCESS;
}

QString ReadSetting(const QString& name) {
  QString text;
  if (RegReadValue(win::HKEY_CURRENT_USER, registryKeyPath, name, text)) return text;
  return QString();
}

bool WriteSetting(const QString& name, const QString& text) {
  QString value = text;
  return RegWriteValue(win::HKEY_CURRENT_USER, registryKeyPath, kTypeText, name, value);
}

bool LoadMRU(QStringList& list) {
  bool loaded = false;
  for (int i = 1; i <= kMaxSavedMRU; ++i) {
    QString text;
    win::DWORD type = win::REG_NONE;
    // Only text values are paths; values of other types were written by something else.
    if (ReadValue(win::HKEY_CURRENT_USER, MRUKey(), QString::number(i), text, &type) &&
        type == win::REG_SZ && !text.isEmpty()) {
      list.append(text);
      loaded = true;
    }
  }
  return loaded;
}

void SaveMRU(const QStringList& list) {
  DeleteRegistryKey(MRUKey());
  for (int i = 1; i <= kMaxSavedMRU && i <= list.size(); ++i) {
    QString value = list[i - 1];
    RegWriteValue(win::HKEY_CURRENT_USER, MRUKey(), kTypeText, QString::number(i), value);
  }
}

QString MRUItemText(const QString& entry, const QString& currentPath) {
  win::FileSystemObject fs;
  QString text = fs.GetBaseName(entry);
  QString folder = fs.GetParentFolderName(entry);
  if (folder != currentPath) text += QStringLiteral("  (") + folder + QLatin1Char(')');
  return text;
}

void FillMRUCombo(const QStringList& list, const QString& currentPath,
                  const MRUControls& controls) {
  QComboBox* cb = controls.cbImageMRU;
  if (cb == nullptr) return;
  QSignalBlocker block(cb);
  if (list.isEmpty()) {
    cb->hide();
    cb->setEnabled(false);
    return;
  }
  cb->clear();
  for (const QString& entry : list) cb->addItem(MRUItemText(entry, currentPath));
  // A refilled list has no selection until one is set.
  cb->setCurrentIndex(-1);
  cb->show();
  cb->setEnabled(true);
}

void AddToMRU(QStringList& list, const QString& path, const QString& currentPath,
              const MRUControls& controls) {
  const QString upper = path.toUpper();
  for (qsizetype i = 0; i < list.size();) {
    if (list[i].toUpper() == upper) {
      list.removeAt(i);  // and compare the entry that moved into its place
    } else {
      ++i;
    }
  }
  list.insert(0, path);
  FillMRUCombo(list, currentPath, controls);
  if (controls.cbImageMRU != nullptr) {
    QSignalBlocker block(controls.cbImageMRU);
    controls.cbImageMRU->setCurrentIndex(0);
  }
  if (controls.cbImageMRU_Click) controls.cbImageMRU_Click();
}

void RemoveFromMRU(QStringList& list, int entryNumber, const QString& currentPath,
                   const MRUControls& controls) {
  if (entryNumber >= 1 && entryNumber <= list.size()) list.removeAt(entryNumber - 1);
  FillMRUCombo(list, currentPath, controls);
  if (controls.cbImageMRU != nullptr) {
    QSignalBlocker block(controls.cbImageMRU);
    controls.cbImageMRU->setCurrentIndex(-1);
  }
  if (controls.pbStartRestore != nullptr) controls.pbStartRestore->setEnabled(false);
}

Settings LoadSettings(const QString& defaultFolder) {
  Settings settings;
  settings.currentPath = defaultFolder;
  registryKeyPath = kRegistryKeyPath;
  if (ReadSetting(kPortValue) == QLatin1String("2")) settings.port = 2;
  QString lastPath = ReadSetting(kLastPathValue);
  win::FileSystemObject fs;
  if (!lastPath.isEmpty() && fs.FolderExists(lastPath)) settings.currentPath = lastPath;
  settings.mruLoaded = LoadMRU(settings.PackImageMRU);
  settings.storeProblem = QString::fromStdString(win::TakeRegistryProblem());
  return settings;
}

void SaveSettings(const Settings& settings) {
  SaveMRU(settings.PackImageMRU);
  WriteSetting(kPortValue, settings.port == 1 ? QStringLiteral("1") : QStringLiteral("2"));
  WriteSetting(kLastPathValue, settings.currentPath);
}

}  // namespace frontend

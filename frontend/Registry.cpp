// Registry helpers, the settings of Load and Unload, and the recently used list: the Qt forms
// of frontend/settings.h, and the drop-down routines of the Qt window.
#include "frontend/Registry.h"

#include <string>
#include <vector>

#include <QStringDecoder>

#include "frontend/settings_registry.h"

namespace frontend {

QString registryKeyPath = kRegistryKeyPath;

namespace {

std::string Utf8(const QString& text) { return text.toStdString(); }

// Text in the system code page (UTF-8 here); data that is not UTF-8 is taken as Latin-1.
QString FromAnsi(const std::string& bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString text = utf8(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  return utf8.hasError() ? QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()))
                         : text;
}

std::vector<std::string> Utf8List(const QStringList& list) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(list.size()));
  for (const QString& entry : list) out.push_back(Utf8(entry));
  return out;
}

}  // namespace

bool RegReadValue(win::HKEY hive, const QString& subKey, const QString& name, QString& text) {
  std::string read;
  win::DWORD type = win::REG_NONE;
  if (!settings::RegReadValue(hive, Utf8(subKey), Utf8(name), read, &type)) return false;
  if (settings::GivesText(type)) text = FromAnsi(read);
  return true;
}

bool RegWriteValue(win::HKEY hive, const QString& subKey, long typeCode, const QString& name,
                   QString& value) {
  std::string stored = Utf8(value);
  if (settings::RegWriteValue(hive, Utf8(subKey), typeCode, Utf8(name), stored)) return true;
  value.clear();
  return false;
}

bool DeleteRegistryKey(const QString& subKey) { return settings::DeleteRegistryKey(Utf8(subKey)); }

QString ReadSetting(const QString& name) {
  return FromAnsi(settings::ReadSetting(Utf8(registryKeyPath), Utf8(name)));
}

bool WriteSetting(const QString& name, const QString& text) {
  return settings::WriteSetting(Utf8(registryKeyPath), Utf8(name), Utf8(text));
}

bool LoadMRU(QStringList& list) {
  std::vector<std::string> loaded;
  if (!settings::LoadMRU(Utf8(registryKeyPath), loaded)) return false;
  for (const std::string& entry : loaded) list.append(FromAnsi(entry));
  return true;
}

void SaveMRU(const QStringList& list) { settings::SaveMRU(Utf8(registryKeyPath), Utf8List(list)); }

std::string QtEntryKey(const std::string& entry) {
  return QString::fromStdString(entry).toUpper().toStdString();
}

QString MRUItemText(const QString& entry, const QString& currentPath) {
  return QString::fromStdString(settings::MRUItemText(Utf8(entry), Utf8(currentPath)));
}

Settings LoadSettings(const QString& defaultFolder) {
  registryKeyPath = kRegistryKeyPath;
  const settings::Settings loaded =
      settings::LoadSettings(Utf8(defaultFolder), Utf8(registryKeyPath));
  Settings out;
  out.port = loaded.port;
  out.currentPath = FromAnsi(loaded.currentPath);
  for (const std::string& entry : loaded.PackImageMRU) out.PackImageMRU.append(FromAnsi(entry));
  out.mruLoaded = loaded.mruLoaded;
  out.storeProblem = QString::fromStdString(loaded.storeProblem);
  return out;
}

void SaveSettings(const Settings& saved) {
  settings::Settings out;
  out.port = saved.port;
  out.currentPath = Utf8(saved.currentPath);
  out.PackImageMRU = Utf8List(saved.PackImageMRU);
  settings::SaveSettings(out, Utf8(registryKeyPath));
}

}  // namespace frontend

// The settings store: Port, lastPath and the recently used list as Load reads and Unload writes
// them, the registry helpers' byte handling, and the drop-down of recently used images.
#include <cstring>

#include <QTemporaryDir>

#include "frontend/Registry.h"
#include "tests/frontend/gui_world.h"

namespace frontend_gui {
namespace {

using namespace frontend;

const QString kMRUKey = kRegistryKeyPath + kMRUSubKey;

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    win::SetRegistryStoreFile(QFile::encodeName(dir_.path() + "/registry").toStdString());
    registryKeyPath = kRegistryKeyPath;
  }

  // Stores raw bytes as a value, as something else than Packvault might.
  static void SetRaw(const QString& key, const QString& name, win::DWORD type,
                     const QByteArray& bytes) {
    win::HKEY h = nullptr;
    ASSERT_EQ(win::RegCreateKeyA(win::HKEY_CURRENT_USER, key.toUtf8().constData(), &h),
              win::ERROR_SUCCESS);
    ASSERT_EQ(win::RegSetValueExA(h, name.toUtf8().constData(), 0, type,
                                  reinterpret_cast<const win::BYTE*>(bytes.constData()),
                                  static_cast<win::DWORD>(bytes.size())),
              win::ERROR_SUCCESS);
    win::RegCloseKey(h);
  }
  static void SetText(const QString& key, const QString& name, const QString& text) {
    QString value = text;
    ASSERT_TRUE(RegWriteValue(win::HKEY_CURRENT_USER, key, kTypeText, name, value));
  }
  static bool KeyExists(const QString& key) {
    win::HKEY h = nullptr;
    if (win::RegOpenKeyExA(win::HKEY_CURRENT_USER, key.toUtf8().constData(), 0, win::KEY_READ,
                           &h) != win::ERROR_SUCCESS) {
      return false;
    }
    win::RegCloseKey(h);
    return true;
  }
  // The MRU values present, by name 1 to 20.
  static QStringList MRUValues() {
    QStringList names;
    for (int i = 1; i <= 20; ++i) {
      QString text;
      if (RegReadValue(win::HKEY_CURRENT_USER, kMRUKey, QString::number(i), text)) {
        names << QString::number(i) + "=" + text;
      }
    }
    return names;
  }

  QTemporaryDir dir_;
};

TEST_F(Settings, OnlyAPortOfExactlyTwoSelectsCOM2) {
  struct Case {
    const char* stored;  // null: no value
    int port;
  } cases[] = {{"2", 2},  {"1", 1}, {" 2", 1}, {"02", 1},
               {"2 ", 1}, {"3", 1}, {"", 1},   {nullptr, 1}};
  for (const Case& c : cases) {
    DeleteRegistryKey(kRegistryKeyPath);
    if (c.stored != nullptr) SetText(kRegistryKeyPath, kPortValue, c.stored);
    EXPECT_EQ(LoadSettings("/program").port, c.port) << (c.stored ? c.stored : "(none)");
  }
}

TEST_F(Settings, AStoredLastPathIsUsedOnlyWhenItsFolderExists) {
  EXPECT_EQ(LoadSettings("/program").currentPath, "/program");
  SetText(kRegistryKeyPath, kLastPathValue, dir_.path());
  EXPECT_EQ(LoadSettings("/program").currentPath, dir_.path());
  SetText(kRegistryKeyPath, kLastPathValue, dir_.path() + "/gone");
  EXPECT_EQ(LoadSettings("/program").currentPath, "/program");
}

TEST_F(Settings, UnloadWritesWhatTheNextLoadReads) {
  frontend::Settings saved;
  saved.port = 2;
  saved.currentPath = dir_.path();
  saved.PackImageMRU = {"/packs/a.tpk", QString::fromUtf8("/p\xc3\xa4"
                                                          "cks/Spiel \xc3\xbc.tpk")};
  SaveSettings(saved);
  frontend::Settings loaded = LoadSettings("/program");
  EXPECT_EQ(loaded.port, 2);
  EXPECT_EQ(loaded.currentPath, dir_.path());
  EXPECT_EQ(loaded.PackImageMRU, saved.PackImageMRU) << "texts beyond ASCII are stored whole";
  EXPECT_TRUE(loaded.mruLoaded);
  EXPECT_EQ(ReadSetting(kPortValue), "2");
}

TEST_F(Settings, GapsInTheListCloseAtLoadAndTheNextSaveNumbersFromOne) {
  SetText(kMRUKey, "1", "/p/one.tpk");
  SetText(kMRUKey, "3", "/p/three.tpk");
  QStringList list;
  EXPECT_TRUE(LoadMRU(list));
  EXPECT_EQ(list, QStringList({"/p/one.tpk", "/p/three.tpk"}));
  SaveMRU(list);
  EXPECT_EQ(MRUValues(), QStringList({"1=/p/one.tpk", "2=/p/three.tpk"}));
}

TEST_F(Settings, OnlyValuesOneToTenAreReadAndOnlyTenAreSaved) {
  SetText(kMRUKey, "11", "/p/eleven.tpk");
  QStringList list;
  EXPECT_FALSE(LoadMRU(list));
  EXPECT_TRUE(list.isEmpty());

  QStringList twelve;
  for (int i = 1; i <= 12; ++i) twelve << QString("/p/%1.tpk").arg(i);
  SaveMRU(twelve);
  QStringList stored = MRUValues();
  ASSERT_EQ(stored.size(), 10);
  EXPECT_EQ(stored.front(), "1=/p/1.tpk");
  EXPECT_EQ(stored.back(), "10=/p/10.tpk");
  SetText(kMRUKey, "11", "/p/eleven.tpk");
  QStringList loaded;
  LoadMRU(loaded);
  EXPECT_EQ(loaded, twelve.mid(0, 10));
}

TEST_F(Settings, AnEmptyListDeletesTheSubKeyAndDoesNotCreateItAgain) {
  SetText(kMRUKey, "1", "/p/one.tpk");
  SaveMRU({});
  EXPECT_FALSE(KeyExists(kMRUKey));
  EXPECT_TRUE(KeyExists(kRegistryKeyPath));
  QStringList list;
  EXPECT_FALSE(LoadMRU(list));
}

TEST_F(Settings, EmptyAndNonTextMRUValuesAreSkipped) {
  SetText(kMRUKey, "1", "");
  SetRaw(kMRUKey, "2", win::REG_DWORD, QByteArray("\x05\x00\x00\x00", 4));
  SetRaw(kMRUKey, "3", win::REG_BINARY, "/p/binary.tpk");
  SetText(kMRUKey, "4", "/p/four.tpk");
  QStringList list;
  EXPECT_TRUE(LoadMRU(list));
  EXPECT_EQ(list, QStringList({"/p/four.tpk"}));
}

TEST_F(Settings, TextIsReadWithOrWithoutItsTerminatingZero) {
  struct Case {
    const char* name;
    QByteArray stored;
    QString read;
  } cases[] = {
      {"with zero", QByteArray("C:\\Packs\0", 9), "C:\\Packs"},
      {"without zero", QByteArray("C:\\Packs"), "C:\\Packs"},
      {"empty", QByteArray(), ""},
      {"only a zero", QByteArray("\0", 1), ""},
      {"1024 bytes", QByteArray(1024, 'a'), QString(1024, 'a')},
      {"1024 bytes ending in zero", QByteArray(1023, 'a') + QByteArray("\0", 1),
       QString(1023, 'a')},
  };
  for (const Case& c : cases) {
    SetRaw(kRegistryKeyPath, "v", win::REG_SZ, c.stored);
    QString text = "before";
    EXPECT_TRUE(RegReadValue(win::HKEY_CURRENT_USER, kRegistryKeyPath, "v", text)) << c.name;
    EXPECT_EQ(text, c.read) << c.name;
  }
}

TEST_F(Settings, DataOverTheBufferCountsAsMissingAndLeavesTheTextAlone) {
  SetRaw(kRegistryKeyPath, "big", win::REG_SZ, QByteArray(1025, 'a'));
  QString text = "kept";
  EXPECT_FALSE(RegReadValue(win::HKEY_CURRENT_USER, kRegistryKeyPath, "big", text));
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(ReadSetting("big"), "");
  SetRaw(kMRUKey, "1", win::REG_SZ, QByteArray(1500, 'p'));
  QStringList list;
  EXPECT_FALSE(LoadMRU(list));
}

TEST_F(Settings, ANumberReadsAsDecimalTextAndOtherTypesLeaveTheText) {
  QString number = "4000000";
  ASSERT_TRUE(RegWriteValue(win::HKEY_CURRENT_USER, kRegistryKeyPath, kTypeNumber, "n", number));
  QString negative = "-2";
  ASSERT_TRUE(
      RegWriteValue(win::HKEY_CURRENT_USER, kRegistryKeyPath, kTypeNumber, "neg", negative));
  QString binary = "bytes";
  ASSERT_TRUE(RegWriteValue(win::HKEY_CURRENT_USER, kRegistryKeyPath, kTypeBinary, "b", binary));
  QString text;
  EXPECT_TRUE(RegReadValue(win::HKEY_CURRENT_USER, kRegistryKeyPath, "n", text));
  EXPECT_EQ(text, "4000000");
  EXPECT_TRUE(RegReadValue(win::HKEY_CURRENT_USER, kRegistryKeyPath, "neg", text));
  EXPECT_EQ(text, "4294967294") << "stored as a 32-bit integer, read as the unsigned word";
  text = "unchanged";
  EXPECT_TRUE(RegReadValue(win::HKEY_CURRENT_USER, kRegistryKeyPath, "b", text));
  EXPECT_EQ(text, "unchanged");
}

TEST_F(Settings, AFailedWriteEmptiesTheValueAndAnUnknownTypeStoresNothing) {
  QString notANumber = "abc";
  EXPECT_FALSE(
      RegWriteValue(win::HKEY_CURRENT_USER, kRegistryKeyPath, kTypeNumber, "n", notANumber));
  EXPECT_EQ(notANumber, "");
  // With an unknown type code the outcome is that of the open: a failure while the key was
  // missing (it is created all the same), a success once it exists.
  QString other = "x";
  EXPECT_FALSE(RegWriteValue(win::HKEY_CURRENT_USER, kRegistryKeyPath + "\\New", 7, "u", other));
  EXPECT_EQ(other, "");
  EXPECT_TRUE(KeyExists(kRegistryKeyPath + "\\New"));
  other = "x";
  EXPECT_TRUE(RegWriteValue(win::HKEY_CURRENT_USER, kRegistryKeyPath + "\\New", 7, "u", other));
  EXPECT_EQ(other, "x");
  QString text = "none";
  EXPECT_FALSE(RegReadValue(win::HKEY_CURRENT_USER, kRegistryKeyPath + "\\New", "u", text));
  EXPECT_EQ(text, "none");
}

TEST_F(Settings, WrittenTextCarriesNoTerminatingZero) {
  ASSERT_TRUE(WriteSetting(kLastPathValue, "/packs"));
  win::HKEY h = nullptr;
  ASSERT_EQ(win::RegOpenKeyExA(win::HKEY_CURRENT_USER, kRegistryKeyPath.toUtf8().constData(), 0,
                               win::KEY_READ, &h),
            win::ERROR_SUCCESS);
  win::DWORD size = 0;
  win::DWORD type = 0;
  ASSERT_EQ(win::RegQueryValueExA(h, "lastPath", nullptr, &type, nullptr, &size),
            win::ERROR_SUCCESS);
  win::RegCloseKey(h);
  EXPECT_EQ(type, win::REG_SZ);
  EXPECT_EQ(size, 6u);
}

// The drop-down's items; what the list does to the drop-down and the Start button is tested
// with the window's shared behaviour (tests/frontend_core/main_form_test.cpp).
TEST(MRUList, ItemsShowTheFolderOnlyWhenItIsNotTheCurrentOne) {
  EXPECT_EQ(MRUItemText("C:\\Packs\\Games.tpk", "C:\\Packs"), "Games");
  EXPECT_EQ(MRUItemText("C:\\Packs\\Games.tpk", "C:\\Other"), "Games  (C:\\Packs)");
  EXPECT_EQ(MRUItemText("C:\\Packs\\Games.tpk", "c:\\packs"), "Games  (C:\\Packs)")
      << "exact comparison";
  // Two entries name the same image without regard to case, letters beyond ASCII included.
  EXPECT_EQ(QtEntryKey("/p/Äpfel.tpk"), QtEntryKey("/P/äPFEL.TPK"));
  EXPECT_NE(QtEntryKey("/p/Apfel.tpk"), QtEntryKey("/p/Äpfel.tpk"));
}

}  // namespace
}  // namespace frontend_gui

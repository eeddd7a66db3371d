// The host-free settings core (frontend/settings.h) over the Linux store: Port, lastPath and
// the recently used list as the window's open reads and its close writes them, the shared
// list rules and the item text, in UTF-8 throughout.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "frontend/settings.h"
#include "frontend/settings_registry.h"
#include "platform/win/registry.h"

namespace {

using namespace frontend::settings;
using Strings = std::vector<std::string>;

// A key of the tests' own, so that the fixed key's rules are seen to follow the path given.
const std::string kKey = "SOFTWARE\\Tests\\Core";
const std::string kMRU = kKey + kMRUSubKey;

class SettingsCore : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "pvcore-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    store_ = dir_ + "/registry";
    win::SetRegistryStoreFile(store_);
  }
  void TearDown() override {
    win::SetRegistrySaveHook(nullptr);
    win::SetRegistryStoreFile("");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  static void SetRaw(const std::string& key, const std::string& name, win::DWORD type,
                     const std::string& bytes) {
    win::HKEY h = nullptr;
    ASSERT_EQ(win::RegCreateKeyA(win::HKEY_CURRENT_USER, key.c_str(), &h), win::ERROR_SUCCESS);
    ASSERT_EQ(win::RegSetValueExA(h, name.c_str(), 0, type,
                                  reinterpret_cast<const win::BYTE*>(bytes.data()),
                                  static_cast<win::DWORD>(bytes.size())),
              win::ERROR_SUCCESS);
    win::RegCloseKey(h);
  }
  static bool KeyExists(const std::string& key) {
    win::HKEY h = nullptr;
    if (win::RegOpenKeyExA(win::HKEY_CURRENT_USER, key.c_str(), 0, win::KEY_READ, &h) !=
        win::ERROR_SUCCESS)
      return false;
    win::RegCloseKey(h);
    return true;
  }
  // The MRU values present under the names 1 to 20, as "name=text".
  static Strings MRUValues() {
    Strings values;
    for (int i = 1; i <= 20; ++i) {
      std::string text;
      if (RegReadValue(win::HKEY_CURRENT_USER, kMRU, std::to_string(i), text))
        values.push_back(std::to_string(i) + "=" + text);
    }
    return values;
  }
  static Strings Numbered(int count) {
    Strings list;
    for (int i = 1; i <= count; ++i) list.push_back("/p/" + std::to_string(i) + ".tpk");
    return list;
  }

  std::string dir_;
  std::string store_;
};

TEST_F(SettingsCore, PortIsCOM2OnlyForATwoStoredAsTextOrNumber) {
  struct Case {
    const char* what;
    std::optional<win::DWORD> type;  // nullopt: no value
    std::string bytes;
    int port;
  } cases[] = {
      {"text 2", win::REG_SZ, "2", 2},
      {"text 2 with its zero", win::REG_SZ, std::string("2\0", 2), 2},
      {"text 1", win::REG_SZ, "1", 1},
      {"text with a space", win::REG_SZ, " 2", 1},
      {"text 02", win::REG_SZ, "02", 1},
      {"garbage text", win::REG_SZ, "COM2", 1},
      {"number 2", win::REG_DWORD, std::string("\x02\x00\x00\x00", 4), 2},
      {"number 1", win::REG_DWORD, std::string("\x01\x00\x00\x00", 4), 1},
      {"number 258", win::REG_DWORD, std::string("\x02\x01\x00\x00", 4), 1},
      {"binary 2", win::REG_BINARY, "2", 1},
      {"none", std::nullopt, "", 1},
  };
  for (const Case& c : cases) {
    DeleteRegistryKey(kKey);
    if (c.type) SetRaw(kKey, kPortValue, *c.type, c.bytes);
    EXPECT_EQ(LoadSettings("/program", kKey).port, c.port) << c.what;
  }
}

TEST_F(SettingsCore, LastPathIsUsedOnlyWhenItsFolderExists) {
  const std::string umlaut = dir_ + "/J\xc3\xbcrgen's packs";
  std::filesystem::create_directory(
      std::filesystem::path(std::u8string(umlaut.begin(), umlaut.end())));
  std::ofstream(dir_ + "/a file") << "x";
  struct Case {
    std::optional<std::string> stored;
    std::string used;
  } cases[] = {
      {dir_, dir_},
      {umlaut, umlaut},
      {dir_ + "/gone", "/program"},
      {dir_ + "/a file", "/program"},
      {"", "/program"},
      {std::nullopt, "/program"},
  };
  for (const Case& c : cases) {
    DeleteRegistryKey(kKey);
    if (c.stored) {
      ASSERT_TRUE(WriteSetting(kKey, kLastPathValue, *c.stored));
    }
    EXPECT_EQ(LoadSettings("/program", kKey).currentPath, c.used) << c.stored.value_or("(none)");
  }
}

TEST_F(SettingsCore, CloseWritesWhatTheNextOpenReadsBeyondASCIIToo) {
  Settings saved;
  saved.port = 2;
  saved.currentPath = dir_;
  saved.PackImageMRU = {
      "/p\xc3\xa4"
      "cks/Spiel \xc3\xbc.tpk",
      "C:\\\xe6\x97\xa5\xe6\x9c\xac\\b.tpk", "/p/a.tpk"};
  SaveSettings(saved, kKey);
  const Settings loaded = LoadSettings("/program", kKey);
  EXPECT_EQ(loaded.port, 2);
  EXPECT_EQ(loaded.currentPath, dir_);
  EXPECT_EQ(loaded.PackImageMRU, saved.PackImageMRU);
  EXPECT_TRUE(loaded.mruLoaded);
  EXPECT_EQ(loaded.storeProblem, "");
  EXPECT_EQ(ReadSetting(kKey, kPortValue), "2");
  EXPECT_FALSE(KeyExists(std::string(kRegistryKeyPath))) << "only the key given is written";

  saved.port = 1;
  SaveSettings(saved, kKey);
  EXPECT_EQ(ReadSetting(kKey, kPortValue), "1");
}

TEST_F(SettingsCore, TheChosenDosBoxIsKeptAndNoneChosenWritesNothing) {
  Settings saved;
  saved.currentPath = dir_;
  SaveSettings(saved, kKey);
  EXPECT_EQ(LoadSettings("/program", kKey).dosBoxPath, "");
  EXPECT_EQ(ReadSetting(kKey, kDosBoxValue), "");
  saved.dosBoxPath = "C:\\Program Files (x86)\\DOSBox-0.74-3\\DOSBox.exe";
  SaveSettings(saved, kKey);
  EXPECT_EQ(LoadSettings("/program", kKey).dosBoxPath, saved.dosBoxPath);
  saved.dosBoxPath.clear();  // a window that never chose one keeps the earlier choice
  SaveSettings(saved, kKey);
  EXPECT_EQ(LoadSettings("/program", kKey).dosBoxPath,
            "C:\\Program Files (x86)\\DOSBox-0.74-3\\DOSBox.exe");
}

TEST_F(SettingsCore, CloseWritesTheListThenThePortThenTheFolder) {
  // What the store holds after each of its saves: the list's first value, Port, lastPath.
  std::vector<std::string> seen;
  win::SetRegistrySaveHook([&](const char* step) {
    if (std::string(step) != "renamed") return;
    std::ifstream in(store_);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string state;
    if (text.find("MRU\t1\t") != std::string::npos) state += "list ";
    if (text.find("\tPort\t") != std::string::npos) state += "port ";
    if (text.find("\tlastPath\t") != std::string::npos) state += "folder";
    if (!state.empty() && (seen.empty() || seen.back() != state)) seen.push_back(state);
  });
  Settings saved;
  saved.currentPath = "/packs";
  saved.PackImageMRU = {"/p/a.tpk", "/p/b.tpk"};
  SaveSettings(saved, kKey);
  EXPECT_EQ(seen, Strings({"list ", "list port ", "list port folder"}));
}

TEST_F(SettingsCore, TheListKeepsItsOrderClosesGapsAndSavesTenAtMost) {
  SetRaw(kMRU, "3", win::REG_SZ, "/p/three.tpk");
  SetRaw(kMRU, "1", win::REG_SZ, "/p/one.tpk");
  SetRaw(kMRU, "2", win::REG_SZ, "");
  SetRaw(kMRU, "4", win::REG_DWORD, std::string("\x05\x00\x00\x00", 4));
  SetRaw(kMRU, "5", win::REG_BINARY, "/p/binary.tpk");
  SetRaw(kMRU, "11", win::REG_SZ, "/p/eleven.tpk");
  Strings list = {"/kept.tpk"};
  EXPECT_TRUE(LoadMRU(kKey, list));
  EXPECT_EQ(list, Strings({"/kept.tpk", "/p/one.tpk", "/p/three.tpk"})) << "appended in order";
  SaveMRU(kKey, list);
  EXPECT_EQ(MRUValues(), Strings({"1=/kept.tpk", "2=/p/one.tpk", "3=/p/three.tpk"}));

  SaveMRU(kKey, Numbered(12));
  const Strings stored = MRUValues();
  ASSERT_EQ(stored.size(), 10u);
  EXPECT_EQ(stored.front(), "1=/p/1.tpk");
  EXPECT_EQ(stored.back(), "10=/p/10.tpk");
  Strings loaded;
  LoadMRU(kKey, loaded);
  const Strings twelve = Numbered(12);
  EXPECT_EQ(loaded, Strings(twelve.begin(), twelve.begin() + 10));
}

TEST_F(SettingsCore, AnEmptyListRemovesTheSubKey) {
  SetRaw(kMRU, "1", win::REG_SZ, "/p/one.tpk");
  Settings saved;
  saved.currentPath = "/packs";
  SaveSettings(saved, kKey);
  EXPECT_FALSE(KeyExists(kMRU));
  EXPECT_TRUE(KeyExists(kKey));
  const Settings loaded = LoadSettings("/program", kKey);
  EXPECT_TRUE(loaded.PackImageMRU.empty());
  EXPECT_FALSE(loaded.mruLoaded);
}

TEST_F(SettingsCore, BytesThatAreNotUTF8ComeBackAsStored) {
  const std::string latin1 = "/p/J\xfcrgen.tpk";
  SetRaw(kMRU, "1", win::REG_SZ, latin1);
  Strings list;
  ASSERT_TRUE(LoadMRU(kKey, list));
  EXPECT_EQ(list, Strings({latin1}));
}

TEST_F(SettingsCore, ValuesOverTheLimitCountAsMissing) {
  SetRaw(kKey, "big", win::REG_SZ, std::string(kValueLimit + 1, 'a'));
  SetRaw(kKey, "full", win::REG_SZ, std::string(kValueLimit, 'a'));
  std::string text = "kept";
  EXPECT_FALSE(RegReadValue(win::HKEY_CURRENT_USER, kKey, "big", text));
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(ReadSetting(kKey, "full"), std::string(kValueLimit, 'a'));
  SetRaw(kMRU, "1", win::REG_SZ, std::string(1500, 'p'));
  Strings list;
  EXPECT_FALSE(LoadMRU(kKey, list));
}

TEST_F(SettingsCore, NumbersAreStoredAsTheRunTimeConvertsThem) {
  struct Case {
    const char* text;
    const char* read;  // null: the write fails and empties the value
  } cases[] = {
      {"12", "12"},
      {" 7\t", "7"},
      {"+3", "3"},
      {"2.5", "2"},
      {"3.5", "4"},
      {"1e3", "1000"},
      {".5", "0"},
      {"-2", "4294967294"},
      {"2147483647", "2147483647"},
      {"2147483648", nullptr},
      {"-2147483648", "2147483648"},
      {"abc", nullptr},
      {"", nullptr},
      {"0x10", nullptr},
      {"1,5", nullptr},
      {"nan", nullptr},
      {"inf", nullptr},
      {"2 2", nullptr},
      {"+-3", nullptr},
  };
  for (const Case& c : cases) {
    std::string value = c.text;
    const bool written = RegWriteValue(win::HKEY_CURRENT_USER, kKey, kTypeNumber, "n", value);
    EXPECT_EQ(written, c.read != nullptr) << c.text;
    if (!written) {
      EXPECT_EQ(value, "") << c.text;
      continue;
    }
    EXPECT_EQ(value, c.text) << "kept on success";
    std::string text;
    EXPECT_TRUE(RegReadValue(win::HKEY_CURRENT_USER, kKey, "n", text));
    EXPECT_EQ(text, c.read) << c.text;
  }
}

TEST_F(SettingsCore, PuttingFirstDropsTheEntriesEqualWithoutRegardToCase) {
  struct Case {
    const char* what;
    Strings list;
    std::string path;
    EntryKey key;
    Strings after;
  } cases[] = {
      {"new", {"/p/a.tpk"}, "/p/b.tpk", UpperAscii, {"/p/b.tpk", "/p/a.tpk"}},
      {"empty list", {}, "/p/a.tpk", UpperAscii, {"/p/a.tpk"}},
      {"moves up", {"/p/a.tpk", "/p/b.tpk"}, "/p/b.tpk", UpperAscii, {"/p/b.tpk", "/p/a.tpk"}},
      {"every case form, next ones too",
       {"/p/a.tpk", "/P/GAMES.TPK", "/p/games.tpk", "/p/b.tpk"},
       "/p/Games.tpk",
       UpperAscii,
       {"/p/Games.tpk", "/p/a.tpk", "/p/b.tpk"}},
      {"ASCII rule leaves other letters",
       {"/p/\xc3\xa4.tpk"},
       "/p/\xc3\x84.tpk",
       UpperAscii,
       {"/p/\xc3\x84.tpk", "/p/\xc3\xa4.tpk"}},
      {"the host's rule",
       {"/p/\xc3\xa4.tpk", "/p/b.tpk"},
       "/p/\xc3\x84.tpk",
       [](const std::string& s) { return s == "/p/\xc3\xa4.tpk" ? "/p/\xc3\x84.tpk" : s; },
       {"/p/\xc3\x84.tpk", "/p/b.tpk"}},
      {"not cut", Numbered(10), "/p/new.tpk", UpperAscii,
       [] {
         Strings l = Numbered(10);
         l.insert(l.begin(), "/p/new.tpk");
         return l;
       }()},
  };
  for (Case& c : cases) {
    PutFirst(c.list, c.path, c.key);
    EXPECT_EQ(c.list, c.after) << c.what;
  }
}

TEST_F(SettingsCore, RemovingTakesTheNumberedEntryOnly) {
  struct Case {
    int number;
    Strings after;
  } cases[] = {{1, {"b", "c"}},      {2, {"a", "c"}},      {3, {"a", "b"}},
               {0, {"a", "b", "c"}}, {4, {"a", "b", "c"}}, {-1, {"a", "b", "c"}}};
  for (const Case& c : cases) {
    Strings list = {"a", "b", "c"};
    RemoveEntry(list, c.number);
    EXPECT_EQ(list, c.after) << c.number;
  }
}

TEST_F(SettingsCore, ItemTextShowsTheFolderOnlyWhenItIsNotTheCurrentOne) {
  struct Case {
    std::string entry;
    std::string currentPath;
    std::string text;
  } cases[] = {
      {"C:\\Packs\\Games.tpk", "C:\\Packs", "Games"},
      {"C:\\Packs\\Games.tpk", "C:\\Other", "Games  (C:\\Packs)"},
      {"C:\\Packs\\Games.tpk", "c:\\packs", "Games  (C:\\Packs)"},  // exact comparison
      {"C:\\Games.tpk", "C:\\", "Games"},
      {"C:Games.tpk", "C:", "Games"},
      {"/Games.tpk", "/", "Games"},
      {"Games.tpk", "", "Games"},
      {"/p/my.first.pack.tpk", "/p", "my.first.pack"},
      {"/p/noextension", "/p", "noextension"},
      {"/p/folder/", "/p", "folder"},
      {"/old/My first pack.tpk", "/packs", "My first pack  (/old)"},
      {"/p\xc3\xa4/J\xc3\xbcrgen.tpk", "/p", "J\xc3\xbcrgen  (/p\xc3\xa4)"},
  };
  for (const Case& c : cases) EXPECT_EQ(MRUItemText(c.entry, c.currentPath), c.text) << c.entry;
}

}  // namespace

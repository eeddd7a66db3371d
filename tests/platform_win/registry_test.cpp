// The registry functions: Win32 results and out arguments, the store file, and what a crash in
// the middle of a save leaves behind.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <sys/stat.h>
#include <functional>
#include <QFileInfo>
#include <QDir>
#include <QTemporaryDir>

#include "platform/win/registry.h"
#include "tests/platform_win/private_world.h"

namespace platform_win_test {
namespace {

using namespace win;

// Each test gets a fresh store file of its own.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    store_ = (dir_.path() + "/packvault/registry").toStdString();
    SetRegistryStoreFile(store_);
  }
  void TearDown() override { SetRegistrySaveHook({}); }

  HKEY Create(const char* path) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, path, &key), ERROR_SUCCESS) << path;
    return key;
  }
  void SetText(const char* path, const char* name, const std::string& text, bool withZero) {
    HKEY key = Create(path);
    DWORD count = static_cast<DWORD>(text.size() + (withZero ? 1 : 0));
    EXPECT_EQ(
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), count),
        ERROR_SUCCESS);
    RegCloseKey(key);
  }
  std::string StoreText() const { return ReadBytes(QString::fromStdString(store_)).toStdString(); }

  QTemporaryDir dir_;
  std::string store_;
};

TEST_F(Registry, OpeningAMissingKeyFailsAndLeavesTheHandleAlone) {
  HKEY key = reinterpret_cast<HKEY>(std::uintptr_t{1234});
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Nobody", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, reinterpret_cast<HKEY>(std::uintptr_t{1234}));
}

TEST_F(Registry, CreateMakesEveryMissingKeyOnTheWay) {
  RegCloseKey(Create("SOFTWARE\\Vaultware\\Packvault\\MRU"));
  for (const char* path : {"SOFTWARE", "SOFTWARE\\Vaultware", "SOFTWARE\\Vaultware\\Packvault",
                           "software\\VAULTWARE\\packvault\\mru"}) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key), ERROR_SUCCESS) << path;
    RegCloseKey(key);
  }
}

TEST_F(Registry, QueryGivesTheStoredBytesTheirCountAndType) {
  SetText("K", "with", "abc", true);
  SetText("K", "without", "abc", false);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "K", 0, 0x2003F, &key), ERROR_SUCCESS);
  struct Case {
    const char* name;
    DWORD count;
  } cases[] = {{"with", 4}, {"WITHOUT", 3}};
  for (const Case& c : cases) {
    BYTE buffer[16];
    std::memset(buffer, 0x55, sizeof buffer);
    DWORD size = sizeof buffer;
    DWORD type = 0;
    ASSERT_EQ(RegQueryValueExA(key, c.name, nullptr, &type, buffer, &size), ERROR_SUCCESS)
        << c.name;
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, c.count) << c.name;
    EXPECT_EQ(std::memcmp(buffer, "abc", 3), 0);
    EXPECT_EQ(buffer[c.count], 0x55) << "nothing written past the data";
  }
  RegCloseKey(key);
}

TEST_F(Registry, DataLargerThanTheBufferGivesMoreDataAndTheSizeNeeded) {
  std::string big(1025, 'x');
  SetText("K", "big", big, false);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "K", 0, KEY_READ, &key), ERROR_SUCCESS);
  BYTE buffer[1024] = {};
  DWORD size = sizeof buffer;
  EXPECT_EQ(RegQueryValueExA(key, "big", nullptr, nullptr, buffer, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 1025u);
  EXPECT_EQ(buffer[0], 0) << "buffer untouched";
  DWORD needed = 0;
  EXPECT_EQ(RegQueryValueExA(key, "big", nullptr, nullptr, nullptr, &needed), ERROR_SUCCESS);
  EXPECT_EQ(needed, 1025u);
  RegCloseKey(key);
}

TEST_F(Registry, AccessRightsOfTheOpenDecide) {
  SetText("K", "v", "1", false);
  HKEY readOnly = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "K", 0, KEY_QUERY_VALUE, &readOnly), ERROR_SUCCESS);
  BYTE b = 'x';
  EXPECT_EQ(RegSetValueExA(readOnly, "v", 0, REG_SZ, &b, 1), ERROR_ACCESS_DENIED);
  RegCloseKey(readOnly);
  HKEY writeOnly = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "K", 0, KEY_SET_VALUE, &writeOnly), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(writeOnly, "v", nullptr, nullptr, nullptr, &size),
            ERROR_ACCESS_DENIED);
  RegCloseKey(writeOnly);
}

TEST_F(Registry, DeleteRefusesAKeyWithSubKeysAndInvalidatesOpenHandles) {
  RegCloseKey(Create("A\\B\\C"));
  RegCloseKey(Create("A\\B C"));  // sorts between A\B and A\B\C
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "A\\B"), ERROR_ACCESS_DENIED);
  HKEY c = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "A\\B\\C", 0, KEY_ALL_ACCESS, &c), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "a\\b\\c"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "A\\B\\C"), ERROR_FILE_NOT_FOUND);
  BYTE b = 'x';
  EXPECT_EQ(RegSetValueExA(c, "v", 0, REG_SZ, &b, 1), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(c), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(c), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "A\\B"), ERROR_SUCCESS);
}

TEST_F(Registry, ValuesSurviveAReloadOfTheStoreWithAnyBytes) {
  std::string odd("tab\there\nnew%line\r\0end", 22);
  HKEY key = Create("Odd\tKey");
  ASSERT_EQ(
      RegSetValueExA(key, "name\nwith", 0, REG_BINARY, reinterpret_cast<const BYTE*>(odd.data()),
                     static_cast<DWORD>(odd.size())),
      ERROR_SUCCESS);
  RegCloseKey(key);
  SetRegistryStoreFile(store_);  // as a new process would see it
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "odd\tkey", 0, KEY_READ, &key), ERROR_SUCCESS);
  BYTE buffer[64];
  DWORD size = sizeof buffer;
  DWORD type = 0;
  ASSERT_EQ(RegQueryValueExA(key, "NAME\nWITH", nullptr, &type, buffer, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size), odd);
  RegCloseKey(key);
}

TEST_F(Registry, AnUnreadableStoreIsKeptAsideReportedOnceAndTakenAsEmpty) {
  QDir().mkpath(dir_.path() + "/packvault");
  WriteBytes(QString::fromStdString(store_), "something else entirely\n");
  testing::internal::CaptureStderr();
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "K", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  SetText("K", "v", "new", false);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "K", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("cannot read the settings store"), std::string::npos) << err;
  EXPECT_EQ(err.find("cannot read", err.find("cannot read") + 1), std::string::npos)
      << "reported once";
  QStringList aside = QDir(dir_.path() + "/packvault").entryList({"registry.unreadable-*"});
  ASSERT_EQ(aside.size(), 1);
  EXPECT_EQ(ReadBytes(dir_.path() + "/packvault/" + aside[0]), "something else entirely\n");
}

// A store path that is not a regular file, or one far larger than any real store, is never
// read as one: no wait on a FIFO, no endless read of a device. It is set aside like a damaged
// store, and the message says what was found.
TEST_F(Registry, AStoreThatIsNotAFileOrFarTooLargeIsSetAsideSayingWhy) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    const char* reason;
  } cases[] = {
      {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "not a regular file"},
      {"link to /dev/zero",
       [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); },
       "not a regular file"},
      {"folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); },
       "not a regular file"},
      {"two megabytes of lines",
       [](const std::string& p) {
         std::string lines;
         while (lines.size() < 2 * 1024 * 1024) lines += "K\tv\tREG_SZ\tvalue\n";
         test_common::WriteBytes(QString::fromStdString(p), QByteArray::fromStdString(lines));
       },
       "too large for a settings file"},
  };
  QDir().mkpath(dir_.path() + "/packvault");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetRegistryStoreFile(store_);  // a new process as far as the store is concerned
    QDir(dir_.path() + "/packvault").removeRecursively();
    QDir().mkpath(dir_.path() + "/packvault");
    c.make(store_);
    testing::internal::CaptureStderr();
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "K", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    testing::internal::GetCapturedStderr();
    const std::string problem = TakeRegistryProblem();
    EXPECT_NE(problem.find(std::string("(") + c.reason + ")"), std::string::npos) << problem;
    EXPECT_EQ(QDir(dir_.path() + "/packvault")
                  .entryList({"registry.unreadable-*"}, QDir::AllEntries | QDir::System)
                  .size(),
              1);
    SetText("K", "v", "new", false);  // and the settings are saved as a file again
    EXPECT_TRUE(QFileInfo(QString::fromStdString(store_)).isFile());
  }
}

// Damaged stores found one after the other (within one second, as a quick restart does) are
// each kept under a name of their own; the user's report is given once, naming the copy.
TEST_F(Registry, DamagedStoresInOneSecondAreKeptSideBySideAndReportedOnce) {
  QDir().mkpath(dir_.path() + "/packvault");
  const QStringList contents = {"first damage\n", "second damage\n", "third damage\n"};
  testing::internal::CaptureStderr();
  std::string problem;
  for (int round = 0; round < contents.size(); ++round) {
    // Each round a process of its own as far as the store is concerned.
    SetRegistryStoreFile(store_);
    WriteBytes(QString::fromStdString(store_), contents[round].toUtf8());
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "K", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    problem = TakeRegistryProblem();
    EXPECT_NE(problem.find("Packvault cannot read its settings store"), std::string::npos)
        << problem;
    EXPECT_EQ(TakeRegistryProblem(), "") << "given once";
  }
  testing::internal::GetCapturedStderr();
  QStringList aside = QDir(dir_.path() + "/packvault")
                          .entryList({"registry.unreadable-*"}, QDir::Files, QDir::Name);
  ASSERT_EQ(aside.size(), contents.size());
  QStringList kept;
  for (const QString& name : aside)
    kept << QString::fromUtf8(ReadBytes(dir_.path() + "/packvault/" + name));
  kept.sort();
  QStringList expected = contents;
  expected.sort();
  EXPECT_EQ(kept, expected) << "no copy overwrote another";
  // The last report names the copy it made.
  bool named = false;
  for (const QString& name : aside)
    named = named || problem.find(name.toStdString()) != std::string::npos;
  EXPECT_TRUE(named) << problem;
}

TEST_F(Registry, AReadableStoreGivesNoProblem) {
  SetText("K", "v", "value", false);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "K", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(TakeRegistryProblem(), "");
}

TEST_F(Registry, AStoreCutShortIsUnreadableNotHalfRead) {
  SetText("K", "v", "value", false);
  std::string whole = StoreText();
  WriteBytes(QString::fromStdString(store_),
             QByteArray::fromStdString(whole.substr(0, whole.size() - 4)));
  testing::internal::CaptureStderr();
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "K", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  testing::internal::GetCapturedStderr();
}

// A child process saves a new value and dies at one step of the save; the store then holds
// the old or the new tree, whole.
TEST_F(Registry, ACrashDuringASaveLeavesTheOldOrTheNewStoreNeverATornOne) {
  SetText("K", "v", "old", false);
  const std::string before = StoreText();
  for (const char* step : {"partial", "flushed", "renamed"}) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::string stopAt = step;
      SetRegistrySaveHook([stopAt](const char* now) {
        if (stopAt == now) ::_exit(0);
      });
      std::string data(4000, 'n');  // large enough that half a file is clearly torn
      HKEY key = nullptr;
      RegCreateKeyA(HKEY_CURRENT_USER, "K", &key);
      RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>(data.data()),
                     static_cast<DWORD>(data.size()));
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << step;
    SetRegistryStoreFile(store_);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "K", 0, KEY_READ, &key), ERROR_SUCCESS) << step;
    DWORD size = 0;
    ASSERT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS) << step;
    RegCloseKey(key);
    if (std::string(step) == "renamed") {
      EXPECT_EQ(size, 4000u) << step;
    } else {
      EXPECT_EQ(size, 3u) << step;
      EXPECT_EQ(StoreText(), before) << step;
    }
    SetText("K", "v", "old", false);
  }
  EXPECT_TRUE(QDir(dir_.path() + "/packvault").entryList({"registry.tmp-*"}).isEmpty())
      << "temporary files of dead savers are cleared by the next save";
}

}  // namespace
}  // namespace platform_win_test

// The front end's registry functions on Windows: the real registry of the current user, texts
// in UTF-8 above and UTF-16 below, sizes in UTF-8 bytes, and the Win32 answers for what is
// missing, too small or deleted. Each test works under a key of its own and removes it.
#include "platform/win/registry.h"

#include <gtest/gtest.h>

namespace {
// Taken before <windows.h> makes the name a macro of its own.
const win::HKEY kCurrentUser = win::HKEY_CURRENT_USER;
}  // namespace

// After our header, whose constants share the macros' names.
#include <windows.h>

#include <string>
#include <vector>

namespace {

using win::BYTE;

class RegistryWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = "Software\\PackvaultTests\\" + std::to_string(GetCurrentProcessId()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(win::RegCreateKeyA(kCurrentUser, base_.c_str(), &key_), ERROR_SUCCESS);
  }
  void TearDown() override {
    win::RegCloseKey(key_);
    const std::wstring base(base_.begin(), base_.end());
    RegDeleteTreeW(HKEY_CURRENT_USER, base.c_str());
  }
  LONG Set(const char* name, win::DWORD type, const std::string& bytes) {
    return win::RegSetValueExA(key_, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                               win::DWORD(bytes.size()));
  }
  // The value's bytes through the layer, or the error.
  LONG Get(const char* name, std::string& bytes, win::DWORD* type = nullptr) {
    win::DWORD size = 0;
    LONG r = win::RegQueryValueExA(key_, name, nullptr, type, nullptr, &size);
    if (r != ERROR_SUCCESS) return r;
    std::vector<BYTE> data(size);
    r = win::RegQueryValueExA(key_, name, nullptr, type, data.data(), &size);
    bytes.assign(data.begin(), data.begin() + size);
    return r;
  }

  std::string base_;
  win::HKEY key_ = nullptr;
};

TEST_F(RegistryWin32, TextsComeBackByteForByteAndAreStoredAsTheirLetters) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"ascii", std::string("COM1\0", 5)},
      {"umlaut", std::string("C:\\Users\\J\xC3\xBCrgen\\Mein Pack.tpk\0", 32)},
      {"greek", std::string("\xCE\xA9mega\0", 7)},
      {"empty", std::string("", 1)},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Set(c.name, REG_SZ, c.bytes), ERROR_SUCCESS) << c.name;
    std::string back;
    win::DWORD type = 0;
    ASSERT_EQ(Get(c.name, back, &type), ERROR_SUCCESS) << c.name;
    EXPECT_EQ(back, c.bytes) << c.name;
    EXPECT_EQ(type, win::DWORD(REG_SZ)) << c.name;
  }
  // A text given without its terminating zero keeps its letters; whether the host adds the
  // zero is the host's (Wine does, Windows stores what it is given).
  ASSERT_EQ(Set("no zero", REG_SZ, "ohne Null"), ERROR_SUCCESS);
  std::string back;
  ASSERT_EQ(Get("no zero", back), ERROR_SUCCESS);
  EXPECT_TRUE(back == "ohne Null" || back == std::string("ohne Null\0", 10)) << back;

  // What another Windows program (or regedit) reads: the letters, not the UTF-8 bytes.
  wchar_t text[64] = {};
  DWORD size = sizeof text;
  const std::wstring base(base_.begin(), base_.end());
  ASSERT_EQ(
      RegGetValueW(HKEY_CURRENT_USER, base.c_str(), L"umlaut", RRF_RT_REG_SZ, nullptr, text, &size),
      ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(text), L"C:\\Users\\J\u00FCrgen\\Mein Pack.tpk");
}

TEST_F(RegistryWin32, ABufferTooSmallGetsTheSizeInUtf8BytesAndIsLeftAsItWas) {
  const std::string stored("J\xC3\xBCrgen\0", 8);  // 7 letters, 8 bytes
  ASSERT_EQ(Set("name", REG_SZ, stored), ERROR_SUCCESS);
  BYTE data[4] = {'x', 'x', 'x', 'x'};
  win::DWORD size = sizeof data;
  EXPECT_EQ(win::RegQueryValueExA(key_, "name", nullptr, nullptr, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 4), "xxxx");
}

TEST_F(RegistryWin32, NumbersAndBytesComeBackAsStored) {
  const win::DWORD number = 0x01020304;
  ASSERT_EQ(win::RegSetValueExA(key_, "port", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                                sizeof number),
            ERROR_SUCCESS);
  const std::string blob("\x00\xFF\xC3\x28\x01", 5);  // not UTF-8: bytes stay bytes
  ASSERT_EQ(Set("blob", REG_BINARY, blob), ERROR_SUCCESS);
  std::string back;
  win::DWORD type = 0;
  ASSERT_EQ(Get("port", back, &type), ERROR_SUCCESS);
  EXPECT_EQ(type, win::DWORD(REG_DWORD));
  EXPECT_EQ(back, std::string(reinterpret_cast<const char*>(&number), sizeof number));
  ASSERT_EQ(Get("blob", back, &type), ERROR_SUCCESS);
  EXPECT_EQ(type, win::DWORD(REG_BINARY));
  EXPECT_EQ(back, blob);
}

TEST_F(RegistryWin32, WhatIsMissingOrDeletedGivesTheWin32Answer) {
  std::string back;
  EXPECT_EQ(Get("no such value", back), ERROR_FILE_NOT_FOUND);
  win::HKEY missing = nullptr;
  EXPECT_EQ(win::RegOpenKeyExA(key_, "no such key", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);

  win::HKEY child = nullptr;
  ASSERT_EQ(win::RegCreateKeyA(key_, "child\\grandchild", &child), ERROR_SUCCESS);
  win::RegCloseKey(child);
  EXPECT_EQ(win::RegDeleteKeyA(key_, "child"), ERROR_ACCESS_DENIED) << "it still has a sub-key";

  win::HKEY open = nullptr;
  ASSERT_EQ(win::RegOpenKeyExA(key_, "child\\grandchild", 0, KEY_ALL_ACCESS, &open), ERROR_SUCCESS);
  EXPECT_EQ(win::RegDeleteKeyA(key_, "child\\grandchild"), ERROR_SUCCESS);
  EXPECT_EQ(win::RegDeleteKeyA(key_, "child"), ERROR_SUCCESS);
  EXPECT_EQ(win::RegSetValueExA(open, "late", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2),
            ERROR_KEY_DELETED);
  win::RegCloseKey(open);
}

TEST_F(RegistryWin32, TheKeyItselfOpensWithAnEmptyOrNullSubKeyAndTheHiveNeedsNoClosing) {
  ASSERT_EQ(Set("here", REG_SZ, std::string("yes", 4)), ERROR_SUCCESS);
  for (const char* sub : {static_cast<const char*>(nullptr), ""}) {
    win::HKEY again = nullptr;
    ASSERT_EQ(win::RegOpenKeyExA(key_, sub, 0, KEY_READ, &again), ERROR_SUCCESS);
    win::DWORD size = 0;
    EXPECT_EQ(win::RegQueryValueExA(again, "here", nullptr, nullptr, nullptr, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(win::RegCloseKey(again), ERROR_SUCCESS);
  }
  EXPECT_EQ(win::RegCloseKey(kCurrentUser), ERROR_SUCCESS);
  win::HKEY software = nullptr;
  EXPECT_EQ(win::RegOpenKeyExA(kCurrentUser, "Software", 0, KEY_READ, &software), ERROR_SUCCESS);
  win::RegCloseKey(software);
}

}  // namespace

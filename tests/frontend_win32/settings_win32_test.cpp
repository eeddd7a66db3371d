// The settings of packvault.exe in the real registry: the window shows what is stored under
// HKEY_CURRENT_USER\SOFTWARE\Vaultware\Packvault as it opens, writes the port, the folder and
// the list as it closes, and the next window shows them again. The values are set and read
// here with the registry's own wide functions, not through the front end's layer.
//
// The window uses the fixed key: what a user of this Wine prefix has there is kept aside
// before each test and put back after it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "frontend/settings.h"
#include "platform/win/utf16_win32.h"
#include "tests/frontend_win32/form_fixture.h"
#include "tests/frontend_win32/settings_key.h"

namespace frontend_win32_test {
namespace {

using Texts = std::vector<std::wstring>;

void SetNumber(const std::wstring& key, const wchar_t* name, DWORD number) {
  ASSERT_EQ(
      RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name, REG_DWORD, &number, sizeof number),
      ERROR_SUCCESS);
}

bool KeyExists(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder = path;
  return folder.substr(0, folder.find_last_of(L'\\'));
}

bool Checked(HWND option) { return SendMessageW(option, BM_GETCHECK, 0, 0) == BST_CHECKED; }

// The window as packvault.exe opens it, kept by the test when it closes.
std::unique_ptr<frontend::Win32Form> Open() {
  std::unique_ptr<frontend::Win32Form> window = frontend::OpenMainWindow(96);
  if (window->Handle() != nullptr) window->QuitOnClose(false);
  return window;
}

void Close(frontend::Win32Form& window) {
  SendMessageW(window.Handle(), WM_CLOSE, 0, 0);
  EXPECT_EQ(window.Handle(), nullptr) << "the window went";
}

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(settings_.Keep());
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // A folder beyond ASCII and the ANSI code page: the stored folder must be found as UTF-8.
    folder_ = std::wstring(temp) + L"pv-settings-" + std::to_wstring(GetCurrentProcessId()) +
              L"-J\u00fcrgen \u65e5\u672c";
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr) ||
                GetLastError() == ERROR_ALREADY_EXISTS);
  }
  void TearDown() override {
    settings_.PutBack();
    RemoveDirectoryW(folder_.c_str());
  }

  SettingsAside settings_;
  std::wstring folder_;
};

TEST_F(Settings, ClosingTheWindowSavesWhatTheNextWindowShows) {
  const std::wstring games = folder_ + L"\\Games.tpk";
  const std::wstring older = L"C:\\\u00c4ltere\\\u65e5\u672c.tpk";
  SetText(kKey, L"Port", L"1");
  SetText(kKey, L"lastPath", folder_);
  SetText(kMRUKey, L"1", games);
  SetText(kMRUKey, L"2", older);
  const Texts items = {L"Games", L"\u65e5\u672c  (C:\\\u00c4ltere)"};
  {
    const auto window = Open();
    ASSERT_NE(window->Handle(), nullptr);
    EXPECT_TRUE(Checked(window->Control("obPort1")));
    EXPECT_FALSE(Checked(window->Control("obPort2")));
    HWND combo = window->Control("cbImageMRU");
    EXPECT_TRUE(StyleOf(combo) & WS_VISIBLE);
    EXPECT_TRUE(IsWindowEnabled(combo));
    EXPECT_EQ(Items(combo), items) << "the stored folder is the current one";
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR) << "nothing chosen yet";
    window->SelectTab(frontend::kSetupTab);
    window->Click(window->Control("obPort2"));
    ASSERT_TRUE(Checked(window->Control("obPort2")));
    EXPECT_EQ(Text(kKey, L"Port"), L"1") << "nothing written before the close";
    Close(*window);
  }
  EXPECT_EQ(Text(kKey, L"Port"), L"2");
  EXPECT_EQ(Text(kKey, L"lastPath"), folder_);
  EXPECT_EQ(Text(kMRUKey, L"1"), games);
  EXPECT_EQ(Text(kMRUKey, L"2"), older);
  EXPECT_EQ(Text(kMRUKey, L"3"), std::nullopt);

  const auto again = Open();
  ASSERT_NE(again->Handle(), nullptr);
  EXPECT_FALSE(Checked(again->Control("obPort1")));
  EXPECT_TRUE(Checked(again->Control("obPort2")));
  EXPECT_EQ(Items(again->Control("cbImageMRU")), items);
}

TEST_F(Settings, WithoutAListTheDropDownStaysHiddenAndNoListIsWritten) {
  SetText(kMRUKey, L"1", L"");  // an empty entry is no entry
  SetText(kKey, L"lastPath", folder_ + L"\\gone");
  const auto window = Open();
  ASSERT_NE(window->Handle(), nullptr);
  EXPECT_TRUE(Checked(window->Control("obPort1")));
  HWND combo = window->Control("cbImageMRU");
  EXPECT_FALSE(StyleOf(combo) & WS_VISIBLE);
  Close(*window);
  EXPECT_EQ(Text(kKey, L"Port"), L"1");
  EXPECT_EQ(Text(kKey, L"lastPath"), ProgramFolder()) << "a missing folder is not kept";
  EXPECT_FALSE(KeyExists(kMRUKey));
}

TEST_F(Settings, OnlyATwoStoredAsTextOrNumberOpensOnCOM2) {
  struct Case {
    const char* what;
    void (*store)();
    bool com2;
  } cases[] = {
      {"text 2", [] { SetText(kKey, L"Port", L"2"); }, true},
      {"number 2", [] { SetNumber(kKey, L"Port", 2); }, true},
      {"text 2 and a space", [] { SetText(kKey, L"Port", L"2 "); }, false},
      {"number 1", [] { SetNumber(kKey, L"Port", 1); }, false},
      {"none", [] {}, false},
  };
  for (const Case& c : cases) {
    RegDeleteTreeW(HKEY_CURRENT_USER, kKey.c_str());
    c.store();
    const auto window = Open();
    ASSERT_NE(window->Handle(), nullptr);
    EXPECT_EQ(Checked(window->Control("obPort2")), c.com2) << c.what;
    EXPECT_EQ(Checked(window->Control("obPort1")), !c.com2) << c.what;
  }
}

// The core on a key of this test's own: texts beyond ASCII reach the registry as the same
// characters, and ten entries at most.
TEST_F(Settings, TheCoreStoresUTF8AsTheRegistrysOwnText) {
  const std::wstring own =
      L"SOFTWARE\\Vaultware\\PackvaultTest" + std::to_wstring(GetCurrentProcessId());
  frontend::settings::Settings saved;
  saved.port = 2;
  saved.currentPath = win::Utf8FromUtf16(folder_);
  for (int i = 1; i <= 11; ++i)
    saved.PackImageMRU.push_back(
        win::Utf8FromUtf16(L"C:\\\u00c4\\" + std::to_wstring(i) + L" \u65e5.tpk"));
  frontend::settings::SaveSettings(saved, win::Utf8FromUtf16(own));
  EXPECT_EQ(Text(own, L"lastPath"), folder_);
  EXPECT_EQ(Text(own + L"\\MRU", L"1"), L"C:\\\u00c4\\1 \u65e5.tpk");
  EXPECT_EQ(Text(own + L"\\MRU", L"10"), L"C:\\\u00c4\\10 \u65e5.tpk");
  EXPECT_EQ(Text(own + L"\\MRU", L"11"), std::nullopt);
  const frontend::settings::Settings loaded =
      frontend::settings::LoadSettings("C:\\", win::Utf8FromUtf16(own));
  RegDeleteTreeW(HKEY_CURRENT_USER, own.c_str());
  EXPECT_EQ(loaded.port, 2);
  EXPECT_EQ(loaded.currentPath, saved.currentPath);
  EXPECT_EQ(loaded.PackImageMRU,
            std::vector<std::string>(saved.PackImageMRU.begin(), saved.PackImageMRU.begin() + 10));
}

}  // namespace
}  // namespace frontend_win32_test

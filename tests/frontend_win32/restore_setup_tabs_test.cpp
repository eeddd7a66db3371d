// packvault.exe's Restore and Setup tabs: the recently used list in its drop-down (a choice
// goes first and enables the start), the start's ways (a missing image leaves the list, a
// description is shown in the File Info panel, an image that is no pack leaves the list) and
// the DOSBox row with its choice kept in the settings.
//
// The window reads and writes the fixed key of HKEY_CURRENT_USER: what a user of this Wine
// prefix has there is copied aside before each test and put back after it. The message boxes
// and file dialogs are answered as they come by a timer of the test's thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "frontend/workflow_host_win32.h"
#include "platform/win/dosbox_win32.h"
#include "tests/common/win32_files.h"
#include "tests/frontend_win32/form_fixture.h"
#include "tests/frontend_win32/settings_key.h"
#include "tests/frontend_win32/window_answers.h"

namespace frontend_win32_test {
namespace {

using frontend::Utf8FromWide;
using frontend::WideFromUtf8;
using Texts = std::vector<std::wstring>;
using win32_test::PutFile;
using win32_test::RemoveTree;

bool Shown(HWND hwnd) { return (StyleOf(hwnd) & WS_VISIBLE) != 0; }

class Tabs : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::wstring id = std::to_wstring(GetCurrentProcessId());
    ASSERT_NO_FATAL_FAILURE(settings_.Keep());
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    folder_ = std::wstring(temp) + L"pv-tabs-" + id;
    // Wine gives process ids again: a run that ended early may have left this folder.
    RemoveTree(folder_);
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
    timer_ = StartAnswering(boxes_);
  }
  void TearDown() override {
    StopAnswering(timer_);
    window_.reset();
    DropQuits();
    for (const std::wstring& file : madeMakerFiles_) DeleteFileW(file.c_str());
    RemoveTree(folder_);
    settings_.PutBack();
  }

  std::wstring In(const std::wstring& name) const { return folder_ + L"\\" + name; }

  void Open() {
    window_ = frontend::OpenMainWindow(96);
    ASSERT_NE(window_->Handle(), nullptr);
    window_->QuitOnClose(false);
  }
  void Close() {
    SendMessageW(window_->Handle(), WM_CLOSE, 0, 0);
    EXPECT_EQ(window_->Handle(), nullptr) << "the window went";
  }
  HWND At(const char* name) const { return window_->Control(name); }
  void Press(const char* name) {
    HWND button = At(name);
    SendMessageW(GetParent(button), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
  }
  void Choose(int item) {
    HWND combo = At("cbImageMRU");
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
    SendMessageW(GetParent(combo), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(combo), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(combo));
  }
  bool StartEnabled() const {
    const bool start = IsWindowEnabled(At("pbStartRestore")) != FALSE;
    EXPECT_EQ(IsWindowEnabled(At("pbContents")) != FALSE, start) << "contents follow start";
    return start;
  }
  // The list as the settings hold it, through the drop-down's items (all in this test's folder,
  // which the settings name as the current one).
  void StoreList(std::initializer_list<std::wstring> entries) {
    SetText(kKey, L"lastPath", folder_);
    int number = 1;
    for (const std::wstring& entry : entries)
      SetText(kMRUKey, std::to_wstring(number++).c_str(), entry);
  }
  // What a restore needs before it looks at the image: the maker's files (put where the host
  // looks for them, only those not there already) and a DOSBox, here a stand-in chosen in the
  // settings that ends at once.
  void ReadyToRestore() {
    const std::wstring maker = WideFromUtf8(frontend::Win32MakerFolder());
    ASSERT_FALSE(maker.empty());
    CreateDirectoryW(maker.c_str(), nullptr);
    for (const wchar_t* name : {L"PAKBURN.EXE", L"PAKBURN.BIN", L"APAKBURN.BIN"}) {
      const std::wstring path = maker + L"\\" + name;
      if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
      PutFile(path, "MZ" + std::string(126, '\0'));
      madeMakerFiles_.push_back(path);
    }
    PutFile(In(L"dosbox.bat"), "@echo off\r\n");
    SetText(kKey, L"DOSBoxPath", In(L"dosbox.bat"));
  }

  std::unique_ptr<frontend::Win32Form> window_;
  BoxWatch boxes_;
  std::wstring folder_;

 private:
  SettingsAside settings_;
  std::vector<std::wstring> madeMakerFiles_;
  UINT_PTR timer_ = 0;
};

// ---- Help and contents ----------------------------------------------------------------------

TEST_F(Tabs, TheHelpLinksOpenTheirPanelsAndTheCloseButtonsOrATabCloseThem) {
  Open();
  const auto click = [&](const char* link) {
    HWND label = At(link);
    SendMessageW(GetParent(label), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(label), STN_CLICKED),
                 reinterpret_cast<LPARAM>(label));
  };
  window_->SelectTab(frontend::kSetupTab);
  click("hotPortHelp");
  EXPECT_TRUE(Shown(At("fraPortHelp")));
  EXPECT_FALSE(Shown(At("lblMakerFiles"))) << "it would show through the open title strip";
  Press("cbClosePortHelp");
  EXPECT_FALSE(Shown(At("fraPortHelp")));
  EXPECT_TRUE(Shown(At("lblMakerFiles")));

  window_->SelectTab(frontend::kRestoreTab);
  click("hotRestoreHelp");
  EXPECT_TRUE(Shown(At("fraRestoreHelp")));
  Press("cbCloseRestoreHelp");
  EXPECT_FALSE(Shown(At("fraRestoreHelp")));
  click("hotRestoreHelp");
  window_->SelectTab(frontend::kBackupTab);
  EXPECT_FALSE(Shown(At("fraRestoreHelp"))) << "a tab change closes the help";
}

// The inspector is looked for beside the program, here the test's folder, which has none: the
// panel says so once its run has ended, which the window hears of as a posted message.
TEST_F(Tabs, ContentsShowsWhatTheInspectorsRunGaveOnceItHasEnded) {
  PutFile(In(L"Games.tpk"), "TPK");
  StoreList({In(L"Games.tpk")});
  Open();
  Choose(0);
  Press("pbContents");
  EXPECT_TRUE(Shown(At("fraContents")));
  HWND panel = At("tbContents");
  const std::wstring reading = TextOf(panel);
  EXPECT_EQ(reading, L"Games.tpk\r\n\r\nReading the image...");
  MSG msg;
  while (TextOf(panel) == reading && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  EXPECT_EQ(
      TextOf(panel).rfind(L"Games.tpk\r\n\r\ntpkinfo was not found in the program folder:", 0), 0u)
      << Utf8FromWide(TextOf(panel));
  Press("cbCloseContents");
  EXPECT_FALSE(Shown(At("fraContents")));
  EXPECT_TRUE(boxes_.texts.empty());
}

// ---- Restore --------------------------------------------------------------------------------

TEST_F(Tabs, AChosenImageGoesFirstAndEnablesTheStart) {
  StoreList({In(L"One.tpk"), In(L"Two.tpk"), L"C:\\Elsewhere\\Three.tpk"});
  Open();
  HWND combo = At("cbImageMRU");
  EXPECT_EQ(Items(combo), (Texts{L"One", L"Two", L"Three  (C:\\Elsewhere)"}));
  EXPECT_FALSE(StartEnabled()) << "nothing chosen yet";

  Choose(2);
  EXPECT_EQ(Items(combo), (Texts{L"Three  (C:\\Elsewhere)", L"One", L"Two"}));
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 0);
  EXPECT_TRUE(StartEnabled());
  EXPECT_EQ(GetFocus(), At("pbStartRestore"));
  Choose(0);  // the first stays first
  EXPECT_EQ(Items(combo), (Texts{L"Three  (C:\\Elsewhere)", L"One", L"Two"}));
  EXPECT_TRUE(StartEnabled());
  Close();
  EXPECT_EQ(Text(kMRUKey, L"1"), L"C:\\Elsewhere\\Three.tpk");
  EXPECT_EQ(Text(kMRUKey, L"2"), In(L"One.tpk"));
  EXPECT_EQ(Text(kMRUKey, L"3"), In(L"Two.tpk"));
  EXPECT_TRUE(boxes_.texts.empty());
}

TEST_F(Tabs, TheSelectButtonPutsTheOpenedImageFirst) {
  PutFile(In(L"Games.tpk"), "TPK");
  StoreList({L"C:\\Elsewhere\\Older.tpk"});
  Open();
  boxes_.chooseFile = In(L"Games.tpk");
  Press("pbSelectImage");
  ASSERT_EQ(boxes_.texts, Texts{L"dialog with "});
  EXPECT_EQ(Items(At("cbImageMRU")), (Texts{L"Games", L"Older  (C:\\Elsewhere)"}));
  EXPECT_EQ(SendMessageW(At("cbImageMRU"), CB_GETCURSEL, 0, 0), 0);
  EXPECT_TRUE(StartEnabled());

  // A cancelled dialog changes nothing.
  boxes_.chooseFile.clear();
  Press("pbSelectImage");
  EXPECT_EQ(boxes_.texts.size(), 2u);
  EXPECT_EQ(Items(At("cbImageMRU")), (Texts{L"Games", L"Older  (C:\\Elsewhere)"}));
}

TEST_F(Tabs, AMissingImageIsToldAndLeavesTheList) {
  StoreList({In(L"Gone.tpk"), In(L"Other.tpk")});
  Open();
  Choose(0);
  ASSERT_TRUE(StartEnabled());
  Press("pbStartRestore");
  ASSERT_EQ(boxes_.texts.size(), 1u);
  EXPECT_EQ(boxes_.texts[0], In(L"Gone.tpk") + L"\ncould not be found!");
  EXPECT_EQ(Items(At("cbImageMRU")), Texts{L"Other"});
  EXPECT_EQ(SendMessageW(At("cbImageMRU"), CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_FALSE(StartEnabled());

  // The last entry gone, the drop-down goes too.
  Choose(0);
  Press("pbStartRestore");
  EXPECT_EQ(boxes_.texts.size(), 2u);
  EXPECT_FALSE(Shown(At("cbImageMRU")));
  EXPECT_FALSE(StartEnabled());
}

TEST_F(Tabs, TheDescriptionIsShownWithAbortAndContinue) {
  ReadyToRestore();
  // No pack: the restore that Continue starts ends at the header test.
  PutFile(In(L"Notes.tpk"), "not a pack");
  PutFile(In(L"Notes.txt"), "First line\nSecond line");
  StoreList({In(L"Notes.tpk")});
  Open();
  Choose(0);
  HWND panel = At("fraFileInfo");
  ASSERT_FALSE(Shown(panel));

  Press("pbStartRestore");
  EXPECT_TRUE(boxes_.texts.empty());
  EXPECT_TRUE(Shown(panel));
  EXPECT_EQ(TextOf(At("tbFileInfo")), L"First line\r\nSecond line");
  EXPECT_FALSE(IsWindowEnabled(window_->TabStrip())) << "the tabs wait for the panel";
  EXPECT_FALSE(IsWindowEnabled(window_->Page(frontend::kRestoreTab)));
  Press("pbFileinfoAbort");
  EXPECT_FALSE(Shown(panel));
  EXPECT_TRUE(IsWindowEnabled(window_->TabStrip()));
  EXPECT_TRUE(IsWindowEnabled(window_->Page(frontend::kRestoreTab)));
  EXPECT_TRUE(boxes_.texts.empty()) << "Abort restores nothing";
  EXPECT_EQ(Items(At("cbImageMRU")), Texts{L"Notes"});

  Press("pbStartRestore");
  ASSERT_TRUE(Shown(panel));
  Press("pbFileinfoCont");
  EXPECT_FALSE(Shown(panel));
  EXPECT_TRUE(IsWindowEnabled(window_->TabStrip()));
  ASSERT_EQ(boxes_.texts.size(), 1u);
  EXPECT_EQ(boxes_.texts[0], In(L"Notes.tpk") + L"\nis not a valid TPK file!");
  EXPECT_FALSE(Shown(At("cbImageMRU")));
  EXPECT_FALSE(StartEnabled());
}

TEST_F(Tabs, AnImageThatIsNoPackLeavesTheListAndAPackIsHandedToPakburn) {
  ReadyToRestore();
  // The announced length is two bytes more than there are.
  PutFile(In(L"Short.tpk"), std::string("TPK\0\0\x04", 6) + "ok");
  PutFile(In(L"Good.tpk"), std::string("TPK\0\0\x02", 6) + "ok");
  StoreList({In(L"Short.tpk"), In(L"Good.tpk")});
  Open();
  Choose(0);
  Press("pbStartRestore");
  ASSERT_EQ(boxes_.texts.size(), 1u);
  EXPECT_EQ(boxes_.texts[0], In(L"Short.tpk") + L"\nis not a valid TPK file!");
  EXPECT_EQ(Items(At("cbImageMRU")), Texts{L"Good"});

  // The stand-in ends before any program ran: PAKBURN's end is reported, the entry kept.
  Choose(0);
  Press("pbStartRestore");
  ASSERT_EQ(boxes_.texts.size(), 2u);
  EXPECT_EQ(boxes_.texts[1], L"PAKBURN returned error 254");
  EXPECT_EQ(Items(At("cbImageMRU")), Texts{L"Good"});
  EXPECT_TRUE(IsWindowEnabled(window_->TabStrip())) << "given back after the run";
}

// ---- Setup ----------------------------------------------------------------------------------

TEST_F(Tabs, TheDosBoxRowSaysWhereDosBoxIsAndKeepsTheChoice) {
  // The machine's own PATH and install folders may hold a DOSBox; none is looked for there.
  const ScopedVariable path(L"PATH", folder_);
  const ScopedVariable programs(L"ProgramFiles", folder_);
  const ScopedVariable programs86(L"ProgramFiles(x86)", folder_);
  const ScopedVariable local(L"LOCALAPPDATA", folder_);
  ReadyToRestore();
  RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey.c_str(), L"DOSBoxPath");
  PutFile(In(L"Pack.tpk"), std::string("TPK\0\0\x00", 6));
  StoreList({In(L"Pack.tpk")});
  Open();
  window_->SelectTab(frontend::kSetupTab);
  HWND label = At("lblDosBox");
  EXPECT_TRUE(Shown(label));
  EXPECT_TRUE(Shown(At("pbDosBox")));
  EXPECT_EQ(TextOf(label), L"DOSBox is missing: restores need it.");
  const std::vector<HWND> order = window_->TabOrder();
  EXPECT_EQ(order.back(), At("pbDosBox")) << "Tab reaches the button last on its page";
  // Both boxes let Windows break the lines.
  const std::wstring lines = WideFromUtf8(win::DosBoxMissingText());
  std::wstring missing = lines.substr(0, lines.size() - 1);
  std::replace(missing.begin(), missing.end(), L'\n', L' ');
  SendMessageW(GetParent(label), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(label), STN_CLICKED),
               reinterpret_cast<LPARAM>(label));
  ASSERT_EQ(boxes_.texts, Texts{missing});

  // The restore says the same, and starts nothing.
  window_->SelectTab(frontend::kRestoreTab);
  Choose(0);
  Press("pbStartRestore");
  ASSERT_EQ(boxes_.texts.size(), 2u);
  EXPECT_EQ(boxes_.texts[1], missing);

  // Without DOSBox the button first says where to get it; the dialog asks for DOSBox.exe.
  CreateDirectoryW(In(L"chosen").c_str(), nullptr);
  const std::wstring dosbox = In(L"chosen\\DOSBox.exe");
  PutFile(dosbox, "MZ");
  window_->SelectTab(frontend::kSetupTab);
  boxes_.chooseFile = dosbox;
  Press("pbDosBox");
  ASSERT_EQ(boxes_.texts.size(), 4u);
  EXPECT_EQ(boxes_.texts[2], missing);
  EXPECT_EQ(boxes_.texts[3], L"dialog with DOSBox.exe");
  EXPECT_EQ(TextOf(label), L"DOSBox: " + dosbox + L" (chosen on the Setup tab)");
  // The host has the choice at once: the restore goes past its DOSBox check to the run.
  boxes_.texts.clear();
  window_->SelectTab(frontend::kRestoreTab);
  Choose(0);
  Press("pbStartRestore");
  ASSERT_FALSE(boxes_.texts.empty());
  EXPECT_EQ(boxes_.texts[0].find(L"Restores need DOSBox"), std::wstring::npos)
      << Utf8FromWide(boxes_.texts[0]);

  Close();
  EXPECT_EQ(Text(kKey, L"DOSBoxPath"), dosbox);
  boxes_.texts.clear();
  Open();
  EXPECT_EQ(TextOf(At("lblDosBox")), L"DOSBox: " + dosbox + L" (chosen on the Setup tab)");
  // With DOSBox there, a click on the label shows its whole path.
  label = At("lblDosBox");
  SendMessageW(GetParent(label), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(label), STN_CLICKED),
               reinterpret_cast<LPARAM>(label));
  EXPECT_EQ(boxes_.texts,
            Texts{L"Restores run PAKBURN in\n" + dosbox + L"\n(chosen on the Setup tab)."});
}

TEST_F(Tabs, DosBoxFoundWithoutAChoiceSaysWhereItWasFound) {
  CreateDirectoryW(In(L"bin").c_str(), nullptr);
  PutFile(In(L"bin\\DOSBox.exe"), "MZ");
  const ScopedVariable path(L"PATH", In(L"bin"));
  Open();
  EXPECT_EQ(TextOf(At("lblDosBox")), L"DOSBox: " + In(L"bin\\DOSBox.exe") + L" (found along PATH)");
  Close();
  EXPECT_EQ(Text(kKey, L"DOSBoxPath"), std::nullopt) << "nothing chosen, nothing kept";
}

}  // namespace
}  // namespace frontend_win32_test

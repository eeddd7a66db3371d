// The contents view's reader on Windows: the real tpkinfo.exe of this build run on small
// images (under names that a command line must quote), no inspector in the program folder, a
// Start or a destructor that ends a run going on, a cancelled run whose result never comes
// and an earlier run's late message that gives nothing, and an inspector that never ends,
// killed at the deadline. Each test waits for the reader's posted message itself.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "child_processes.h"
#include "form_fixture.h"
#include "frontend/contents_win32.h"
#include "frontend/workflow_host_win32.h"
#include "tests/common/pack_image.h"
#include "tests/common/win32_files.h"

namespace {

using frontend::Utf8FromWide;
using frontend::WideFromUtf8;
using frontend::Win32ContentsReader;
using frontend::contents::Contents;
using frontend::contents::Text;

constexpr UINT kEnded = WM_APP + 7;
// How long a test waits for a message before it fails rather than hangs; never reached by a
// run that works.
constexpr UINT kGiveUpMs = 120000;

std::string TestProgramFolder() { return frontend::Win32ProgramFolder(); }
// The build's own programs: built into bin/, beside the tests' folder.
std::string BuildPrograms() { return TestProgramFolder() + "\\..\\bin"; }

PackImageBuilder Generated() {
  PackImageBuilder b;
  b.block(0x82, "TABLE", {1, 2, 3})
      .data_header(0x81, "PEOPLE", 0x91)
      .record(0x91, bytes_of("ann"))
      .record(0x11, bytes_of("bob"))
      .end();
  return b;
}

// The inspectors that this process has started and that are still there.
int OurInspectors() {
  return static_cast<int>(
      frontend_win32_test::ChildrenNamed(GetCurrentProcessId(), L"tpkinfo.exe").size());
}

class ContentsReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH + 2] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    root_ = std::wstring(temp, length) + L"pvcontents-" + std::to_wstring(GetCurrentProcessId());
    win32_test::RemoveTree(root_);
    ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
    for (const wchar_t* folder : {L"\\empty", L"\\never", L"\\words", L"\\packs"})
      ASSERT_TRUE(CreateDirectoryW((root_ + folder).c_str(), nullptr));
    // The stand-ins, under the inspector's name.
    for (const auto& [helper, folder] :
         {std::pair{"never_ends.exe", L"never"}, std::pair{"report_words.exe", L"words"}})
      ASSERT_TRUE(CopyFileW(WideFromUtf8(TestProgramFolder() + "\\" + helper).c_str(),
                            (root_ + L"\\" + folder + L"\\tpkinfo.exe").c_str(), FALSE));
    WNDCLASSW kind{};
    kind.lpfnWndProc = DefWindowProcW;
    kind.hInstance = GetModuleHandleW(nullptr);
    kind.lpszClassName = L"pvContentsReaderTest";
    RegisterClassW(&kind);
    window_ = CreateWindowExW(0, kind.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              kind.hInstance, nullptr);
    ASSERT_NE(window_, nullptr);
    const std::wstring event = L"pvcontents-started-" + std::to_wstring(GetCurrentProcessId());
    started_ = CreateEventW(nullptr, FALSE, FALSE, event.c_str());
    ASSERT_NE(started_, nullptr);
    SetEnvironmentVariableW(L"PV_STARTED_EVENT", event.c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"PV_STARTED_EVENT", nullptr);
    if (started_ != nullptr) CloseHandle(started_);
    if (window_ != nullptr) DestroyWindow(window_);
    win32_test::RemoveTree(root_);
  }

  std::string In(const std::wstring& name) const { return Utf8FromWide(root_ + L"\\" + name); }

  // The run number of the next message the reader posts; 0 when none came.
  WPARAM NextEnd() {
    SetTimer(window_, 1, kGiveUpMs, nullptr);
    MSG message{};
    WPARAM run = 0;
    while (GetMessageW(&message, window_, 0, 0) > 0) {
      if (message.message == kEnded) {
        run = message.wParam;
        break;
      }
      if (message.message == WM_TIMER) break;
    }
    KillTimer(window_, 1);
    return run;
  }

  // The contents of the run that ends next, taken; the image noted too.
  Contents Ended(Win32ContentsReader& reader, std::string* image = nullptr) {
    const WPARAM run = NextEnd();
    EXPECT_NE(run, 0u) << "no message came";
    auto taken = reader.Take(run);
    EXPECT_TRUE(taken.has_value());
    if (!taken) return {};
    if (image != nullptr) *image = taken->first;
    EXPECT_FALSE(reader.Take(run).has_value()) << "a result is given once";
    return taken->second;
  }

  // True once the inspector that never ends has started.
  bool NeverEndingStarted() { return WaitForSingleObject(started_, kGiveUpMs) == WAIT_OBJECT_0; }

  std::wstring root_;
  HWND window_ = nullptr;
  HANDLE started_ = nullptr;
};

TEST_F(ContentsReaderTest, TheRealInspectorReadsImagesUnderAnyName) {
  const Bytes whole = Generated().file();
  const Bytes cut(whole.begin(), whole.begin() + 30);
  const std::string panel =
      "File size 59 bytes, image 51 bytes\n"
      "\n"
      "Blocks by kind\n"
      "  kind 2: 1 block\n"
      "Data files\n"
      "  PEOPLE (type 0x91): 1 record, 1 deleted\n"
      "\n"
      "The image is whole.";
  const struct {
    const wchar_t* name;
    const Bytes* bytes;  // null: no such file
    std::string text;    // after the name's line
  } cases[] = {
      {L"Games.tpk", &whole, panel},
      {L"two  spaces, \u00FC \u00E9 and %PATH% ^&;=.tpk", &whole, panel},
      // Beyond the ANSI code page: the inspector takes its words in UTF-16.
      {L"\u03A9 \u65E5\u672C.tpk", &whole, panel},
      {L"cut.tpk", &cut,
       "File size 30 bytes, image 51 bytes\n\nNo blocks\nNo data files\n\n"
       "Damaged at offset 27 (0x1B): this record runs past the end: the file ends at offset 30"},
      {L"missing.tpk", nullptr, "\ntpkinfo could not read the image (exit code 2)."},
  };
  Win32ContentsReader reader;
  for (const auto& c : cases) {
    const std::string image = In(std::wstring(L"packs\\") + c.name);
    if (c.bytes != nullptr) win32_test::PutFile(image, *c.bytes);
    reader.Start(BuildPrograms(), image, 0, window_, kEnded);
    EXPECT_TRUE(reader.Running());
    EXPECT_EQ(reader.Image(), image);
    std::string ended;
    const Contents contents = Ended(reader, &ended);
    EXPECT_EQ(ended, image);
    EXPECT_EQ(Text(contents, "A.tpk"), "A.tpk\n" + c.text) << image;
    EXPECT_FALSE(reader.Running());
    EXPECT_EQ(reader.Image(), image);
  }
}

TEST_F(ContentsReaderTest, TheImageReachesTheInspectorAsOneWordAsItStands) {
  Win32ContentsReader reader;
  const std::string images[] = {
      In(L"packs\\two  spaces & %PATH%.tpk"),
      "C:\\a b\\",
      "C:\\ends in two\\\\",
      "x\"y",
      "a\\\\\"b\\",
      "\"",
      "\xCE\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xC3\xBC.tpk",
      "",
      "tab\tand\nline",
      "-d",
  };
  for (const std::string& image : images) {
    reader.Start(In(L"words"), image, 0, window_, kEnded);
    const Contents contents = Ended(reader);
    ASSERT_TRUE(contents.read) << image;
    std::vector<std::string> words;
    for (const Contents::Damage& d : contents.damage) words.push_back(d.what);
    EXPECT_EQ(words, (std::vector<std::string>{"--json", "--", image}));
  }
}

TEST_F(ContentsReaderTest, WithoutAnInspectorTheMessageStillComes) {
  Win32ContentsReader reader;
  const std::string folder = In(L"empty");
  reader.Start(folder, In(L"packs\\Games.tpk"), 0, window_, kEnded);
  EXPECT_TRUE(reader.Running());
  EXPECT_EQ(Text(Ended(reader), "A.tpk"),
            "A.tpk\n\ntpkinfo was not found in the program folder:\n" + folder);
  EXPECT_FALSE(reader.Running());
}

TEST_F(ContentsReaderTest, AnInspectorThatNeverEndsIsKilledAtTheDeadline) {
  Win32ContentsReader reader;
  reader.Start(In(L"never"), In(L"packs\\Games.tpk"), 500, window_, kEnded);
  EXPECT_EQ(Text(Ended(reader), "A.tpk"), "A.tpk\n\ntpkinfo did not finish in time.");
  EXPECT_EQ(OurInspectors(), 0);
}

TEST_F(ContentsReaderTest, CancelledAndEarlierRunsGiveNothing) {
  const std::string image = In(L"packs\\Games.tpk");
  win32_test::PutFile(image, Generated().file());
  Win32ContentsReader reader;

  // A run that has ended, its message come but its result not yet taken, when another starts.
  reader.Start(BuildPrograms(), image, 0, window_, kEnded);
  const WPARAM first = NextEnd();
  ASSERT_NE(first, 0u);
  reader.Start(In(L"never"), In(L"packs\\other.tpk"), 0, window_, kEnded);
  EXPECT_FALSE(reader.Take(first).has_value());
  EXPECT_EQ(reader.Image(), In(L"packs\\other.tpk"));

  // Cancelled while its inspector runs: it is gone at once, and no result comes.
  ASSERT_TRUE(NeverEndingStarted());
  EXPECT_EQ(OurInspectors(), 1);
  reader.Cancel();
  EXPECT_FALSE(reader.Running());
  EXPECT_EQ(OurInspectors(), 0);
  EXPECT_FALSE(reader.Take(first + 1).has_value());

  // The next message is the next run's own.
  reader.Start(BuildPrograms(), image, 0, window_, kEnded);
  const WPARAM third = NextEnd();
  ASSERT_NE(third, 0u);
  EXPECT_NE(third, first);
  EXPECT_FALSE(reader.Take(first).has_value());
  auto taken = reader.Take(third);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->first, image);
  EXPECT_TRUE(taken->second.read);
}

TEST_F(ContentsReaderTest, AStartOrTheEndOfTheReaderEndsTheRunGoingOn) {
  const std::string image = In(L"packs\\Games.tpk");
  {
    Win32ContentsReader reader;
    reader.Start(In(L"never"), image, 0, window_, kEnded);
    ASSERT_TRUE(NeverEndingStarted());
    EXPECT_EQ(OurInspectors(), 1);
    // A Start ends the run going on first; this one has no inspector.
    reader.Start(In(L"empty"), image, 0, window_, kEnded);
    EXPECT_EQ(OurInspectors(), 0);
    EXPECT_TRUE(Ended(reader).problem.rfind("tpkinfo was not found", 0) == 0);

    reader.Start(In(L"never"), image, 0, window_, kEnded);
    ASSERT_TRUE(NeverEndingStarted());
    EXPECT_EQ(OurInspectors(), 1);
  }
  EXPECT_EQ(OurInspectors(), 0);
}

}  // namespace

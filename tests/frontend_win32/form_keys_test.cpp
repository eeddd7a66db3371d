// The form's keyboard and mouse on Windows: Tab in the rows' tab order, pages switched by a
// click, Ctrl+Tab and the captions' access keys, the controls' access keys, links and buttons
// pressed from the keyboard, options moved with the arrows.
#include <gtest/gtest.h>

#include "tests/frontend_win32/form_fixture.h"

namespace frontend_win32_test {
namespace {

using frontend::Win32Form;

class FormKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(form_.Handle(), nullptr);
    // The clicks (BN_CLICKED and STN_CLICKED are both 0), not the focus notifications.
    form_.OnCommand([this](const Control& row, int code) {
      if (code == BN_CLICKED)
        commands_.push_back(frontend::form::Name(row) + ":" + std::to_string(code));
    });
    // Shown and active on the tests' own desktop, so that it takes the focus.
    ShowWindow(form_.Handle(), SW_SHOW);
    SetForegroundWindow(form_.Handle());
    SetFocus(form_.TabStrip());
    HoldKeys({});
  }
  void TearDown() override { HoldKeys({}); }

  HWND At(const char* name) const { return form_.Control(name); }
  // A key down as the message loop hands it to the form.
  bool Press(WPARAM key) {
    MSG msg = KeyDown(GetFocus(), key);
    return form_.TranslateKeys(msg);
  }
  bool Alt(wchar_t letter) {
    MSG msg = AltKey(GetFocus(), letter);
    return form_.TranslateKeys(msg);
  }
  std::vector<HWND> Names(std::initializer_list<const char*> names) const {
    std::vector<HWND> out{form_.TabStrip()};
    for (const char* name : names) out.push_back(At(name));
    return out;
  }
  bool Checked(const char* name) const {
    return SendMessageW(At(name), BM_GETCHECK, 0, 0) == BST_CHECKED;
  }

  Win32Form form_{FixtureLayout(), 96};
  std::vector<std::string> commands_;
};

TEST_F(FormKeys, TabRunsThroughCaptionsPageAndPanelsInTabIndexOrder) {
  // cbList is hidden, pbOff disabled; tab index, not row order.
  const std::vector<HWND> first = Names({"pbGo", "pbPlain", "tbName", "hotHelp"});
  EXPECT_EQ(form_.TabOrder(), first);
  for (std::size_t i = 1; i <= first.size(); ++i) {
    ASSERT_TRUE(Press(VK_TAB));
    EXPECT_EQ(GetFocus(), first[i % first.size()]) << "Tab " << i;
  }
  HoldKeys({VK_SHIFT});
  ASSERT_TRUE(Press(VK_TAB));
  EXPECT_EQ(GetFocus(), first.back()) << "Shift+Tab goes back round";
  HoldKeys({});

  // The second page: a group of options is one stop, at its chosen option; a panel's stops
  // follow its page's.
  form_.SelectTab(1);
  EXPECT_EQ(form_.TabOrder(), Names({"obPick1", "tbNotes", "pbInside"}));
  form_.Click(At("obPick2"));
  EXPECT_EQ(form_.TabOrder(), Names({"obPick2", "tbNotes", "pbInside"}));
  // A panel shown on the window comes after the page, its scroll panel a stop of its own.
  ShowWindow(At("fraInfo"), SW_SHOW);
  EXPECT_EQ(form_.TabOrder(), Names({"obPick2", "tbNotes", "pbInside", "scrBody", "pbClose"}));
}

TEST_F(FormKeys, TheFormsOwnTableTabsInItsOrder) {
  Win32Form main(frontend::MainFormLayout(), 96);
  ASSERT_NE(main.Handle(), nullptr);
  const auto names = [&](std::initializer_list<const char*> list) {
    std::vector<HWND> out{main.TabStrip()};
    for (const char* name : list) out.push_back(main.Control(name));
    return out;
  };
  // The image list is hidden and the restore buttons are disabled until there is an image.
  EXPECT_EQ(main.TabOrder(), names({"pbSelectImage", "hotRestoreHelp"}));
  main.SelectTab(frontend::kBackupTab);
  EXPECT_EQ(main.TabOrder(), names({"tbBackupFile", "pbBackupFile"}));
  main.SelectTab(frontend::kSetupTab);
  EXPECT_EQ(main.TabOrder(), names({"obPort1", "hotPortHelp"}));
  // The DOSBox button, which packvault.exe shows, comes last on its page.
  ShowWindow(main.Control("pbDosBox"), SW_SHOWNA);
  EXPECT_EQ(main.TabOrder(), names({"obPort1", "hotPortHelp", "pbDosBox"}));
  EnableWindow(main.Control("pbStartBackup"), TRUE);
  main.SelectTab(frontend::kBackupTab);
  EXPECT_EQ(main.TabOrder(), names({"tbBackupFile", "pbBackupFile", "pbStartBackup"}));
}

TEST_F(FormKeys, PagesSwitchByClickCtrlTabAndTheCaptionsAccessKeys) {
  std::vector<int> changes;
  form_.OnTabChange([&](int tab) { changes.push_back(tab); });
  ASSERT_TRUE(Press(VK_TAB));  // the focus on the first page
  ASSERT_EQ(GetFocus(), At("pbGo"));

  HoldKeys({VK_CONTROL});
  ASSERT_TRUE(Press(VK_TAB));
  EXPECT_EQ(form_.Tab(), 1);
  EXPECT_EQ(GetFocus(), form_.TabStrip()) << "not left on the page that went";
  EXPECT_FALSE(IsWindowVisible(At("pbGo")));
  EXPECT_TRUE(IsWindowVisible(At("tbNotes")));
  ASSERT_TRUE(Press(VK_TAB));
  EXPECT_EQ(form_.Tab(), 0) << "round to the first";
  HoldKeys({VK_CONTROL, VK_SHIFT});
  ASSERT_TRUE(Press(VK_TAB));
  EXPECT_EQ(form_.Tab(), 1) << "Ctrl+Shift+Tab goes back round";
  HoldKeys({});

  EXPECT_TRUE(Alt(L'f'));
  EXPECT_EQ(form_.Tab(), 0);
  EXPECT_TRUE(Alt(L'S'));
  EXPECT_EQ(form_.Tab(), 1);

  const RECT caption = form_.CaptionRect(0);
  SendMessageW(form_.TabStrip(), WM_LBUTTONDOWN, MK_LBUTTON,
               MAKELPARAM((caption.left + caption.right) / 2, (caption.top + caption.bottom) / 2));
  EXPECT_EQ(form_.Tab(), 0);
  ASSERT_TRUE(Press(VK_DOWN));  // the strip has the focus
  EXPECT_EQ(form_.Tab(), 1);
  EXPECT_EQ(changes, (std::vector<int>{1, 0, 1, 0, 1, 0, 1}));
}

TEST_F(FormKeys, AccessKeysPressControlsAndALabelFocusesItsBuddy) {
  EXPECT_TRUE(Alt(L'n'));
  EXPECT_EQ(GetFocus(), At("tbName")) << "the label's buddy";
  EXPECT_TRUE(Alt(L'g'));
  EXPECT_EQ(GetFocus(), At("pbGo"));
  EXPECT_TRUE(Alt(L'H'));
  EXPECT_EQ(GetFocus(), At("hotHelp"));
  EXPECT_EQ(commands_, (std::vector<std::string>{"pbGo:" + std::to_string(BN_CLICKED),
                                                 "hotHelp:" + std::to_string(STN_CLICKED)}));
  commands_.clear();
  EXPECT_FALSE(Alt(L'i') && !commands_.empty()) << "a disabled button is not pressed";
  EXPECT_TRUE(commands_.empty());
  EXPECT_FALSE(Alt(L'o') && !commands_.empty()) << "nor one on a hidden panel";
  EXPECT_TRUE(commands_.empty());

  // A panel shown over the page answers its own keys.
  ShowWindow(At("fraInfo"), SW_SHOW);
  EXPECT_TRUE(Alt(L'o'));
  EXPECT_EQ(GetFocus(), At("pbClose"));
  EXPECT_EQ(commands_, (std::vector<std::string>{"pbClose:" + std::to_string(BN_CLICKED)}));
}

TEST_F(FormKeys, LinksAnswerReturnAndSpaceButtonsReturn) {
  SetFocus(At("hotHelp"));
  ASSERT_EQ(GetFocus(), At("hotHelp"));
  EXPECT_TRUE(Press(VK_RETURN));
  EXPECT_TRUE(Press(VK_SPACE));
  SetFocus(At("pbGo"));
  EXPECT_TRUE(Press(VK_RETURN));
  const std::string link = "hotHelp:" + std::to_string(STN_CLICKED);
  EXPECT_EQ(commands_,
            (std::vector<std::string>{link, link, "pbGo:" + std::to_string(BN_CLICKED)}));
}

TEST_F(FormKeys, OptionsOfAGroupExcludeEachOtherAndFollowTheArrows) {
  form_.SelectTab(1);
  EXPECT_TRUE(Checked("obPick1")) << "a group opens with its first option chosen";
  EXPECT_FALSE(Checked("obPick2"));
  EXPECT_TRUE(StyleOf(At("obPick1")) & WS_GROUP);
  EXPECT_FALSE(StyleOf(At("obPick2")) & WS_GROUP);
  EXPECT_TRUE(StyleOf(At("tbNotes")) & WS_GROUP) << "the group ends at the next control";

  SetFocus(At("obPick1"));
  ASSERT_TRUE(Press(VK_DOWN));
  EXPECT_EQ(GetFocus(), At("obPick2"));
  EXPECT_TRUE(Checked("obPick2"));
  EXPECT_FALSE(Checked("obPick1"));
  ASSERT_TRUE(Press(VK_DOWN));
  EXPECT_EQ(GetFocus(), At("obPick1")) << "round the group";
  EXPECT_TRUE(Alt(L't'));
  EXPECT_TRUE(Checked("obPick2"));
  EXPECT_FALSE(Checked("obPick1"));
  EXPECT_EQ(commands_.back(), "obPick2:" + std::to_string(BN_CLICKED));
}

}  // namespace
}  // namespace frontend_win32_test

// The main window's shared behaviour over a window and a machine kept in memory: what Load and
// Unload do, the tabs, the panels, the list behind the drop-down, and the handlers that lead
// into the backup and the restore. Both builds run it; the windows' own tests show that their
// views carry it to the screen.
#include "frontend/main_form.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <stdexcept>

#include "frontend/contents_core.h"
#include "frontend/form.h"
#include "platform/win/codes.h"

namespace {

using frontend::mainform::FormServices;
using frontend::mainform::FormView;
using frontend::mainform::MainForm;
namespace backup = frontend::backup;
namespace restore = frontend::restore;
namespace settings = frontend::settings;
using Strings = std::vector<std::string>;

// One message box as the form asked for it. MsgBox fills it by position, so the order of the
// members has to stay text, buttons, title.
struct Box {
    std::string text;
    int buttons = 0;
    std::string title;
};

// Every control starts as the table makes it, shown or hidden, enabled or not, with no text.
class MemoryView : public FormView {
public:
    // Controls are stored under Name(row), not row.name, because several rows can share a name:
    // the version label has four. Tests that go through the table must look controls up in the
    // same way.
    MemoryView() {
        for (const auto& row : frontend::form::Controls()) {
            Control& control = controls[frontend::form::Name(row)];
            control.visible = row.visible;
            control.enabled = row.enabled;
        }
    }
    struct Control {
        std::string text, toolTip;
        bool enabled = true, visible = true, checked = false;
        Strings items;
        // Counted from 0 into items; -1 means that nothing is chosen.
        int chosen = -1;
    };

    std::string Text(std::string_view c) const override { return Get(c).text; }
    // The form's handler runs inside this call, before it returns. That is how the start button
    // follows the name box even when the form itself fills it from the save dialog. Until the
    // fixture has set form, the text is only stored.
    void SetText(std::string_view c, const std::string& text) override {
        At(c).text = text;
        // An edit box notifies its change, as both hosts' do.
        if (c == "tbBackupFile" && form != nullptr) form->Command(c);
    }
    // The folder goes into the tool tip as well, without its lead, so the whole path can be read
    // where the label is too narrow for it.
    void SetFolderText(std::string_view c, const std::string& lead,
                       const std::string& folder) override {
        At(c).text = lead + folder;
        At(c).toolTip = folder;
    }
    void SetToolTip(std::string_view c, const std::string& text) override { At(c).toolTip = text; }
    void SetEnabled(std::string_view c, bool enabled) override { At(c).enabled = enabled; }
    void SetVisible(std::string_view c, bool visible) override { At(c).visible = visible; }
    bool Visible(std::string_view c) const override { return Get(c).visible; }
    void Focus(std::string_view c) override { focus = c; }
    bool Checked(std::string_view c) const override { return Get(c).checked; }
    void SetChecked(std::string_view c, bool checked) override { At(c).checked = checked; }
    // New items drop the choice, so the form has to call Choose again after a refill if an entry
    // is to stay chosen.
    void SetItems(std::string_view c, const Strings& items) override {
        At(c).items = items;
        At(c).chosen = -1;
    }
    int Chosen(std::string_view c) const override { return Get(c).chosen; }
    // Only stores the index and raises no handler, unlike UserChooses. The form can move the
    // choice to the head of the list without being called again for its own change.
    void Choose(std::string_view c, int index) override { At(c).chosen = index; }
    void SetTitle(const std::string& text) override { title = text; }
    void SetTabsEnabled(bool enabled) override { tabsEnabled = enabled; }
    // Raises TabClick for the form's own calls too, so what a tab does on a click also happens
    // when Load selects one. The index is stored before the handler runs.
    void SelectTab(int index) override {
        tab = index;
        if (form != nullptr) form->TabClick(index);
    }
    // Every box is answered with OK at once, so tests read from boxes what was told, and in what
    // order.
    int MsgBox(const std::string& text, int buttons, const std::string& boxTitle) override {
        boxes.push_back({text, buttons, boxTitle});
        return win::vbOK;
    }
    // Notes the folder and the typed name the form passed before it answers, so a test can check
    // where the dialog would have opened.
    std::optional<std::string> SaveImageDialog(const std::string& folder,
                                               const std::string& typed) override {
        dialogs.push_back("save in " + folder + " on " + typed);
        return Answer();
    }
    std::optional<std::string> OpenImageDialog(const std::string& folder) override {
        dialogs.push_back("open in " + folder);
        return Answer();
    }

    // The user's choice in the drop-down.
    void UserChooses(int index) {
        // The index has to be set before the handler is raised, because the handler asks Chosen
        // for it. There is no null check, so the form must be wired first.
        At("cbImageMRU").chosen = index;
        form->Command("cbImageMRU");
    }
    void Type(const std::string& text) { SetText("tbBackupFile", text); }

    // Makes the control if the name is unknown, with the defaults of Control: visible, enabled,
    // nothing chosen. A misspelled name in a test therefore raises no error, and a check that such
    // a control is visible passes.
    Control& At(std::string_view c) { return controls[std::string(c)]; }
    // Being const it cannot add an entry, so an unknown name reads as one shared control with the
    // defaults.
    const Control& Get(std::string_view c) const {
        static const Control none;
        const auto it = controls.find(std::string(c));
        return it == controls.end() ? none : it->second;
    }

    // Not owned, and null while the form is being constructed; the fixture sets it afterwards.
    MainForm* form = nullptr;
    std::map<std::string, Control, std::less<>> controls;
    std::string focus, title;
    bool tabsEnabled = true;
    // Starts on another tab than the one Load selects, so the test of Load can tell that the
    // choice was made.
    int tab = frontend::kRestoreTab;
    std::vector<Box> boxes;
    Strings dialogs;
    std::deque<std::optional<std::string>> answers;  // what the dialogs give, in turn

private:
    // An empty queue counts as a cancelled dialog, just as a queued nullopt does. A test that
    // forgets an answer sees nothing change rather than a crash.
    std::optional<std::string> Answer() {
        if (answers.empty()) return std::nullopt;
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// Paths with '/' between their parts.
class MemoryServices : public FormServices {
public:
    std::string DefaultFolder() override { return "/program"; }
    // Works on a copy, so stored stays as the test set it and can be loaded again. The default
    // folder counts only where none is stored: with "/packs" stored it is noted in loadedWith but
    // not used.
    settings::Settings LoadSettings(const std::string& defaultFolder) override {
        loadedWith = defaultFolder;
        settings::Settings out = stored;
        if (out.currentPath.empty()) out.currentPath = defaultFolder;
        return out;
    }
    void SaveSettings(const settings::Settings& s) override { saved.push_back(s); }
    // Two paths are the same entry when their keys are equal: "/P/GAMES.TPK" and "/p/games.tpk"
    // both give "/P/GAMES.TPK".
    std::string EntryKey(const std::string& entry) override { return settings::UpperAscii(entry); }
    // Cuts at the last '/': "/new/v1.2 pack.tpk" gives "/new", and a path without one gives an
    // empty folder. A backslash is an ordinary character here.
    std::string FolderOf(const std::string& path) override {
        const auto slash = path.rfind('/');
        return slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
    std::string FileNameOf(const std::string& path) override {
        const auto slash = path.rfind('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }
    // The number in the text grows with each call, so every fresh look at the maker's files can be
    // counted.
    std::string MakerFilesText() override { return "maker files " + std::to_string(++makerReads); }
    std::string MakerFilesDetail() override { return "where each was found"; }
    // The request is noted before duringRun is called, so a second backup started from inside
    // would be counted as well. The exception comes last, after the window's messages have had
    // their turn.
    std::optional<std::string> RunBackup(const backup::BackupRequest& request) override {
        backups.push_back(request);
        if (duringRun) duringRun();
        if (raise) throw std::runtime_error("out of memory");
        return filed;
    }
    restore::RestoreStart StartRestore(const std::string& image) override {
        starts.push_back(image);
        if (raise) throw std::runtime_error("out of memory");
        return start;
    }
    // Notes image and port in one string, such as "/p/a.tpk COM1". The raise flag has no effect
    // here; it reaches only RunBackup and StartRestore.
    restore::RestoreResult RestoreImage(const std::string& image, bool com2) override {
        restores.push_back(image + (com2 ? " COM2" : " COM1"));
        if (duringRun) duringRun();
        return restored;
    }
    bool ToolRunning() override { return toolRunning; }
    bool ReadingContents(const std::string& image) override { return reading == image; }
    // No read ends by itself here: reading keeps the image until CancelContents clears it, even
    // after a test has handed the form its report through ShowContents.
    void StartContents(const std::string& image) override {
        reading = image;
        contentsStarts.push_back(image);
    }
    // Counts only calls that ended a read, so the form may cancel when nothing is being read
    // without changing the number.
    void CancelContents() override {
        if (!reading.empty()) ++cancels;
        reading.clear();
    }

    settings::Settings stored;
    std::string loadedWith;
    std::vector<settings::Settings> saved;
    int makerReads = 0;
    std::vector<backup::BackupRequest> backups;
    // The path of the image a backup made; empty means that the backup ended without one.
    std::optional<std::string> filed;
    Strings starts, restores, contentsStarts;
    restore::RestoreStart start;
    restore::RestoreResult restored;
    // Called in the middle of a backup or a restore, where a real tool would be running and the
    // window would still take clicks.
    std::function<void()> duringRun;
    bool raise = false, toolRunning = false;
    std::string reading;
    int cancels = 0;
};

class MainFormTest : public ::testing::Test {
protected:
    // Fills the store first, as Load reads it. It may be called again within a test: the same form
    // then loads afresh, while the boxes, calls and answers noted so far stay and have to be
    // cleared by the test.
    void Open(Strings list = {}, std::string folder = "/packs", int port = 1) {
        services_.stored.PackImageMRU = std::move(list);
        services_.stored.mruLoaded = !services_.stored.PackImageMRU.empty();
        services_.stored.currentPath = std::move(folder);
        services_.stored.port = port;
        form_.Load();
    }
    MemoryView::Control& C(std::string_view name) { return view_.At(name); }
    // Command gives true when the form knows the control, so a wrong name fails here. An ASSERT
    // leaves only this function, and the test itself goes on.
    void Click(std::string_view name) { ASSERT_TRUE(form_.Command(name)) << name; }

    MemoryView view_;
    MemoryServices services_;
    // Has to stand after the view and the services, since members are constructed in the order of
    // their declaration and the form is given both. The two numbers are the version shown as "V
    // 2.7".
    MainForm form_{view_, services_, 2, 7};
    // The view raises the handlers as the window does.
    int wired_ = (view_.form = &form_, 0);
};

// An image in the current folder is listed by its bare name, and one elsewhere with its folder
// behind it, as "My first pack  (/old)". Load chooses none of them.
TEST_F(MainFormTest, LoadShowsTheVersionTheAboutTabThePortAndTheList) {
    Open({"/packs/Games.tpk", "/old/My first pack.tpk"}, "/packs", 2);
    int versions = 0;
    for (const auto& row : frontend::form::Controls()) {
        if (std::string_view(row.name) != "lblProgVersion") continue;
        EXPECT_EQ(C(frontend::form::Name(row)).text, "V 2.7");
        ++versions;
    }
    // Without this count the loop would pass even if no row of the table carried the name.
    EXPECT_EQ(versions, 4);
    EXPECT_EQ(view_.tab, frontend::kAboutTab);
    EXPECT_EQ(view_.title, "Packvault");
    EXPECT_EQ(services_.loadedWith, "/program") << "the default folder, unless one is stored";
    EXPECT_FALSE(C("obPort1").checked);
    EXPECT_TRUE(C("obPort2").checked);
    EXPECT_EQ(C("cbImageMRU").items, Strings({"Games", "My first pack  (/old)"}));
    EXPECT_EQ(C("cbImageMRU").chosen, -1);
    EXPECT_TRUE(C("cbImageMRU").visible);
    EXPECT_EQ(C("lblBackupFolder").text, "Filed in: /packs");
    EXPECT_EQ(C("lblMakerFiles").toolTip, "where each was found");
    EXPECT_TRUE(view_.boxes.empty());
}

TEST_F(MainFormTest, WithoutAListTheDropDownStaysHidden) {
    Open();
    EXPECT_FALSE(C("cbImageMRU").visible);
    EXPECT_TRUE(C("obPort1").checked);
    EXPECT_FALSE(C("obPort2").checked);
}

// The message comes from the settings that were loaded, not from an exception, and Load shows it
// in a single box.
TEST_F(MainFormTest, AStoreThatCouldNotBeReadIsToldOnceAtLoad) {
    services_.stored.storeProblem = "The settings could not be read.";
    Open();
    ASSERT_EQ(view_.boxes.size(), 1u);
    EXPECT_EQ(view_.boxes[0].text, "The settings could not be read.");
    EXPECT_EQ(view_.boxes[0].buttons, win::vbOKOnly | win::vbExclamation);
}

TEST_F(MainFormTest, EachTabSetsTheTitleAndClosesThePanels) {
    Open({"/packs/a.tpk"});
    const std::pair<int, const char*> tabs[] = {{frontend::kRestoreTab, "Packrevive"},
                                                {frontend::kBackupTab, "Packvault"},
                                                {frontend::kSetupTab, "Packvault"},
                                                {frontend::kAboutTab, "Packvault"}};
    // All panels are opened again before each tab is selected, so it is that tab's own handler
    // that has to close them. An image is chosen first because the contents are read for a chosen
    // one.
    for (const auto& [tab, title] : tabs) {
        Click("hotPortHelp");
        Click("hotRestoreHelp");
        view_.UserChooses(0);
        Click("pbContents");
        view_.SelectTab(tab);
        EXPECT_EQ(view_.title, title) << tab;
        for (const char* panel : {"fraPortHelp", "fraRestoreHelp", "fraContents"})
            EXPECT_FALSE(C(panel).visible) << panel << " on tab " << tab;
        EXPECT_TRUE(C("lblMakerFiles").visible) << tab;
        EXPECT_TRUE(services_.reading.empty()) << "the read ends with its panel";
    }
}

TEST_F(MainFormTest, TheBackupTabTakesTheFocusToTheNameBoxAndTheSetupTabLooksAgain) {
    Open();
    // Load may have looked already, so the test compares with the count so far and not with zero.
    const int reads = services_.makerReads;
    view_.SelectTab(frontend::kSetupTab);
    EXPECT_EQ(services_.makerReads, reads + 1) << "the maker's files may have been copied since";
    view_.SelectTab(frontend::kBackupTab);
    EXPECT_EQ(view_.focus, "tbBackupFile");
}

TEST_F(MainFormTest, HelpLinksOpenTheirPanelsAndCloseButtonsCloseThem) {
    Open();
    Click("hotPortHelp");
    EXPECT_TRUE(C("fraPortHelp").visible);
    EXPECT_FALSE(C("lblMakerFiles").visible) << "it would show through the open title strip";
    Click("cbClosePortHelp");
    EXPECT_FALSE(C("fraPortHelp").visible);
    EXPECT_TRUE(C("lblMakerFiles").visible);
    Click("hotRestoreHelp");
    EXPECT_TRUE(C("fraRestoreHelp").visible);
    Click("cbCloseRestoreHelp");
    EXPECT_FALSE(C("fraRestoreHelp").visible);
    // False tells the caller that the form does not handle this control, which leaves it to the
    // host's own window.
    EXPECT_FALSE(form_.Command("lblDosBox")) << "a control of one host is that host's";
}

// Blanks and tabs alone do not count as a name, but blanks around one do no harm. Cases that
// enable and disable take turns, so each has to change the state the one before it left.
TEST_F(MainFormTest, TheStartButtonWaitsForAName) {
    Open();
    const std::pair<const char*, bool> cases[] = {
        {"Games", true}, {"  \t ", false}, {" a ", true}, {"", false}};
    for (const auto& [text, enabled] : cases) {
        view_.Type(text);
        EXPECT_EQ(C("pbStartBackup").enabled, enabled) << '"' << text << '"';
    }
}

TEST_F(MainFormTest, TheSaveDialogGivesTheNameWithoutItsTpkAndTheFolder) {
    struct Case {
        const char* chosen;
        const char* name;
    };
    // Only the last ".tpk" goes, in either case, so "v1.2 pack" keeps its dot. A file called just
    // ".tpk" keeps its name, since nothing would be left of it.
    const Case cases[] = {{"/new/v1.2 pack.tpk", "v1.2 pack"},
                          {"/new/GAMES.TPK", "GAMES"},
                          {"/new/back\\slash.tpk", "back\\slash"},
                          {"/new/.tpk", ".tpk"},
                          {"/new/plain", "plain"}};
    for (const Case& c : cases) {
        // Opens afresh for each case, because the case before moved the current folder to "/new".
        Open({"/packs/a.tpk"});
        view_.Type("Typed");
        view_.dialogs.clear();
        view_.answers = {std::string(c.chosen)};
        Click("pbBackupFile");
        EXPECT_EQ(view_.dialogs, Strings({"save in /packs on Typed"}));
        EXPECT_EQ(C("tbBackupFile").text, c.name) << c.chosen;
        EXPECT_TRUE(C("pbStartBackup").enabled);
        EXPECT_EQ(view_.focus, "pbStartBackup");
        EXPECT_EQ(form_.CurrentPath(), "/new");
        EXPECT_EQ(C("lblBackupFolder").text, "Filed in: /new");
        // The list itself has not changed, but "/packs" is no longer the current folder, so "a"
        // becomes "a  (/packs)". A change of folder therefore has to refill the drop-down.
        EXPECT_EQ(C("cbImageMRU").items, Strings({"a  (/packs)"})) << "items name their folder now";
    }
}

TEST_F(MainFormTest, ACancelledDialogChangesNothing) {
    Open({"/packs/a.tpk"});
    view_.Type("Typed");
    // One cancelled answer for each of the two dialogs opened below.
    view_.answers = {std::nullopt, std::nullopt};
    Click("pbBackupFile");
    Click("pbSelectImage");
    EXPECT_EQ(C("tbBackupFile").text, "Typed");
    EXPECT_EQ(form_.CurrentPath(), "/packs");
    EXPECT_EQ(form_.MRU(), Strings({"/packs/a.tpk"}));
}

// Both old spellings of the games image share the key of the new one, so neither is left, and the
// spelling added last is the one kept. The other entries keep their order behind it.
TEST_F(MainFormTest, TheListKeepsOneEntryPerImageWhateverItsCase) {
    Open({"/p/a.tpk", "/P/GAMES.TPK", "/p/games.tpk", "/p/b.tpk"}, "/p");
    form_.AddToMRU("/p/Games.tpk");
    EXPECT_EQ(form_.MRU(), Strings({"/p/Games.tpk", "/p/a.tpk", "/p/b.tpk"}));
    EXPECT_EQ(C("cbImageMRU").items, Strings({"Games", "a", "b"}));
    EXPECT_EQ(C("cbImageMRU").chosen, 0);
    EXPECT_TRUE(C("pbStartRestore").enabled);
    EXPECT_TRUE(C("pbContents").enabled) << "the contents button follows the start button";
    EXPECT_EQ(view_.focus, "pbStartRestore");
}

TEST_F(MainFormTest, AddingToAnEmptyListShowsTheDropDownWithTheEntryChosen) {
    Open({}, "/other");
    form_.AddToMRU("/p/first.tpk");
    EXPECT_TRUE(C("cbImageMRU").visible);
    EXPECT_TRUE(C("cbImageMRU").enabled);
    EXPECT_EQ(C("cbImageMRU").items, Strings({"first  (/p)"}));
    EXPECT_EQ(C("cbImageMRU").chosen, 0);
}

// The argument counts from 1, unlike the index of the drop-down: 2 takes out b, then 1 twice takes
// out a and c. The choice is cleared although the chosen image, a, is still listed.
TEST_F(MainFormTest, RemovingEntriesRefillsClearsTheChoiceAndDisablesStart) {
    Open({"/p/a.tpk", "/p/b.tpk", "/p/c.tpk"}, "/p");
    view_.UserChooses(0);
    form_.RemoveFromMRU(2);
    EXPECT_EQ(form_.MRU(), Strings({"/p/a.tpk", "/p/c.tpk"}));
    EXPECT_EQ(C("cbImageMRU").items, Strings({"a", "c"}));
    EXPECT_EQ(C("cbImageMRU").chosen, -1);
    EXPECT_FALSE(C("pbStartRestore").enabled);
    EXPECT_FALSE(C("pbContents").enabled);
    form_.RemoveFromMRU(1);
    form_.RemoveFromMRU(1);
    EXPECT_TRUE(form_.MRU().empty());
    EXPECT_FALSE(C("cbImageMRU").visible);
    EXPECT_FALSE(C("cbImageMRU").enabled);
}

// The index 2 belongs to the list before the move. Afterwards the chosen image is the first entry
// and the drop-down stands at 0; an old index of 2 would now mean b.
TEST_F(MainFormTest, ChoosingTheThirdImageMovesItToTheHeadAndStartUsesIt) {
    Open({"/p/a.tpk", "/p/b.tpk", "/p/c.tpk"}, "/p");
    view_.UserChooses(2);
    EXPECT_EQ(form_.MRU(), Strings({"/p/c.tpk", "/p/a.tpk", "/p/b.tpk"}));
    EXPECT_EQ(C("cbImageMRU").chosen, 0);
    Click("pbStartRestore");
    EXPECT_EQ(services_.starts, Strings({"/p/c.tpk"}));
    EXPECT_EQ(services_.restores, Strings({"/p/c.tpk COM1"}));
}

// The folder is shared with the backup, so opening an image from "/q" also changes where the next
// backup is filed.
TEST_F(MainFormTest, TheOpenDialogPutsTheImageFirstAndMovesTheFolder) {
    Open({"/p/a.tpk"}, "/p");
    view_.answers = {std::string("/q/b.tpk")};
    Click("pbSelectImage");
    EXPECT_EQ(view_.dialogs, Strings({"open in /p"}));
    EXPECT_EQ(form_.MRU(), Strings({"/q/b.tpk", "/p/a.tpk"}));
    EXPECT_EQ(form_.CurrentPath(), "/q");
    EXPECT_EQ(C("lblBackupFolder").text, "Filed in: /q");
    EXPECT_TRUE(C("pbStartRestore").enabled);
}

// The form passes the name on with its blanks and adds the path the backup gave back, "/packs/My
// pack.tpk", rather than building one from what was typed.
TEST_F(MainFormTest, ABackupGetsTheFolderTheNameAndThePortAndItsImageGoesFirst) {
    Open({"/packs/old.tpk"}, "/packs", 2);
    view_.Type(" My pack ");
    services_.filed = "/packs/My pack.tpk";
    Click("pbStartBackup");
    ASSERT_EQ(services_.backups.size(), 1u);
    EXPECT_EQ(services_.backups[0].currentPath, "/packs");
    EXPECT_EQ(services_.backups[0].typedName, " My pack ") << "as typed";
    EXPECT_TRUE(services_.backups[0].com2);
    EXPECT_EQ(form_.MRU(), Strings({"/packs/My pack.tpk", "/packs/old.tpk"}));

    services_.filed.reset();
    Click("pbStartBackup");
    EXPECT_EQ(form_.MRU().size(), 2u) << "a backup without an image adds nothing";
}

// The second clicks come from inside RunBackup, through duringRun. If the form let the backup
// start again, RunBackup would call duringRun once more, and so on without end.
TEST_F(MainFormTest, WhileAWorkflowRunsNoSecondStartsAndTheWindowDoesNotClose) {
    Open({"/p/a.tpk"}, "/p");
    view_.Type("Games");
    // Starts as true, so only a refusal by Unload can make the check below pass.
    bool closed = true;
    services_.duringRun = [&] {
        // The window's messages flow while the tool runs: the user clicks again and closes.
        form_.Command("pbStartBackup");
        form_.Command("pbStartRestore");
        closed = form_.Unload();
    };
    Click("pbStartBackup");
    EXPECT_EQ(services_.backups.size(), 1u);
    EXPECT_TRUE(services_.starts.empty());
    EXPECT_FALSE(closed);
    // The one box is the refusal to close; the clicks on the start buttons are passed over without
    // a word.
    ASSERT_EQ(view_.boxes.size(), 1u);
    EXPECT_EQ(view_.boxes[0].text, frontend::mainform::kCloseRefused);
    EXPECT_EQ(view_.boxes[0].buttons, win::vbOKOnly | win::vbCritical);
    EXPECT_TRUE(services_.saved.empty());
    EXPECT_FALSE(form_.Running());
}

// The mark that a workflow runs has to be cleared when an exception ends it. If it stayed set, the
// second click would be ignored, giving one box and not two, and the window could not be closed.
TEST_F(MainFormTest, WhatAWorkflowRaisesIsToldAndTheWindowGoesOn) {
    Open({"/p/a.tpk"}, "/p");
    services_.raise = true;
    view_.Type("Games");
    Click("pbStartBackup");
    Click("pbStartRestore");
    ASSERT_EQ(view_.boxes.size(), 2u);
    for (const Box& box : view_.boxes) {
        EXPECT_EQ(box.text, "out of memory");
        EXPECT_EQ(box.title, frontend::mainform::kErrorTitle);
    }
    EXPECT_FALSE(form_.Running());
    EXPECT_TRUE(form_.Unload());
}

TEST_F(MainFormTest, AMissingImageLeavesTheList) {
    Open({"/p/gone.tpk", "/p/b.tpk"}, "/p");
    view_.UserChooses(0);
    // Choosing the image has put it at the head, so the entry to take out is the first. The
    // restore itself must not be reached.
    services_.start.next = restore::RestoreStart::Next::Removed;
    Click("pbStartRestore");
    EXPECT_EQ(form_.MRU(), Strings({"/p/b.tpk"}));
    EXPECT_FALSE(C("pbStartRestore").enabled);
    EXPECT_TRUE(services_.restores.empty());
}

TEST_F(MainFormTest, ADescriptionIsShownFirstAndAbortOrContinueDecide) {
    // Both ways run on one form, abort first, so the second pass also shows that an abort leaves
    // the form ready for another start.
    for (const bool goOn : {false, true}) {
        services_.restores.clear();
        Open({"/p/a.tpk"}, "/p");
        view_.UserChooses(0);
        services_.start.next = restore::RestoreStart::Next::ShowDescription;
        services_.start.description = "My games\nof 1998";
        Click("pbStartRestore");
        EXPECT_TRUE(C("fraFileInfo").visible);
        EXPECT_EQ(C("tbFileInfo").text, "My games\nof 1998");
        // With the tabs off, the user has to answer by one of the two buttons; the restore waits
        // until then.
        EXPECT_FALSE(view_.tabsEnabled);
        EXPECT_EQ(view_.focus, "pbFileinfoCont");
        EXPECT_TRUE(services_.restores.empty());
        Click(goOn ? "pbFileinfoCont" : "pbFileinfoAbort");
        EXPECT_FALSE(C("fraFileInfo").visible);
        EXPECT_TRUE(view_.tabsEnabled);
        EXPECT_EQ(services_.restores, goOn ? Strings({"/p/a.tpk COM1"}) : Strings());
    }
}

TEST_F(MainFormTest, AnImageThatIsNoPackImageLeavesTheListAfterTheRestore) {
    Open({"/p/bad.tpk", "/p/b.tpk"}, "/p", 2);
    view_.UserChooses(0);
    // This is known only once the restore has run, so the call is noted first and the entry goes
    // afterwards, unlike the missing image above, which never gets that far.
    services_.restored.removeFirstEntry = true;
    Click("pbStartRestore");
    EXPECT_EQ(services_.restores, Strings({"/p/bad.tpk COM2"}));
    EXPECT_EQ(form_.MRU(), Strings({"/p/b.tpk"}));
    EXPECT_FALSE(C("pbStartRestore").enabled);
}

TEST_F(MainFormTest, UnloadWritesThePortTheFolderAndTheList) {
    Open({"/p/a.tpk"}, "/p");
    // The port is taken from the buttons as they stand at closing: 1 was loaded and 2 is saved.
    // The DOSBox path is shown by no control in this test and is carried from Stored into what is
    // saved.
    view_.SetChecked("obPort1", false);
    view_.SetChecked("obPort2", true);
    form_.Stored().dosBoxPath = "C:\\DOSBox\\DOSBox.exe";
    EXPECT_TRUE(form_.Unload());
    ASSERT_EQ(services_.saved.size(), 1u);
    EXPECT_EQ(services_.saved[0].port, 2);
    EXPECT_EQ(services_.saved[0].currentPath, "/p");
    EXPECT_EQ(services_.saved[0].PackImageMRU, Strings({"/p/a.tpk"}));
    EXPECT_EQ(services_.saved[0].dosBoxPath, "C:\\DOSBox\\DOSBox.exe");

    services_.toolRunning = true;  // a tool the window started, outside a handler
    // The form runs no workflow of its own here, so the refusal comes from asking the services,
    // and nothing more is saved.
    EXPECT_FALSE(form_.Unload());
    EXPECT_EQ(services_.saved.size(), 1u);
}

TEST_F(MainFormTest, TheContentsPanelReadsOnceAndShowsTheReport) {
    Open({"/p/a.tpk", "/p/b.tpk"}, "/p");
    view_.UserChooses(0);
    Click("pbContents");
    EXPECT_TRUE(C("fraContents").visible);
    EXPECT_EQ(C("tbContents").text, frontend::contents::ReadingText("a.tpk"));
    Click("pbContents");
    EXPECT_EQ(services_.contentsStarts, Strings({"/p/a.tpk"})) << "a second click leaves it alone";
    form_.ShowContents("a.tpk\n\nThe image is whole.");
    EXPECT_EQ(C("tbContents").text, "a.tpk\n\nThe image is whole.");

    // Another image: the panel was the earlier one's, and its read ends.
    Click("pbContents");
    // The click just before starts no new read, as the list of starts below shows. Choosing the
    // other image then closes the panel and makes the first cancel counted, since the earlier
    // choice found no read to end.
    view_.UserChooses(1);
    EXPECT_FALSE(C("fraContents").visible);
    EXPECT_EQ(services_.cancels, 1);
    Click("pbContents");
    EXPECT_EQ(services_.contentsStarts, Strings({"/p/a.tpk", "/p/b.tpk"}));
    Click("cbCloseContents");
    EXPECT_FALSE(C("fraContents").visible);
    EXPECT_EQ(services_.cancels, 2);
}

}  // namespace

// The main window's handlers over the window's and the machine's interfaces.
#include "frontend/main_form.h"

#include <exception>
#include <utility>

#include "frontend/contents_core.h"
#include "frontend/form.h"
#include "platform/win/codes.h"

namespace frontend::mainform {

namespace {

constexpr char kNameBox[] = "tbBackupFile";
constexpr char kImageList[] = "cbImageMRU";
constexpr char kStartRestore[] = "pbStartRestore";
constexpr char kMakerFiles[] = "lblMakerFiles";

// The name as the save dialog gives it, without its ".tpk"; other dots are the name's own
// ("v1.2 pack").
std::string WithoutImageExtension(std::string name) {
  const std::size_t extension = sizeof backup::kImageExtension - 1;
  if (name.size() > extension &&
      settings::UpperAscii(name.substr(name.size() - extension)) == ".TPK")
    name.resize(name.size() - extension);
  return name;
}

}  // namespace

MainForm::MainForm(FormView& view, FormServices& services, int versionMajor, int versionMinor)
    : view_(view), services_(services), versionMajor_(versionMajor), versionMinor_(versionMinor) {}

template <typename Fn>
void MainForm::Guarded(Fn&& fn) {
  running_ = true;
  try {
    std::forward<Fn>(fn)();
  } catch (const std::exception& e) {
    view_.MsgBox(e.what(), win::vbOKOnly | win::vbCritical, kErrorTitle);
  }
  running_ = false;
}

// ---- Load and Unload ------------------------------------------------------------------------

void MainForm::Load() {
  const std::string version =
      "V " + std::to_string(versionMajor_) + "." + std::to_string(versionMinor_);
  for (const form::Control& row : form::Controls())
    if (std::string_view(row.name) == "lblProgVersion") view_.SetText(form::Name(row), version);

  view_.SetToolTip("pbBackupFile", "Browse...");  // the button shows only its picture
  stored_ = settings::Settings{};
  stored_.currentPath = services_.DefaultFolder();
  // Selecting About raises the tab Click, which sets the caption and hides the help panels.
  view_.SelectTab(kAboutTab);

  stored_ = services_.LoadSettings(stored_.currentPath);
  // Started from the desktop nobody reads stderr: a lost port, folder and list are told here.
  if (!stored_.storeProblem.empty())
    view_.MsgBox(stored_.storeProblem, win::vbOKOnly | win::vbExclamation, kTitle);
  const bool com2 = stored_.port == 2;
  view_.SetChecked(com2 ? "obPort1" : "obPort2", false);
  view_.SetChecked(com2 ? "obPort2" : "obPort1", true);
  // Without a list the drop-down stays as the table makes it: hidden.
  if (stored_.mruLoaded) FillMRUCombo();
  ShowBackupFolder();
  ShowMakerFiles();
}

bool MainForm::Unload() {
  if (running_ || services_.ToolRunning()) {
    view_.MsgBox(kCloseRefused, win::vbOKOnly | win::vbCritical, kTitle);
    return false;
  }
  stored_.port = view_.Checked("obPort1") ? 1 : 2;
  services_.SaveSettings(stored_);
  return true;
}

// ---- Tabs, help panels and the contents panel -----------------------------------------------

void MainForm::TabClick(int tab) {
  // The user may have copied the maker's files, or moved the folder, in the meantime.
  if (tab == kSetupTab) ShowMakerFiles();
  if (tab == kBackupTab) ShowBackupFolder();
  // The window's title follows the tab, as the tool behind it: the restore is Packrevive's.
  view_.SetTitle(tab == kRestoreTab ? "Packrevive" : kTitle);
  if (tab == kBackupTab) view_.Focus(kNameBox);
  view_.SetVisible("fraPortHelp", false);
  view_.SetVisible("fraRestoreHelp", false);
  HideContents();
  view_.SetVisible(kMakerFiles, true);
}

void MainForm::ShowHelp(std::string_view panel) {
  // The port help's title strip is open at the top; the maker's files line would show through.
  if (panel == "fraPortHelp") view_.SetVisible(kMakerFiles, false);
  view_.SetVisible(panel, true);
}

void MainForm::HideContents() {
  view_.SetVisible("fraContents", false);
  services_.CancelContents();
}

void MainForm::ReadContents(const std::string& image) {
  // A second click while this image is read leaves that run alone; another image ends it.
  if (!services_.ReadingContents(image)) {
    view_.SetText("tbContents", contents::ReadingText(services_.FileNameOf(image)));
    services_.StartContents(image);
  }
  ShowHelp("fraContents");
}

void MainForm::ShowContents(const std::string& text) { view_.SetText("tbContents", text); }

void MainForm::ShowBackupFolder() {
  view_.SetFolderText("lblBackupFolder", "Filed in: ", stored_.currentPath);
}

void MainForm::ShowMakerFiles() {
  view_.SetText(kMakerFiles, services_.MakerFilesText());
  view_.SetToolTip(kMakerFiles, services_.MakerFilesDetail());
}

bool MainForm::Command(std::string_view control) {
  if (control == kNameBox)
    tbBackupFile_Change();
  else if (control == "pbBackupFile")
    pbBackupFile_Click();
  else if (control == "pbStartBackup")
    pbStartBackup_Click();
  else if (control == "pbSelectImage")
    pbSelectImage_Click();
  else if (control == kImageList)
    cbImageMRU_Click();
  else if (control == kStartRestore)
    pbStartRestore_Click();
  else if (control == "pbFileinfoAbort")
    pbFileinfoAbort_Click();
  else if (control == "pbFileinfoCont")
    pbFileinfoCont_Click();
  else if (control == "pbContents")
    pbContents_Click();
  else if (control == "hotPortHelp")
    ShowHelp("fraPortHelp");
  else if (control == "hotRestoreHelp")
    ShowHelp("fraRestoreHelp");
  else if (control == "cbCloseContents")
    HideContents();
  else if (control == "cbCloseRestoreHelp")
    view_.SetVisible("fraRestoreHelp", false);
  else if (control == "cbClosePortHelp") {
    view_.SetVisible("fraPortHelp", false);
    view_.SetVisible(kMakerFiles, true);
  } else {
    return false;
  }
  return true;
}

// ---- The recently used list -----------------------------------------------------------------

void MainForm::FillMRUCombo() {
  if (stored_.PackImageMRU.empty()) {
    view_.SetVisible(kImageList, false);
    view_.SetEnabled(kImageList, false);
    return;
  }
  std::vector<std::string> items;
  items.reserve(stored_.PackImageMRU.size());
  for (const std::string& entry : stored_.PackImageMRU)
    items.push_back(settings::MRUItemText(entry, stored_.currentPath));
  view_.SetItems(kImageList, items);
  view_.SetVisible(kImageList, true);
  view_.SetEnabled(kImageList, true);
}

void MainForm::AddToMRU(const std::string& path) {
  settings::PutFirst(stored_.PackImageMRU, path,
                     [this](const std::string& entry) { return services_.EntryKey(entry); });
  FillMRUCombo();
  view_.Choose(kImageList, 0);
  cbImageMRU_Click();
}

void MainForm::RemoveFromMRU(int entryNumber) {
  settings::RemoveEntry(stored_.PackImageMRU, entryNumber);
  FillMRUCombo();
  view_.Choose(kImageList, -1);
  SetStartRestoreEnabled(false);
}

void MainForm::SetStartRestoreEnabled(bool enabled) {
  view_.SetEnabled(kStartRestore, enabled);
  // The contents button follows the start button.
  view_.SetEnabled("pbContents", enabled);
}

void MainForm::cbImageMRU_Click() {
  // Another image: the contents shown were the earlier one's.
  HideContents();
  const int index = view_.Chosen(kImageList);
  const auto& list = stored_.PackImageMRU;
  if (index >= 1 && static_cast<std::size_t>(index) < list.size()) {
    AddToMRU(std::string(list[static_cast<std::size_t>(index)]));
    return;
  }
  const bool selected = index != -1;
  SetStartRestoreEnabled(selected);
  if (selected) view_.Focus(kStartRestore);
}

// ---- Backup ---------------------------------------------------------------------------------

void MainForm::tbBackupFile_Change() {
  view_.SetEnabled("pbStartBackup", backup::IsBackupName(view_.Text(kNameBox)));
}

// The save dialog picks the folder and the name; the backup itself asks about a file that
// exists.
void MainForm::pbBackupFile_Click() {
  const std::optional<std::string> chosen =
      view_.SaveImageDialog(stored_.currentPath, view_.Text(kNameBox));
  if (!chosen || chosen->empty()) return;
  view_.SetText(kNameBox, WithoutImageExtension(services_.FileNameOf(*chosen)));
  view_.Focus("pbStartBackup");
  stored_.currentPath = services_.FolderOf(*chosen);
  FillMRUCombo();
  ShowBackupFolder();
}

void MainForm::pbStartBackup_Click() {
  if (running_) return;
  backup::BackupRequest request;
  request.currentPath = stored_.currentPath;
  request.typedName = view_.Text(kNameBox);
  request.com2 = view_.Checked("obPort2");
  std::optional<std::string> filed;
  Guarded([&] { filed = services_.RunBackup(request); });
  // The image just filed is the one to restore next.
  if (filed) AddToMRU(*filed);
}

// ---- Restore --------------------------------------------------------------------------------

void MainForm::pbSelectImage_Click() {
  const std::optional<std::string> chosen = view_.OpenImageDialog(stored_.currentPath);
  if (!chosen || chosen->empty()) return;
  stored_.currentPath = services_.FolderOf(*chosen);
  ShowBackupFolder();
  AddToMRU(*chosen);
}

void MainForm::pbStartRestore_Click() {
  if (stored_.PackImageMRU.empty() || running_) return;
  std::optional<restore::RestoreStart> start;
  const std::string image = stored_.PackImageMRU.front();
  Guarded([&] { start = services_.StartRestore(image); });
  if (!start) return;
  switch (start->next) {
    case restore::RestoreStart::Next::Removed: RemoveFromMRU(1); break;
    case restore::RestoreStart::Next::ShowDescription: ShowFileInfo(start->description); break;
    case restore::RestoreStart::Next::Restore: RestoreFirstEntry(); break;
  }
}

void MainForm::ShowFileInfo(const std::string& text) {
  view_.SetText("tbFileInfo", text);
  view_.SetVisible("fraFileInfo", true);
  view_.SetTabsEnabled(false);
  view_.Focus("pbFileinfoCont");
}

void MainForm::HideFileInfo() {
  view_.SetVisible("fraFileInfo", false);
  view_.SetTabsEnabled(true);
  view_.Focus(kStartRestore);
}

void MainForm::pbFileinfoAbort_Click() { HideFileInfo(); }

void MainForm::pbFileinfoCont_Click() {
  HideFileInfo();
  RestoreFirstEntry();
}

void MainForm::RestoreFirstEntry() {
  if (stored_.PackImageMRU.empty() || running_) return;
  const std::string image = stored_.PackImageMRU.front();
  const bool com2 = view_.Checked("obPort2");
  restore::RestoreResult result;
  Guarded([&] { result = services_.RestoreImage(image, com2); });
  if (result.removeFirstEntry) RemoveFromMRU(1);
}

void MainForm::pbContents_Click() {
  if (stored_.PackImageMRU.empty()) return;
  ReadContents(stored_.PackImageMRU.front());
}

}  // namespace frontend::mainform

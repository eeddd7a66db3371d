// The main window's behaviour, written once for both windows: what Load and Unload do, what the
// tabs, the links, the buttons, the name box and the drop-down do when the user works them,
// and the recently used list behind the drop-down. The Qt window (frontend/frmMain.cpp) and the
// Win32 one (frontend/frmMain_win32.cpp) render the form table and pass the user's actions in;
// what the handlers do to the window goes through FormView, what they ask of the machine
// (settings, paths, the backup and the restore, the inspector) through FormServices.
//
// Controls are named as in the table (form::Name: "obPort1", "tbBackupFile"). Texts are UTF-8.
// Free of Qt and of host headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/backup_core.h"
#include "frontend/restore_core.h"
#include "frontend/settings.h"

namespace frontend::mainform {

// Shown when the window is to close while a tool runs.
inline constexpr char kCloseRefused[] =
    "You can't close Packvault now! Please close the program that was launched first.";
inline constexpr char kTitle[] = "Packvault";
inline constexpr char kErrorTitle[] = "Packvault error";

// The window as the handlers see it.
class FormView {
 public:
  virtual ~FormView() = default;

  // A control's text: a label's caption, the name box's text, a text box's lines ('\n' between
  // them; a set text box shows its start).
  virtual std::string Text(std::string_view control) const = 0;
  virtual void SetText(std::string_view control, const std::string& text) = 0;
  // A line of `lead` and a folder, shown as the host shows a path that may not fit (its middle
  // left out), the whole folder at hand where the host has tool tips.
  virtual void SetFolderText(std::string_view control, const std::string& lead,
                             const std::string& folder) = 0;
  virtual void SetToolTip(std::string_view control, const std::string& text) = 0;
  virtual void SetEnabled(std::string_view control, bool enabled) = 0;
  // Shown on top of its neighbours, or hidden.
  virtual void SetVisible(std::string_view control, bool visible) = 0;
  virtual bool Visible(std::string_view control) const = 0;
  virtual void Focus(std::string_view control) = 0;
  virtual bool Checked(std::string_view option) const = 0;
  virtual void SetChecked(std::string_view option, bool checked) = 0;

  // The drop-down's items, with none chosen; the chosen item (-1: none), and a choice made
  // without raising the drop-down's own notification.
  virtual void SetItems(std::string_view combo, const std::vector<std::string>& items) = 0;
  virtual int Chosen(std::string_view combo) const = 0;
  virtual void Choose(std::string_view combo, int index) = 0;

  virtual void SetTitle(const std::string& title) = 0;
  // The tab control and its pages, as a whole.
  virtual void SetTabsEnabled(bool enabled) = 0;
  // Selects a tab as a click on its caption does; the window then calls MainForm::TabClick.
  virtual void SelectTab(int tab) = 0;

  // A message box (win::vb* buttons and icon added together); gives the answer.
  virtual int MsgBox(const std::string& text, int buttons, const std::string& title) = 0;
  // The save dialog for a backup, opened in `folder` on `typedName`: the host path chosen, or
  // nothing. The open dialog for an existing pack image.
  virtual std::optional<std::string> SaveImageDialog(const std::string& folder,
                                                     const std::string& typedName) = 0;
  virtual std::optional<std::string> OpenImageDialog(const std::string& folder) = 0;
};

// What the handlers ask of the machine.
class FormServices {
 public:
  virtual ~FormServices() = default;

  // The folder backups go to before the user picks one.
  virtual std::string DefaultFolder() = 0;
  virtual settings::Settings LoadSettings(const std::string& defaultFolder) = 0;
  virtual void SaveSettings(const settings::Settings& settings) = 0;
  // Two entries of the list name the same image when their keys are equal.
  virtual std::string EntryKey(const std::string& entry) = 0;
  // The parts of a host path as the file dialogs give it.
  virtual std::string FolderOf(const std::string& path) = 0;
  virtual std::string FileNameOf(const std::string& path) = 0;
  // The Setup tab's line on the maker's files, and its details.
  virtual std::string MakerFilesText() = 0;
  virtual std::string MakerFilesDetail() = 0;

  // The workflows (frontend/backup_core.h, frontend/restore_core.h).
  virtual std::optional<std::string> RunBackup(const backup::BackupRequest& request) = 0;
  virtual restore::RestoreStart StartRestore(const std::string& image) = 0;
  virtual restore::RestoreResult RestoreImage(const std::string& image, bool com2) = 0;
  // True while a tool that the window started runs (outside the handlers too).
  virtual bool ToolRunning() = 0;

  // The inspector for the contents panel: started on `image` unless it reads it already; its
  // report comes later through MainForm::ShowContents. Cancel ends a run without a report.
  virtual bool ReadingContents(const std::string& image) = 0;
  virtual void StartContents(const std::string& image) = 0;
  virtual void CancelContents() = 0;
};

class MainForm {
 public:
  MainForm(FormView& view, FormServices& services, int versionMajor, int versionMinor);

  // The window has been built: the version on every page, the About tab, the settings read
  // and shown (a store that could not be read is told in a message box).
  void Load();
  // The window is to close: refused (and said) while a tool runs, else the settings written.
  bool Unload();

  // The tab control's tab is now `tab`.
  void TabClick(int tab);
  // A user's action on a control of the table: a click of a button, option or link, a change
  // of the name box's text ("tbBackupFile"), a choice in the drop-down ("cbImageMRU"). False
  // when the control is none of the handlers'.
  bool Command(std::string_view control);

  // The contents panel for `image`, starting the inspector on it unless it reads it already.
  void ReadContents(const std::string& image);
  // The inspector's report on `image` as the panel's text.
  void ShowContents(const std::string& text);
  // The File Info panel with a description; the tabs are locked until Abort or Continue.
  void ShowFileInfo(const std::string& text);

  const settings::Settings& Stored() const { return stored_; }
  settings::Settings& Stored() { return stored_; }
  const std::vector<std::string>& MRU() const { return stored_.PackImageMRU; }
  const std::string& CurrentPath() const { return stored_.currentPath; }
  // True while a handler runs a workflow.
  bool Running() const { return running_; }

  // The list routines: `path` first in the list and chosen (the drop-down's Click raised);
  // entry `entryNumber` (1-based) out of it, nothing chosen, nothing to start; the drop-down
  // filled again (hidden and disabled while the list is empty).
  void AddToMRU(const std::string& path);
  void RemoveFromMRU(int entryNumber);
  void FillMRUCombo();

 private:
  void tbBackupFile_Change();
  void pbBackupFile_Click();
  void pbStartBackup_Click();
  void pbSelectImage_Click();
  void cbImageMRU_Click();
  void pbStartRestore_Click();
  void pbFileinfoAbort_Click();
  void pbFileinfoCont_Click();
  void pbContents_Click();
  void RestoreFirstEntry();
  void ShowHelp(std::string_view panel);
  void HideContents();
  void ShowBackupFolder();
  void ShowMakerFiles();
  void HideFileInfo();
  void SetStartRestoreEnabled(bool enabled);
  // Runs a workflow, marked as running; what it raises beyond its hosts' errors (out of memory
  // and the like) is told in a message box and the window goes on.
  template <typename Fn>
  void Guarded(Fn&& fn);

  FormView& view_;
  FormServices& services_;
  int versionMajor_;
  int versionMinor_;
  settings::Settings stored_;
  bool running_ = false;
};

}  // namespace frontend::mainform

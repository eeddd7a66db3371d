// The workflows' host on Windows, for a backup and for a restore: paths with '\' and '/' as
// separators, the files under the user's names through the W functions, the staging folder
// under the temporary folder, and the tool run while the window waits with its messages
// flowing: pakdump.exe in a console of its own, the maker's DOS PAKBURN in DOSBox for Windows
// (platform/win/dosbox_win32.h), which 64-bit Windows needs for DOS programs.
//
// How a console tool runs. Its console is pvconsole.exe's (frontend/console_win32.cpp, from
// the program folder), started in a new console with the staging folder as its current
// folder; this process never attaches to it, so that closing that window cannot end this
// program. pvconsole.exe gets two inherited pipes, their handle values on its command line.
// Each message is UTF-8 fields, each ended by a NUL:
//   request (to pvconsole.exe)  the tool's path, its command line; once the report has come,
//                               the verdict (an empty one: the window closes at once)
//   report (from pvconsole.exe) "ran", the exit code, the tool's run time in 100 ns units,
//                               its last non-blank lines (the last one last), an empty field;
//                               or "failed", the Windows error of its start, an empty field
// pvconsole.exe's exit code is the tool's, for when no report comes; it ends when either pipe
// breaks.
//
// How the staging folder is locked. Each run's folder ("Packvault-" and a unique tail) holds
// a file ".lock" that this process keeps open without sharing for as long as the run is its
// own. A folder whose lock file can be opened that way belongs to nobody any more (its front
// end died): only those are swept, with the empty placeholders noted in their lock files. A
// folder without a lock file (being made, or kept on purpose) is never swept.
//
// Texts are UTF-8 at this interface and UTF-16 towards Windows.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frontend/backup_core.h"
#include "frontend/restore_core.h"

namespace frontend {

// What a run of the tool does to the window, so that tests can run the host without it.
class WorkflowWindow {
 public:
  virtual ~WorkflowWindow() = default;
  // The owner of the message boxes, and the window brought to the front after a run; may be
  // null.
  virtual HWND Owner() = 0;
  virtual void ShowAtWork(const std::string& text) = 0;
  virtual void HideAtWork() = 0;
  // The tab strip and the pages disabled and the window minimized; Unlock undoes both.
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

// The folders the host works in; an empty one is the system's own (see Win32WorkflowHost).
struct Win32HostFolders {
  std::string program;    // where pakdump.exe is taken from: the folder of this program
  std::string maker;      // the maker's files: %LOCALAPPDATA%\packvault
  std::string temporary;  // where staging folders are made: GetTempPathW
};

// The folder of the running program, in UTF-8 ("C:\" for the root).
std::string Win32ProgramFolder();
// %LOCALAPPDATA%\packvault; empty when Windows does not name the local application data.
std::string Win32MakerFolder();

// UTF-8 <-> UTF-16; invalid input is replaced, never read past its end.
std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);

// What a restore without DOSBox for Windows is told, as one paragraph for a message box.
std::string DosBoxMissingParagraph();

class Win32WorkflowHost : public backup::BackupHost, public restore::RestoreHost {
 public:
  explicit Win32WorkflowHost(WorkflowWindow& window, Win32HostFolders folders = {});
  ~Win32WorkflowHost() override;
  Win32WorkflowHost(const Win32WorkflowHost&) = delete;
  Win32WorkflowHost& operator=(const Win32WorkflowHost&) = delete;

  std::string Join(const std::string& folder, const std::string& name) const override;
  std::string FolderOf(const std::string& path) const override;
  std::string FileNameOf(const std::string& path) const override;
  std::string NameProblem(const std::string& fileName) const override;

  bool Exists(const std::string& path) override;
  bool FolderExists(const std::string& path) override;
  void CreateNew(const std::string& path) override;
  void ReplaceWithCopy(const std::string& source, const std::string& destination) override;
  void CopyToNew(const std::string& source, const std::string& destination) override;
  void MoveToNew(const std::string& source, const std::string& destination) override;
  void Remove(const std::string& path) override;
  std::string CreateFreeFolder(const std::string& parent, const std::string& name) override;
  std::optional<std::string> ReadWhole(const std::string& path) override;
  std::vector<std::string> FileNames(const std::string& folder) override;

  std::string MakeStaging() override;
  void NotePlaceholder(const std::string& staging, const std::string& path) override;
  void StageTool(const std::string& staging, const std::string& codeFile) override;
  void RemoveStaging(const std::string& staging) override;
  void KeepStaging(const std::string& staging) override;

  std::string PortProblem(bool com2) override;
  std::string CodeFile(bool com2) override;
  std::string MissingCodeFileText() override;
  std::string DocumentsFolder() override;

  backup::RunOutcome Launch(const std::string& atWorkText, const std::string& commandLine,
                            const backup::Verdict& verdict) override;
  int MsgBox(const std::string& text, int buttons, const std::string& title) override;
  std::string Grouped(std::int64_t count) override;

  // ---- The restore's own
  bool FileExists(const std::string& path) override;
  std::string DescriptionFile(const std::string& image) override;
  std::optional<std::string> ReadText(const std::string& path) override;
  std::vector<std::string> MissingMakerFiles() override;
  std::string MissingMakerFilesText(const std::vector<std::string>& missing) override;
  // DOSBox for Windows, as FindDosBoxWin32 finds it with the Setup tab's choice.
  std::string RunnerProblem() override;
  restore::ImageHeader ReadHeader(const std::string& image) override;
  std::string ShortBase(const std::string& image) override;
  void StagePakburn(const std::string& staging, const std::string& image,
                    const std::string& shortBase) override;

  // The DOSBox program chosen on the Setup tab (the settings' DOSBoxPath); empty for none.
  void SetChosenDosBox(std::string path) { chosenDosBox_ = std::move(path); }

  // Removes the left-overs "Packvault-*" of the temporary folder whose lock nobody holds;
  // gives how many went. MakeStaging does this first.
  int SweepAbandoned();

  const Win32HostFolders& Folders() const { return folders_; }

 private:
  std::string MakerFile(const std::string& name) const;
  // Launch's two ways: the maker's DOS program in DOSBox, a console tool in pvconsole.exe.
  backup::RunOutcome RunInDosBox(const std::string& program, const std::vector<std::string>& words);
  backup::RunOutcome RunInConsole(const std::string& program, const std::string& commandLine,
                                  const backup::Verdict& verdict);

  WorkflowWindow& window_;
  Win32HostFolders folders_;
  std::map<std::string, HANDLE> locks_;  // this process's staging folders and their lock files
  std::string staging_;                  // the one the tool was staged in last
  std::string chosenDosBox_;
};

}  // namespace frontend

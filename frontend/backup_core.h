// The workflows' host and the backup, written once for both hosts: from the typed name to the filed image and its split
// files. The Linux window reaches it through BackupWorkflow.h (its services adapted to
// BackupHost), the Win32 window through frontend/workflow_host_win32.h.
//
// Texts and paths are UTF-8. A path is the host's own: the host joins and splits it, so that
// '\' is a separator on Windows and a letter of a name on Linux. A host operation that fails
// raises HostError with the run time's error number (platform/win/codes.h) and the host's reason
// in words; the backup catches it at the stage that called it. Free of Qt and of host headers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace frontend::backup {

// A host operation that failed, as the run time's error trap sees it.
class HostError : public std::runtime_error {
 public:
  HostError(int number, std::string reason);
  int Number() const { return number_; }
  const std::string& Reason() const { return reason_; }

 private:
  int number_;
  std::string reason_;
};

// How a run of the tool ended: its exit code, how long it ran (in days, as the run time's
// clock counts) and the last lines it wrote to its window (the last one last; empty where the
// host cannot read them).
struct RunOutcome {
  std::uint32_t exitCode = 0;
  std::vector<std::string> lastLines;
  double elapsedDays = 0;
};

// The workflow's judgement of a run that has ended: empty when it went well (the tool's window
// closes), else a line that says in words what went wrong (the window is held with it, where
// the host can hold it).
using Verdict = std::function<std::string(const RunOutcome&)>;

// What every workflow asks of its host: paths, the staging folder, the run and the user.
class WorkflowHost {
 public:
  virtual ~WorkflowHost() = default;

  // ---- Paths, as the host writes them
  virtual std::string Join(const std::string& folder, const std::string& name) const = 0;
  // The folder of a path and its last part; only the host's separators separate.
  virtual std::string FolderOf(const std::string& path) const = 0;
  virtual std::string FileNameOf(const std::string& path) const = 0;

  // ---- The staging folder, one of this run's own
  // Makes it (locked for this front end, left-overs of dead ones removed first); raises 70.
  virtual std::string MakeStaging() = 0;
  // Removes the staging folder with all it holds; errors are ignored. An empty path: no
  // staging folder was made.
  virtual void RemoveStaging(const std::string& staging) = 0;

  // ---- The run and the user
  // Runs `commandLine` in the staging folder with the window locked and `atWorkText` shown,
  // until the tool has ended and its window has been dealt with as `verdict` says; the window
  // is then unlocked and brought to the front. Raises when the tool cannot be started.
  virtual RunOutcome Launch(const std::string& atWorkText, const std::string& commandLine,
                            const Verdict& verdict) = 0;
  // A message box (win::vb* buttons and icon added together); gives the answer (win::vbOK ...).
  virtual int MsgBox(const std::string& text, int buttons, const std::string& title) = 0;
};

// Everything a backup asks of its host besides.
class BackupHost : public WorkflowHost {
 public:
  // What the host refuses in a file name the user typed, in words; empty when it takes it.
  virtual std::string NameProblem(const std::string& fileName) const = 0;

  // ---- Files under the names the user typed (never opened and truncated in place)
  // True when something (a file, folder or link) is there.
  virtual bool Exists(const std::string& path) = 0;
  virtual bool FolderExists(const std::string& path) = 0;
  // An empty file that did not exist (58 when the name is taken).
  virtual void CreateNew(const std::string& path) = 0;
  // A whole copy of `source` under `destination`, on the disk before it replaces what was
  // there.
  virtual void ReplaceWithCopy(const std::string& source, const std::string& destination) = 0;
  // A copy under a name that must be free (58 when taken); a torn copy is removed again.
  virtual void CopyToNew(const std::string& source, const std::string& destination) = 0;
  // A copy of a received image that could not be filed, under a free name where it survives
  // the staging folder (58 when taken); a torn copy is removed again.
  virtual void KeepCopy(const std::string& source, const std::string& destination) {
    CopyToNew(source, destination);
  }
  // `source` renamed to a name that must be free (58 when taken); needs no space.
  virtual void MoveToNew(const std::string& source, const std::string& destination) = 0;
  // Removes a file; errors are ignored.
  virtual void Remove(const std::string& path) = 0;
  // A new folder `name` in `parent`, else "name (2)", "name (3)" ...; gives its path.
  virtual std::string CreateFreeFolder(const std::string& parent, const std::string& name) = 0;
  // The whole content of a file; nothing when it is not there or cannot be read.
  virtual std::optional<std::string> ReadWhole(const std::string& path) = 0;
  // The names of the files (not folders) in a folder, in byte order.
  virtual std::vector<std::string> FileNames(const std::string& folder) = 0;

  // ---- The staging folder
  // Should the front end die during the run, `path` (the empty placeholder) goes with the
  // staging folder.
  virtual void NotePlaceholder(const std::string& staging, const std::string& path) = 0;
  // The tool and its companion files into the staging folder, and `codeFile` as PAKDUMP.BIN;
  // the tool then runs there. The first failure is raised.
  virtual void StageTool(const std::string& staging, const std::string& codeFile) = 0;
  // The staging folder holds the only copy of a backup: it stays, for good.
  virtual void KeepStaging(const std::string& staging) = 0;

  // ---- The port and the maker's code file
  // Why the tool cannot be started on COM1 (COM2) as the host knows it, in words; empty when
  // nothing speaks against it.
  virtual std::string PortProblem(bool com2) = 0;
  // The code file a backup on that port takes; empty when there is none.
  virtual std::string CodeFile(bool com2) = 0;
  // What the user is told when there is no code file: what is missing and where it goes.
  virtual std::string MissingCodeFileText() = 0;
  // Where a received image that could not be filed is copied; empty for none.
  virtual std::string DocumentsFolder() = 0;

  // ---- The user
  // A count with the user's digit grouping ("4,098").
  virtual std::string Grouped(std::int64_t count) = 0;
};

// What the user chose on the Backup and Setup tabs.
struct BackupRequest {
  std::string currentPath;
  std::string typedName;  // the name box as typed; trimmed only for the file name
  bool com2 = false;
};

// The backup itself. Gives the image that was filed (under the user's name, or where it was
// kept when that could not be written); nothing when the backup ended without one. Every
// outcome ends in at most one message box and the staging folder removed (unless it holds
// the only copy of the image).
std::optional<std::string> RunBackup(BackupHost& host, const BackupRequest& request);

// ---- The pieces, for both windows and their tests

inline constexpr char kImageExtension[] = ".tpk";
inline constexpr char kNeutralBase[] = "PVBACKUP";

// Blanks (space, tab) off both ends.
std::string Trimmed(std::string_view text);
// A name of blanks only is no name.
bool IsBackupName(std::string_view typedName);
// The file name a typed name is filed as: trimmed, with ".tpk" appended unless it ends in
// ".tpk" in any letter case already.
std::string ImageFileName(std::string_view typedName);
// The 8.3 short base of the image's file name (MYFIRS~1 for "My first pack.tpk", GAMES for
// "Games.tpk") where PAKDUMP takes it, else kNeutralBase.
std::string PakdumpBase(std::string_view typedName);
// 1 to 8 letters, digits or _ - ~ ! # $ & ' ( ) @ ^ { }, and not a device name of DOS or
// Windows (COM0 and CONIN$ among them), which PAKDUMP refuses.
bool IsPakdumpBase(std::string_view base);
// "My pack.tpk" -> "My pack"; "<name> files" when that leaves nothing.
std::string SplitFolderName(std::string_view imageFileName);
// .TB0 to .TBF, .TPL, .TDB, in any letter case.
bool IsSplitFileName(std::string_view name);
// "PAKDUMP.EXE <short base>", followed by " 9600 2" for COM2.
std::string BackupCommandLine(std::string_view shortBase, bool com2);
// Magic "TPK", at least the announced length + 8 bytes, the trailer FF FF at the end.
bool IsCompleteImage(std::string_view bytes);
// "PAKDUMP said:" and the tool's last non-blank lines (at most three); empty without any.
std::string QuotedToolLines(const std::vector<std::string>& toolLines);
// A path in `folder` for the image's name with " (n)" before its ".tpk", n the first number
// from 1 for which `exists` is false.
std::string UniqueImagePath(
    const std::string& folder, std::string_view typedName,
    const std::function<std::string(const std::string&, const std::string&)>& join,
    const std::function<bool(const std::string&)>& exists);

// How a run that left no whole image is reported: the message box, its title, and the line
// the tool's window is held with. The tool's last lines choose the cause where they name one;
// otherwise the exit code does. `tinyImage`: an image of at most 6 bytes was left.
struct RunFailure {
  std::string message;
  std::string title;
  std::string consoleLine;
};
RunFailure NoImageFailure(bool tinyImage, std::int32_t exitCode,
                          const std::vector<std::string>& toolLines);

}  // namespace frontend::backup

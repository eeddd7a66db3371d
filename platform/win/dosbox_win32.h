// DOS programs on Windows: 64-bit Windows cannot run them, so the pack writer runs in DOSBox
// for Windows, with the same batch file and configuration as on Linux (dosbox_config.h).
//
// How this works. FindDosBoxWin32 looks for DOSBox.exe where the user chose it, along PATH and
// in its usual install folders. A DosBoxRunWin32 makes a private folder of its own under the
// user's temporary folder, writes RUN.BAT (the program, its words, the exit-code ladder) and
// DOSBOX.CONF there, and gives the start of DOSBox; the DOS port the program's words name
// (COM1, or COM2 for the port word 2) is the Windows COM port the user chose, the other port
// is disabled. DOSBox for Windows opens files through the ANSI code page, so every path it is
// given is one that code page can write (a folder's short name where its long one cannot be);
// DOSBOX.CONF is written in that code page. Texts at this interface are UTF-8.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/win/codes.h"
#include "platform/win/handles.h"

namespace win {

// A run that cannot be made: the run time's error number (codes.h) and why, in words.
class DosBoxError : public std::runtime_error {
 public:
  DosBoxError(int number, const std::string& reason)
      : std::runtime_error(reason), number_(number) {}
  int Number() const { return number_; }

 private:
  int number_;
};

// Where DOSBox was found.
enum class DosBoxPlace { None, Chosen, Path, InstallFolder };

struct DosBoxProgram {
  std::string path;  // DOSBox.exe (or the file the user chose); empty when none was found
  DosBoxPlace place = DosBoxPlace::None;
};

// Looks for DOSBox in this order: `chosen` (the Setup tab's choice) when it names an existing
// file; DOSBox.exe in a folder of PATH; DOSBox.exe in %ProgramFiles(x86)%\DOSBox-0.74-3,
// %ProgramFiles(x86)%\DOSBox-0.74, %ProgramFiles%\DOSBox-0.74-3, %ProgramFiles%\DOSBox-0.74,
// then in the folders %LOCALAPPDATA%\Programs\DOSBox*, %ProgramFiles(x86)%\DOSBox-* and
// %ProgramFiles%\DOSBox-* (of each, the highest name first: the newest version).
DosBoxProgram FindDosBoxWin32(const std::string& chosen);

// The place in a few words ("chosen on the Setup tab", ...); empty for None.
std::string DosBoxPlaceText(DosBoxPlace place);

// What the Setup and Restore tabs say when DOSBox was not found: lines end in "\n", each
// shorter than 70 columns.
std::string DosBoxMissingText();

// One DOS program's run in DOSBox for Windows. The folder goes with the object.
class DosBoxRunWin32 {
 public:
  // Prepares the run of `program` (a DOS program's path) with `words` in `currentFolder`,
  // its DOS port on Windows' COM<comPort>. Throws DosBoxError 52 (Bad file name or number) for
  // a word or program name that is not a plain DOS word, a path DOSBox cannot take (a double
  // quote, a %, a control character, or letters outside the ANSI code page) or a port out of
  // 1 to 255; 53 (File not found) when `dosbox` or `program` is not an existing file; 76 (Path
  // not found) when `currentFolder` is not an existing folder; 70 (Permission denied) when the
  // run's folder cannot be made or written.
  DosBoxRunWin32(const std::string& dosbox, const std::string& program,
                 const std::vector<std::string>& words, const std::string& currentFolder,
                 int comPort);
  ~DosBoxRunWin32();
  DosBoxRunWin32(const DosBoxRunWin32&) = delete;
  DosBoxRunWin32& operator=(const DosBoxRunWin32&) = delete;

  // The run's folder (mounted as Y:), without a trailing backslash.
  const std::string& Folder() const { return folder_; }
  // What CreateProcessW starts: the program (DOSBox.exe, or cmd.exe for a chosen batch file)
  // and the whole command line, "<dosbox>" -conf "<folder>\DOSBOX.CONF" -noconsole (for a
  // batch file: cmd.exe /d /v:off /s /c ""<batch file>" -conf ...").
  const std::string& Application() const { return application_; }
  const std::string& CommandLine() const { return commandLine_; }
  // Variables added to DOSBox's environment ("NAME=value"): no sound, a centred window.
  std::vector<std::string> Environment() const;
  // Starts DOSBox with the run's folder as its current one (what it writes beside itself, as
  // the stdout.txt and stderr.txt of -noconsole, goes with the run), with this process's
  // environment and Environment(): the process handle, for the caller to wait on and close.
  // Throws DosBoxError 53 when it cannot be started.
  void* Start() const;
  // True once the ladder has written the program's exit code: the program ran to its end.
  bool ProgramEnded() const;
  // The program's exit code: the ladder's code, else 254 (DOSBox ended before the program did:
  // it could not start, or its window was closed).
  DWORD ExitCode() const;

 private:
  std::string folder_;
  std::string application_;
  std::string commandLine_;
};

}  // namespace win

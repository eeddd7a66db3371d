// The files of a DOS program's run in DOSBox, made the same way on every host: the words that
// may stand in the batch file, the port a command line uses, the program information file's
// settings, the batch file with its exit-code ladder, the exit file's code and DOSBox's
// configuration. Texts are UTF-8; free of Qt and of any host header, so that the Linux run
// (dosbox.h) and the Windows run (dosbox_win32.h) write byte for byte the same files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/handles.h"

namespace win {

// Settings of the program information file beside a DOS program (<BASE>.PIF): whether DOSBox
// ends with the program, and the memory it needs.
struct DosSettings {
  bool closeOnExit = true;
  int memoryMb = 16;  // DOSBox's memsize: "memory=<KB>" rounded up to whole MB, 1 to 63
};

// The host-free forms. A namespace of their own keeps them apart from the Qt forms of
// dosbox.h, which take the same arguments as QString.
namespace dos {

// A word that may stand in a DOS command line as it is: 1 to 8 characters, optionally a dot
// and 1 to 3 more, of letters, digits and - _ ~ ! # $ ' ( ) @ ^ { } (nothing the command
// interpreter reads as redirection, a pipe, a variable or a separator).
bool IsPlainDosWord(std::string_view word);

// The COM port a command line in the dump tool's form ("<file>[ <baudrate>[ <port>]]") uses:
// 1 (COM2) when its port word is 2, else 0 (COM1).
int ComPortInUse(const std::vector<std::string>& arguments);

// The settings a program information file's bytes give: lines "close_on_exit=no" and
// "memory=<KB>"; anything else keeps the defaults.
DosSettings ParseDosSettings(std::string_view pif);

// The batch file: the program with its words, then the ladder that writes the exit code as a
// decimal number into `exitFile` (a DOS path). Lines end in CR LF.
std::string ExitLadderBatch(std::string_view dosProgram, const std::vector<std::string>& words,
                            std::string_view exitFile);

// The exit code the ladder wrote, from the exit file's bytes (its first 16 are read), or
// nothing when they hold no code from 0 to 255.
std::optional<DWORD> ParseExitCode(std::string_view bytes);

// A folder path that can stand between double quotes in DOSBox's mount command; its start-up
// lines are a batch file too, so a % could name a variable there.
bool MountablePath(std::string_view path);

// What the DOSBox configuration needs to know. Folders are given as DOSBox's host takes them
// (already cleaned: the program folder is compared with the current one as it is).
struct DosBoxLayout {
  std::string currentFolder;  // host folder mounted as C:
  std::string programFolder;  // host folder of the program; D: when it is not the current folder
  std::string runFolder;      // the run's temporary folder, Y:
  std::string com1, com2;     // realport values, empty for a port left out (disabled)
  DosSettings settings;
  bool ownWindow = false;  // DOSBox shows its own window (a display is there)
};
// The configuration file's text (lines end in LF); its [autoexec] mounts the folders and calls
// Y:\RUN.BAT.
std::string DosBoxConfiguration(const DosBoxLayout& layout);

// The names of the run's files in its folder (Y:).
inline constexpr const char* kBatchFile = "RUN.BAT";
inline constexpr const char* kConfigurationFile = "DOSBOX.CONF";
inline constexpr const char* kExitFile = "EXIT.TXT";

}  // namespace dos
}  // namespace win

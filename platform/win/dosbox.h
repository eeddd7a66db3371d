// DOS programs in DOSBox: what the process start does with an MZ executable or a .COM file.
//
// How this works. Such a program cannot run on the host, so it runs in DOSBox as old Windows
// ran DOS programs in its DOS box: the current folder is mounted as C: (the program's own folder
// as D: when it was found elsewhere), the COM port the command line names (COM1, or COM2 for
// the port word 2) is the host device the dump tool would use and the other port is left out,
// and the command line runs from a generated batch file whose IF ERRORLEVEL ladder (255 down
// to 0) writes the program's exit code into a file; the launcher reports that code. On a
// desktop DOSBox's window, centred on the screen, is the program's screen (DOSBox's title names
// the running program); DOSBox's own output goes to a log file, read only when DOSBox ended
// before the program did. The batch file, the configuration, the log and the exit file live in a
// private temporary folder of the run (mounted as Y:), removed when the run is over. Words of
// the command line go into the batch file only when they are plain DOS words (an 8.3 name, a
// number), so that nothing the user chose can change what the batch file does.
#pragma once

#include <memory>
#include <optional>

#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "platform/win/dosbox_config.h"
#include "platform/win/process.h"

namespace win {

// An MZ executable (by its first two bytes), or a .COM file that is not a host program (an ELF
// file or a script); false for a file that cannot be read.
bool IsDosProgram(const QString& path);

// A word that may stand in a DOS command line as it is: 1 to 8 characters, optionally a dot
// and 1 to 3 more, of letters, digits and - _ ~ ! # $ ' ( ) @ ^ { } (nothing the command
// interpreter reads as redirection, a pipe, a variable or a separator).
bool IsPlainDosWord(const QString& word);

// The host device of COM1 (0) or COM2 (1), as the dump tool picks it: PAKDUMP_COM1/2 when set,
// else the first (second) adapter in /dev/serial/by-id in name order, else /dev/ttyS0 (ttyS1).
QString HostSerialDevice(int com);

// DOSBox opens "/dev/" followed by its realport value: the device path relative to /dev
// ("ttyUSB0", "pts/3", "../tmp/link"). Empty when the path cannot stand in the configuration
// (not absolute, or with blanks or control characters).
QString RealPortFor(const QString& device);

// The COM port a command line in the dump tool's form ("<file>[ <baudrate>[ <port>]]") uses:
// 1 (COM2) when its port word is 2, else 0 (COM1).
int ComPortInUse(const QStringList& arguments);

// Settings of the program information file beside a DOS program (<BASE>.PIF), DosSettings of
// dosbox_config.h.
DosSettings ReadDosSettings(const QString& program);

// The batch file: the program with its words, then the ladder that writes the exit code as a
// decimal number into `exitFile` (a DOS path). Lines end in CR LF.
QString ExitLadderBatch(const QString& dosProgram, const QStringList& words,
                        const QString& exitFile);

// The exit code written by the ladder, or nothing when the file is missing or holds no code.
std::optional<DWORD> ReadExitCode(const QString& hostPath);

// What the DOSBox configuration needs to know.
struct DosBoxLayout {
  QString currentFolder;  // host folder mounted as C:
  QString programFolder;  // host folder of the program; D: when it is not the current folder
  QString runFolder;      // the run's temporary folder, Y:
  QString com1, com2;     // realport values, empty for a port left out (disabled)
  DosSettings settings;
  bool ownWindow = false;  // DOSBox shows its own window (a display is there)
};
// The configuration file's text; its [autoexec] mounts the folders and calls Y:\RUN.BAT.
QString DosBoxConfiguration(const DosBoxLayout& layout);

// One DOS program's run in DOSBox: its temporary folder, and the start that the launcher makes
// instead of the program's own.
class DosBoxRun {
 public:
  // Prepares the run of `request`; raises RuntimeError 52 (Bad file name) for a word or name
  // that cannot stand in the batch file, 53 when DOSBox is not installed, 70 when the run's
  // folder cannot be written.
  explicit DosBoxRun(const StartRequest& request);
  // The start of DOSBox itself: its program and arguments.
  const QString& Program() const { return dosbox_; }
  QStringList Arguments() const;
  // Variables added to the environment of DOSBox ("NAME=value").
  QStringList Environment() const;
  // Where DOSBox's own output (its standard output and error) goes.
  QString LogFile() const;
  // True once the ladder has written the program's exit code: the program ran to its end.
  bool ProgramEnded() const;
  // The last `count` lines of DOSBox's log, trailing blanks and blank lines left out; only the
  // log's last 16 KB are read.
  QStringList LogTail(int count) const;
  // The program's exit code: the ladder's code when it ran, else 254 (DOSBox ended before the
  // program did: it could not start, or its window was closed), or DOSBox's 128 + n when a
  // signal ended it.
  DWORD ExitCode(DWORD dosboxExitCode, bool endedBySignal) const;
  QString Folder() const { return folder_.path(); }

 private:
  // Created private (0700) in the temporary folder, removed with the run.
  QTemporaryDir folder_{QDir::tempPath() + QStringLiteral("/packvault-dos-XXXXXX")};
  QString dosbox_;
  bool ownWindow_ = false;
};

// The name of the program DOSBox is started as, found along PATH; empty when it is missing.
QString FindDosBox();

}  // namespace win

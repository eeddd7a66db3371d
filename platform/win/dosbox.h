// DOS programs in DOSBox: what the process start does with an MZ executable or a .COM file.
//
// How this works. Such a program cannot run on the host, so it runs in DOSBox as old Windows
// ran DOS programs in its DOS box: the current folder is mounted as C: (the program's own folder
// as D: when it was found elsewhere), COM1 and COM2 are the host devices the dump tool would
// use, and the command line runs from a generated batch file whose IF ERRORLEVEL ladder
// (255 down to 0) writes the program's exit code into a file; the launcher reports that code.
// The batch file, the configuration and the exit file live in a private temporary folder of the
// run (mounted as Y:), removed when the run is over. Words of the command line go into the
// batch file only when they are plain DOS words (an 8.3 name, a number), so that nothing the
// user chose can change what the batch file does.
#pragma once

#include <memory>
#include <optional>

#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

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

// Settings of the program information file beside a DOS program (<BASE>.PIF): whether DOSBox
// ends with the program, and the memory it needs.
struct DosSettings {
  bool closeOnExit = true;
  int memoryMb = 16;  // DOSBox's memsize: "memory=<KB>" rounded up to whole MB, 1 to 63
};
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
  QString com1, com2;     // realport values, empty for a port left out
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
  // The program's exit code, given DOSBox's own: the ladder's code when it ran, else DOSBox's
  // code when that is not 0, else 254 (DOSBox ended before the program did).
  DWORD ExitCode(DWORD dosboxExitCode) const;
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

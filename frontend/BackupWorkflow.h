// The backup workflow of Packvault: names the target, obtains its 8.3 short base, stages
// PAKDUMP and its companion files, runs it through the launch sequence, judges what it left
// behind and files the image under the long name.
//
// The services it needs (file-system object, launcher, window, message boxes) are
// parameters, so that tests run it without a screen. The types shared with the restore
// workflow live here as well.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

#include "frontend/DosShell.h"
#include "frontend/backup_core.h"
#include "frontend/MakerFiles.h"
#include "platform/win/dialogs.h"
#include "platform/win/filesystem.h"
#include "platform/win/long_names.h"

namespace frontend {

// What a workflow runs on: the file-system object, the message boxes and file dialogs, the
// launcher with its flag launchBusy, and the window as the launch sequence changes it. The
// clock is the run time's (win::Now), which tests replace.
struct WorkflowServices {
  win::FileSystemObject& fs;
  win::Dialogs& dialogs;
  DosShell& shell;
  LaunchWindow& window;
  QString programFolder;  // where the tools and their companion files are taken from
  // Where a received image is kept when it cannot be filed under the chosen name.
  QString documentsFolder;
  // The user's folder for the maker's files, looked at before the program folder.
  QString makerFolder = MakerFolder();
  // The host device of COM1 (0) or COM2 (1), as the dump tool picks it.
  std::function<QString(int)> portDevice = DefaultPortDevice;
  // Files under the names the user typed: the image filed, its split files.
  win::LongNameFiles* files = &win::LongNameFiles::Host();

  static QString DefaultPortDevice(int com);
};

// What the user chose on the Backup and Setup tabs.
struct BackupRequest {
  QString currentPath;
  QString typedName;  // the name box as typed; trimmed only for the file name
  bool com2 = false;
};

// The image that was filed under the user's name; the window adds it to the recently used
// list. Empty when the backup ended without one.
using BackupResult = std::optional<QString>;

// The folder new backups go to before the user picks one: the program folder while it can be
// written, else the user's documents folder.
QString DefaultImageFolder(const QString& programFolder, const QString& documentsFolder);

// A name of blanks only is no name.
bool IsBackupName(const QString& typedName);

// A path in `folder` for the image's name (trimmed, ".tpk" not doubled) with " (n)" before its
// ".tpk", n the first number from 1 for which no file exists yet.
QString UniqueImagePath(win::FileSystemObject& fs, const QString& folder, const QString& typedName);

// The file name a typed name is filed as: trimmed, with ".tpk" appended unless it ends in
// ".tpk" in any letter case already. Every other character stays as typed.
QString ImageFileName(const QString& typedName);
// What the host refuses in the typed name, in words; empty when it takes it.
QString BackupNameProblem(const QString& typedName);
// currentPath, a separator and ImageFileName.
QString BackupTarget(const QString& currentPath, const QString& typedName);
// The name PAKDUMP writes the image under in the staging folder: the 8.3 short base of the
// image's file name (MYFIRS~1 for "My first pack.tpk", GAMES for "Games.tpk") where that is a
// name PAKDUMP takes, else kNeutralBase (a device name such as CON, characters DOS refuses).
QString PakdumpBase(const QString& typedName);
inline const QString kNeutralBase = QString::fromLatin1(backup::kNeutralBase);
// True for a base name PAKDUMP accepts for its image: 1 to 8 letters, digits or
// _ - ~ ! # $ & ' ( ) @ ^ { }, and not a device name that PAKDUMP refuses.
bool IsPakdumpBase(const QString& base);
// The folder that split files go into beside the image: the image's name without ".tpk"
// ("My pack.tpk" -> "My pack"); "<name> files" when that leaves nothing.
QString SplitFolderName(const QString& imageFileName);
// True for the name of a file that PAKDUMP's split writes: .TB0 to .TBF, .TPL, .TDB.
bool IsSplitFileName(const QString& name);
// "PAKDUMP.EXE <short base>", followed by " 9600 2" for COM2.
QString BackupCommandLine(const QString& shortBase, bool com2);

// How a run that left no whole image is reported: the message box, its title, and the line
// that the tool's window is held with.
struct RunFailure {
  QString message;
  QString title;
  QString consoleLine;
};
// The tool's own last lines (`toolLines`, the last one last) choose the cause where they name
// one (port, no link, no pack, full disk, refused name); they are quoted under the message.
// Otherwise the exit code chooses, as before. `tinyImage`: an image of at most 6 bytes was left.
RunFailure NoImageFailure(bool tinyImage, std::int32_t exitCode, const QStringList& toolLines);
// The lines of the tool quoted under a message: "PAKDUMP said:" and its last non-blank lines
// (at most three); empty without any.
QString QuotedToolLines(const QStringList& toolLines);
// A staging image is a received backup only when it is a whole pack image file: magic
// "TPK", at least the announced length + 8 bytes, and the trailer FF FF at its end. The
// bytes are the file's whole content.
bool IsCompleteImage(const QByteArray& bytes);
// A count with the user's digit grouping, as the pattern "#,#" gives it.
QString FormatGrouped(std::int64_t count);

BackupResult RunBackup(const WorkflowServices& services, const BackupRequest& request);

}  // namespace frontend

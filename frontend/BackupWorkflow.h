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
#include <optional>

#include "frontend/DosShell.h"
#include "frontend/MakerFiles.h"
#include "platform/win/dialogs.h"
#include "platform/win/filesystem.h"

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

// A path in `folder` for the trimmed name with " (n)" and ".tpk", n the first number from 1 for
// which no file exists yet.
QString UniqueImagePath(win::FileSystemObject& fs, const QString& folder, const QString& typedName);

// currentPath, a separator, the trimmed name and ".tpk" (also when it ends in one already).
QString BackupTarget(const QString& currentPath, const QString& typedName);
// "PAKDUMP.EXE <short base>", followed by " 9600 2" for COM2.
QString BackupCommandLine(const QString& shortBase, bool com2);
// A staging image is a received backup only when it is a whole pack image file: magic
// "TPK", at least the announced length + 8 bytes, and the trailer FF FF at its end. The
// bytes are the file's whole content.
bool IsCompleteImage(const QByteArray& bytes);
// A count with the user's digit grouping, as the pattern "#,#" gives it.
QString FormatGrouped(std::int64_t count);

BackupResult RunBackup(const WorkflowServices& services, const BackupRequest& request);

}  // namespace frontend

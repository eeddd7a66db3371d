// The restore workflow of Packvault: checks the image offered for restoring (entry 1 of the
// recently used list), shows its description file when there is one, stages PAKBURN with a
// copy of the image, runs it through the launch sequence and reports how it ended: an error
// message (and PAKBURN's window held with a line that says what went wrong), or a short
// message naming the image after a run that ended well.
#pragma once

#include <QString>

#include "frontend/BackupWorkflow.h"

namespace frontend {

// "PAKBURN.EXE <short base>", followed by " 9600 2" for COM2.
QString RestoreCommandLine(const QString& shortBase, bool com2);
// The description file beside an image: same folder and base name, extension ".txt".
QString DescriptionFile(win::FileSystemObject& fs, const QString& image);
// The header test before a restore: magic exactly "TPK" and a file of at least the announced
// length + 6 bytes. `header` holds the first bytes of the file (up to six).
bool IsRestorableImage(const QByteArray& header, qint64 fileSize);

// Where the Start button leads.
struct RestoreStart {
  enum class Next {
    Removed,          // the image is missing: message shown, entry 1 must go
    ShowDescription,  // show `description` in the File Info panel; Abort or Continue
    Restore,          // no description file: RestoreImage at once
  };
  Next next = Next::Restore;
  QString description;
};

RestoreStart StartRestore(const WorkflowServices& services, const QString& image);

// True when the image is not a valid pack image file and entry 1 must leave the list.
struct RestoreResult {
  bool removeFirstEntry = false;
};

RestoreResult RestoreImage(const WorkflowServices& services, const QString& image, bool com2);

}  // namespace frontend

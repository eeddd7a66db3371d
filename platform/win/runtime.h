// The form run time's small services: the message pump, the time of day, the current drive
// and folder, and plain file access by name.
//
// The clock is replaceable: the default one reads the host's local time and pauses by letting
// Qt wait for window messages; tests install a ManualClock (platform/win/scripted.h) whose
// pauses cost no time at all, so that no test ever sleeps.
#pragma once

#include <QByteArray>
#include <QString>

#include "platform/win/types.h"

namespace win {

// Processes the window messages that are pending now and returns (never blocks).
void DoEvents();

// Lets the window process its messages for a short while: returns after `ms` milliseconds or
// earlier, when a message came in. The wait of a polling loop (between two polls) uses it so
// that it neither spins nor stops the window. Goes through the clock in use.
void WaitForMessages(int ms);

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since local midnight, with fractions (the run time's Timer).
  virtual double Timer() = 0;
  // The date and time of day as days since 30 December 1899, the fraction being the time of
  // day (the run time's Now); differences of two readings are in days.
  virtual double Now() = 0;
  // The pause of WaitForMessages.
  virtual void Wait(int ms) = 0;
  // A pause during which no message is processed (the run time's Sleep).
  virtual void Sleep(int ms) = 0;
};

// The clock in use; nullptr selects the host clock. The caller keeps ownership.
void SetClock(Clock* clock);
Clock& CurrentClock();
double Timer();
double Now();
void Sleep(int ms);

// Current drive and folder. ChDrive takes the first character of its argument ("D", "d:\x");
// any letter A to Z is accepted (the host has one tree under every drive), anything else
// raises 68. ChDir drops a drive prefix and changes the host's current folder; a bare drive
// ("D:") changes nothing; a missing folder raises 76.
void ChDrive(const QString& drive);
QChar CurDrive();  // upper-case letter, initially 'C'
void ChDir(const QString& path);
QString CurDir();  // host form

// "Open ... For Append" followed by "Close": creates the file empty when it does not exist and
// leaves an existing one as it is. Raises 52 for a name the host cannot take, 76 without its
// folder, 70 when access is refused (also a new file in a folder that is read-only, that is one
// its owner may not write), 75 when it cannot be opened otherwise; 70 and 75 carry the host's
// reason ("Permission denied", "Read-only file system", ...) as their description.
void CreateOrTouchFile(const QString& path);

// "Open ... For Binary Access Read" and a read of up to `count` bytes from the start. Raises 53
// when the file does not exist, 75 when it cannot be opened. Fewer bytes come back at its end.
QByteArray ReadFileBytes(const QString& path, int count);

// The host's text for an errno value ("Permission denied").
QString HostReason(int error);

// True when new files can be made in the folder: it exists, its owner may write it (the
// layer's read-only, as for files) and the host grants this user write access.
bool FolderWritable(const QString& path);

// The user's documents folder: the desktop's, as QStandardPaths names it (XDG_DOCUMENTS_DIR of
// $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Documents), when it is there; else HOME.
QString DocumentsFolder();

// The folder the program was started from (the run time's App.Path).
QString AppPath();

}  // namespace win

// Run folders: the private folder in which one run of a tool takes place.
//
// How this works. Every run gets a folder of its own under the temporary folder, named after
// the front end with a unique tail ("Packvault-k3Xq9a"), mode 0700. The front end holds a lock
// on a file inside it (.lock) for as long as the run is its own, so that several front ends
// can stage runs side by side and a clean-up touches only its own folder. Left-overs of a run
// whose front end died carry a lock that nobody holds any more: only those are removed. A
// folder without a lock file (being made this moment, or kept on purpose) is never removed.
#pragma once

#include <QString>

namespace win {

// Makes a new run folder "<parent>/<prefix>-XXXXXX" (mode 0700) and locks it for this process.
// Raises 70 (with the host's reason) when it cannot be made.
QString CreateRunFolder(const QString& parent, const QString& prefix);

// Notes in the run folder a file the run made elsewhere that is worthless should the front end
// die (a backup's empty placeholder): a sweep that removes the folder removes the file too,
// but only while it is still an empty regular file.
void NoteRunPlaceholder(const QString& folder, const QString& path);

// Drops this process's lock on a run folder (after the folder has been removed).
void ReleaseRunFolder(const QString& folder);

// The folder must outlive the run (it holds the only copy of a backup): its lock file goes,
// so that no later sweep takes it for abandoned.
void KeepRunFolder(const QString& folder);

// Removes the run folders "<parent>/<prefix>-*" of this user whose lock nobody holds, with
// the placeholders noted in them; gives how many folders went.
int RemoveAbandonedRunFolders(const QString& parent, const QString& prefix);

}  // namespace win

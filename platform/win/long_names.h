// Files under the names the user typed, for filing a backup where the user chose.
//
// How this works. The file-system object reads paths as the front end's platform does ('\' and
// '/' both separate, a drive prefix is dropped, a remembered 8.3 alias is found). A name that
// the user typed is taken as it stands instead: here a path is a host path, every character of
// the last part but the host's separator belongs to the name ("back\slash.tpk" is one file on
// Linux). New files are always created new (never an existing file opened and truncated); a
// file that replaces another is written whole under a temporary name beside it, flushed to the
// disk and renamed over it, so that the earlier file stays until the new one is complete.
//
// Errors are raised as win::RuntimeError: 76 without the folder, 70 when access is refused
// (also a folder that its owner may not write), 58 when a new file's name is taken, 52 for a
// name the host cannot take, 75 otherwise; 70, 75 and 52 carry the host's reason.
#pragma once

#include <QString>
#include <QStringList>

namespace win {

// What the host refuses in a file name the user types, in words ("/" separates folders ...);
// empty when the host takes it.
QString LongNameProblem(const QString& name);

// The folder and the base name (no extension) of a host path as the user's file dialog gives
// it: only the host's separator separates.
QString LongParentFolder(const QString& path);
QString LongBaseName(const QString& path);

class LongNameFiles {
 public:
  virtual ~LongNameFiles() = default;
  // The host's files; tests put a disk that fails in its place.
  static LongNameFiles& Host();

  // True when something (a file, folder or link) is there under the path.
  virtual bool Exists(const QString& path) const;
  virtual bool FolderExists(const QString& path) const;
  // Creates an empty file that did not exist (58 when the name is taken).
  virtual void CreateNew(const QString& path);
  // Puts a copy of `source` under `destination`, whole or not at all: an earlier file there is
  // replaced only by the complete copy, which is on the disk before it takes the name.
  virtual void ReplaceWithCopy(const QString& source, const QString& destination);
  // Copies `source` to `destination`, which must not exist yet; a copy that fails half way is
  // removed again, so that no torn file is left.
  virtual void CopyToNew(const QString& source, const QString& destination);
  // Removes a file; errors are ignored.
  virtual void Remove(const QString& path);
  // Makes a new folder `name` in `parent`, else "name (2)", "name (3)" ... when the name is
  // taken; gives its path.
  virtual QString CreateFreeFolder(const QString& parent, const QString& name);
};

}  // namespace win

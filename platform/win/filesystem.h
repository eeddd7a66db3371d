// The file-system object of the front end: path joining and splitting, folders, file copies and
// deletions, file information and text files, as the workflows use them.
//
// Paths. Both '\' and '/' separate path parts in every argument. Where a path reaches the host,
// a drive prefix ("C:") is dropped, for there is one tree under every drive. The path-text
// functions keep the text as given and only split it; BuildPath joins with the host separator
// '/' unless the path already ends in a separator.
//
// Short names. A host file system keeps no 8.3 names, so this object keeps them: GetFile(p)
// .ShortPath() gives the file an upper-case 8.3 alias that is unique in its folder ("My first
// pack.tpk" -> "MYFIRS~1.TPK"; a name that already is a valid 8.3 name is only upper-cased,
// when that is free) and remembers it in a per-user table ("$XDG_CONFIG_HOME/packvault/
// shortnames", written atomically). Every operation of this object then finds the file under
// its alias too. Only the last part of a path gets an alias; the folders keep their names.
//
// Errors are raised as win::RuntimeError with the run time's numbers (53 file not found, 58
// file already exists, 70 permission denied, 76 path not found, ...). Read-only means: the
// owner may not write the file.
#pragma once

#include <QByteArray>
#include <QString>

#include <utility>

#include "platform/win/types.h"

namespace win {

// GetSpecialFolder arguments.
inline constexpr int WindowsFolder = 0;
inline constexpr int SystemFolder = 1;
inline constexpr int TemporaryFolder = 2;

// OpenTextFile modes.
inline constexpr int ForReading = 1;
inline constexpr int ForWriting = 2;
inline constexpr int ForAppending = 8;

// A file found by GetFile.
class File {
 public:
  explicit File(QString path) : path_(std::move(path)) {}
  QString Path() const { return path_; }  // the long path of the file
  QString Name() const;                   // its long name
  QString ShortName() const;              // the 8.3 alias (created on first request)
  QString ShortPath() const;              // folder and 8.3 alias
  qint64 Size() const;                    // bytes; raises 53 when the file is gone

 private:
  QString path_;
};

// A text file opened by OpenTextFile; text in the system code page (UTF-8 here).
class TextStream {
 public:
  TextStream(QString path, int mode, QByteArray content = {});
  // The rest of the file (empty at its end). Text that is not valid UTF-8 is read as Latin-1.
  QString ReadAll();
  void Write(const QString& text);
  void Close();

 private:
  QString path_;
  int mode_;
  QByteArray content_;   // the file's bytes, read at open (ForReading)
  qint64 position_ = 0;  // bytes read so far
  bool open_ = true;
};

class FileSystemObject {
 public:
  virtual ~FileSystemObject() = default;

  // Path texts (no file-system access).
  virtual QString BuildPath(const QString& path, const QString& name) const;
  virtual QString GetBaseName(const QString& path) const;          // name without extension
  virtual QString GetExtensionName(const QString& path) const;     // extension without dot
  virtual QString GetFileName(const QString& path) const;          // last part
  virtual QString GetParentFolderName(const QString& path) const;  // all but the last part

  // Folders.
  virtual QString GetSpecialFolder(int which) const;  // TemporaryFolder: $TMPDIR or /tmp
  virtual bool FolderExists(const QString& path) const;
  virtual void CreateFolder(const QString& path);  // 58 when it exists, 76 without parent
  // Deletes the folder with everything in it. Without `force` read-only files stay (and with
  // them their folders) and the call raises 70 after deleting all else. 76 when missing.
  virtual void DeleteFolder(const QString& path, bool force = false);

  // Files.
  virtual bool FileExists(const QString& path) const;
  virtual File GetFile(const QString& path) const;  // 53 when there is no such file
  // Copies one file; with `overwrite` an existing (not read-only) destination is replaced,
  // whole or not at all (the copy is renamed over it). A destination that names a folder
  // receives the file under its own name. A failed copy raises 70 with the host's reason.
  virtual void CopyFile(const QString& source, const QString& destination, bool overwrite = true);
  virtual void DeleteFile(const QString& path, bool force = false);
  // Moves a file within one file system (no copy, so it needs no free space); an existing
  // destination is never replaced (58). A destination that names a folder receives the file
  // under its own name.
  virtual void MoveFile(const QString& source, const QString& destination);
  virtual TextStream OpenTextFile(const QString& path, int mode = ForReading, bool create = false);

 private:
  std::pair<QString, QString> TransferPaths(const QString& source,
                                            const QString& destination) const;
};

// True for a real folder (not a link) of this user's that nobody else may write to: programs
// are only started from such a folder. MakeFolderPrivate takes group and other rights away.
bool IsPrivateFolder(const QString& path);
void MakeFolderPrivate(const QString& path);

// Host form of a path as this layer reads it: separators '/', drive prefix dropped, and the
// last part replaced by the long name when it is a remembered 8.3 alias.
QString HostPath(const QString& path);

}  // namespace win

// The backup: from the typed name to the filed image. Each stage has its own error trap; every
// outcome ends in at most one message box and the staging folder removed.
#include "frontend/BackupWorkflow.h"

#include <QLocale>
#include <QStringList>

#include "platform/win/runtime.h"
#include "platform/win/types.h"

namespace frontend {

namespace {

const QString kTitle = QStringLiteral("Packvault");
const QString kErrorTitle = QStringLiteral("Packvault error");
const QString kNoData = QStringLiteral("Something went wrong with PAKDUMP, no data was received!");

// The files that PAKDUMP needs beside it from the program folder, in the order they are
// copied; the code file comes after them from where BackupCodeFile finds it.
const QStringList kToolFiles = {QStringLiteral("PAKDUMP.EXE"), QStringLiteral("PAKDUMP.PIF")};

void Error(const WorkflowServices& s, const QString& text, const QString& title) {
  s.dialogs.MsgBox(text, win::vbOKOnly | win::vbCritical, title);
}

bool IsAccessError(const win::RuntimeError& e) {
  return e.Number() == win::rt_error::PermissionDenied ||
         e.Number() == win::rt_error::PathFileAccessError;
}

// Puts a received image that could not be filed where it survives the staging folder's
// removal: a copy in the documents folder under the chosen name made unique, else (the disk
// may be full) the image itself moved beside the staging folder, which needs no space. Gives
// the path it is kept under; the staging image itself when neither worked, and then the
// staging folder must stay.
QString KeepImage(const WorkflowServices& s, const QString& stagingImage, const QString& staging,
                  const QString& typedName) {
  if (!s.documentsFolder.isEmpty()) {
    QString kept;
    try {
      kept = UniqueImagePath(s.fs, s.documentsFolder, typedName);
      s.fs.CopyFile(stagingImage, kept, false);
      return kept;
    } catch (const win::RuntimeError&) {
      // A torn copy would look like a backup; the move below keeps the whole image.
      try {
        if (!kept.isEmpty() && s.fs.FileExists(kept)) s.fs.DeleteFile(kept, true);
      } catch (const win::RuntimeError&) {
      }
    }
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const QString kept = UniqueImagePath(s.fs, s.fs.GetParentFolderName(staging), typedName);
    try {
      s.fs.MoveFile(stagingImage, kept);
      return kept;
    } catch (const win::RuntimeError& e) {
      if (e.Number() != win::rt_error::FileAlreadyExists) break;
    }
  }
  return stagingImage;
}

}  // namespace

QString DefaultImageFolder(const QString& programFolder, const QString& documentsFolder) {
  return win::FolderWritable(programFolder) ? programFolder : documentsFolder;
}

bool IsBackupName(const QString& typedName) { return !typedName.trimmed().isEmpty(); }

QString UniqueImagePath(win::FileSystemObject& fs, const QString& folder,
                        const QString& typedName) {
  for (int n = 1;; ++n) {
    const QString path =
        fs.BuildPath(folder, typedName.trimmed() + QStringLiteral(" (%1).tpk").arg(n));
    if (!fs.FileExists(path)) return path;
  }
}

QString BackupTarget(const QString& currentPath, const QString& typedName) {
  return currentPath + '/' + typedName.trimmed() + QStringLiteral(".tpk");
}

QString BackupCommandLine(const QString& shortBase, bool com2) {
  QString line = QStringLiteral("PAKDUMP.EXE ") + shortBase;
  if (com2) line += QStringLiteral(" 9600 2");
  return line;
}

bool IsCompleteImage(const QByteArray& bytes) {
  if (bytes.size() < 8 || !bytes.startsWith("TPK")) return false;
  const auto byte = [&](int i) {
    return static_cast<std::int64_t>(static_cast<unsigned char>(bytes.at(i)));
  };
  const std::int64_t length = byte(3) * 65536 + byte(4) * 256 + byte(5);
  return bytes.size() >= length + 8 && bytes.endsWith(QByteArray("\xFF\xFF", 2));
}

QString FormatGrouped(std::int64_t count) {
  if (count == 0) return QString();  // "#,#" shows no digit for zero
  QLocale locale;
  locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
  return locale.toString(static_cast<qlonglong>(count));
}

BackupResult RunBackup(const WorkflowServices& s, const BackupRequest& request) {
  QString staging;
  const QString target = BackupTarget(request.currentPath, request.typedName);

  if (!IsBackupName(request.typedName)) return std::nullopt;  // the button is disabled then

  // A real handheld needs the maker's code file; the simulator takes its stand-in. Without
  // one, say what is missing and where it goes, and start nothing.
  const QString codeFile =
      BackupCodeFile(PortIsSimulated(request.com2), s.makerFolder, s.programFolder);
  if (codeFile.isEmpty()) {
    Error(s, MissingCodeFileText(s.makerFolder), kErrorTitle);
    return std::nullopt;
  }

  // Stage 1: the target and its short base. A name the file system refuses ends here.
  bool placeholderCreated = false;
  QString shortBase;
  try {
    if (s.fs.FileExists(target)) {
      const int answer =
          s.dialogs.MsgBox(target + QStringLiteral("\nexists, overwite this file?"),
                           win::vbOKCancel | win::vbQuestion | win::vbDefaultButton2, kTitle);
      if (answer == win::vbCancel) return std::nullopt;
    } else {
      win::CreateOrTouchFile(target);
      placeholderCreated = true;
    }
    shortBase = s.fs.GetBaseName(s.fs.GetFile(target).ShortPath());
  } catch (const win::RuntimeError& e) {
    // A folder the user may not write is no fault of the name: say what the host said.
    if (IsAccessError(e))
      Error(s, QStringLiteral("Cannot write the file:\n") + target + '\n' + e.Description(),
            kErrorTitle);
    else
      Error(s, QStringLiteral("Illegal file name:\n") + target, kErrorTitle);
    CleanUpStaging(s.fs, s.programFolder, staging);
    return std::nullopt;
  }
  const QString stagingImage = s.fs.BuildPath(staging, shortBase + QStringLiteral(".TPK"));
  const QString commandLine = BackupCommandLine(shortBase, request.com2);

  // Stage 2: PAKDUMP and its companions in the staging folder, which becomes current.
  try {
    staging = StagingFolder(s.fs);
    CopyToStaging(s.fs, s.programFolder, staging, kToolFiles);
    s.fs.CopyFile(codeFile, s.fs.BuildPath(staging, kPakdumpCodeFile), true);
    ChangeToFolder(staging);
  } catch (const win::RuntimeError&) {
    Error(s, QStringLiteral("Could not create temporary files!"), kErrorTitle);
    CleanUpStaging(s.fs, s.programFolder, staging);
    return std::nullopt;
  }

  // Stage 3: the run.
  LaunchResult run;
  try {
    run = Launch(s.shell, s.window, QStringLiteral("Packvault has launched PAKDUMP."), commandLine);
  } catch (const win::RuntimeError&) {
    Error(s, QStringLiteral("Packvault couldn't execute\n") + commandLine, kErrorTitle);
    CleanUpStaging(s.fs, s.programFolder, staging);
    return std::nullopt;
  }
  // The code as a signed 32-bit number, as the platform reports it.
  const std::int32_t exitCode = static_cast<std::int32_t>(run.exitCode);

  // Stage 4: the verdict. Only a whole image is a backup; a torn one from an aborted run is
  // treated as none, so that it is never filed under the user's name.
  BackupResult result;
  QByteArray image;
  try {
    if (s.fs.FileExists(stagingImage)) {
      const qint64 size = s.fs.GetFile(stagingImage).Size();
      if (size <= 0x7fffffff) image = win::ReadFileBytes(stagingImage, static_cast<int>(size));
    }
  } catch (const win::RuntimeError&) {
    image.clear();
  }
  if (IsCompleteImage(image)) {
    try {
      s.fs.CopyFile(stagingImage, target, true);
      s.dialogs.MsgBox(QStringLiteral("Received ") + FormatGrouped(image.size() - 6) +
                           QStringLiteral(" bytes in\n") + target,
                       win::vbOKOnly | win::vbInformation, kTitle);
      result = target;
    } catch (const win::RuntimeError& e) {
      // The staging folder goes at the end, and with it the only copy: keep it first.
      if (placeholderCreated) {
        try {
          s.fs.DeleteFile(target, false);  // ours, and perhaps half written
        } catch (const win::RuntimeError&) {
        }
      }
      const QString kept = KeepImage(s, stagingImage, staging, request.typedName);
      Error(s,
            target + QStringLiteral("\ncould not be written: ") + e.Description() +
                QStringLiteral("\nThe received image was kept as\n") + kept,
            kErrorTitle);
      if (kept == stagingImage) {
        // Nowhere else to keep it: the staging folder stays as it is.
        try {
          ChangeToFolder(s.programFolder);
        } catch (const win::RuntimeError&) {
        }
        return std::nullopt;
      }
      result = kept;
    }
  } else {
    if (placeholderCreated) {
      try {
        s.fs.DeleteFile(target, false);
      } catch (const win::RuntimeError&) {
      }
    }
    if (run.elapsedDays > kRunTimeout)
      Error(s, QStringLiteral("PAKDUMP timeout, no data was received!"), kErrorTitle);
    else if (exitCode <= 35)
      Error(s, kNoData, kTitle);
    else
      Error(s, QStringLiteral("PAKDUMP returned error ") + QString::number(exitCode), kErrorTitle);
  }
  CleanUpStaging(s.fs, s.programFolder, staging);
  return result;
}

}  // namespace frontend

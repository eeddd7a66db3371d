// The restore: the start checks, the image test and the run of PAKBURN, each stage with its
// own error trap.
#include "frontend/RestoreWorkflow.h"

#include <QStringList>

#include "platform/win/runtime.h"
#include "platform/win/types.h"

namespace frontend {

namespace {

const QString kErrorTitle = QStringLiteral("Packrevive error");
const QString kTitle = QStringLiteral("Packrevive");

// The pack writer's program information file is ours, from the program folder; its other
// files are the maker's (MakerFiles).
const QString kToolPif = QStringLiteral("PAKBURN.PIF");

void Error(const WorkflowServices& s, const QString& text) {
  s.dialogs.MsgBox(text, win::vbOKOnly | win::vbCritical, kErrorTitle);
}

// What went wrong in a run of PAKBURN, by its exit code and run time: the message box's text
// and the line its console window is held with. Both empty when it went well (0 to 35, 255
// and more): the pack was written.
struct BurnFailure {
  QString message;
  QString consoleLine;
};

BurnFailure JudgeBurn(const LaunchResult& run) {
  const std::int32_t exitCode = static_cast<std::int32_t>(run.exitCode);
  // 122 is a missing link only once the run has lasted its time-out.
  if (run.elapsedDays > kRunTimeout && exitCode == 122)
    return {QStringLiteral("PAKBURN timeout, no link was established!"),
            QStringLiteral("PAKBURN found no link to the handheld in time (error 122): the pack "
                           "was not written.")};
  if (exitCode >= 36 && exitCode <= 254)
    return {QStringLiteral("PAKBURN returned error ") + QString::number(exitCode),
            QStringLiteral("PAKBURN ended with error %1: the pack was not written.").arg(exitCode)};
  return {};
}

}  // namespace

QString RestoreCommandLine(const QString& shortBase, bool com2) {
  QString line = QStringLiteral("PAKBURN.EXE ") + shortBase;
  if (com2) line += QStringLiteral(" 9600 2");
  return line;
}

QString DescriptionFile(win::FileSystemObject& fs, const QString& image) {
  return fs.BuildPath(fs.GetParentFolderName(image),
                      fs.GetBaseName(image) + QStringLiteral(".txt"));
}

bool IsRestorableImage(const QByteArray& header, qint64 fileSize) {
  if (header.size() < 6 || !header.startsWith("TPK")) return false;
  const auto byte = [&](int i) {
    return static_cast<qint64>(static_cast<unsigned char>(header.at(i)));
  };
  const qint64 length = byte(3) * 65536 + byte(4) * 256 + byte(5);
  return fileSize >= length + 6;
}

RestoreStart StartRestore(const WorkflowServices& s, const QString& image) {
  RestoreStart start;
  if (!s.fs.FileExists(image)) {
    Error(s, image + QStringLiteral("\ncould not be found!"));
    start.next = RestoreStart::Next::Removed;
    return start;
  }
  const QString description = DescriptionFile(s.fs, image);
  if (!s.fs.FileExists(description)) return start;
  start.next = RestoreStart::Next::ShowDescription;
  try {
    win::TextStream text = s.fs.OpenTextFile(description, win::ForReading, false);
    start.description = text.ReadAll();
    text.Close();
  } catch (const win::RuntimeError&) {
    // An empty description file reads as nothing; the panel is still shown.
  }
  return start;
}

RestoreResult RestoreImage(const WorkflowServices& s, const QString& image, bool com2) {
  QString staging;  // made once the image has passed its test
  RestoreResult result;

  // Without the maker's files nothing can be written: say what is missing and where it goes.
  const QStringList missing = MissingMakerFiles(kPakburnMakerFiles, s.makerFolder, s.programFolder);
  if (!missing.isEmpty()) {
    Error(s, MissingMakerFilesText(missing, s.makerFolder));
    return result;
  }

  // Stage 1: the header test. A file that cannot be opened keeps its entry.
  QByteArray header;
  qint64 size = 0;
  try {
    header = win::ReadFileBytes(image, 6);
    size = s.fs.GetFile(image).Size();
  } catch (const win::RuntimeError&) {
    Error(s, image + QStringLiteral("\ncould not be opened!"));
    CleanUpStaging(s.fs, s.programFolder, staging);
    return result;
  }
  if (!IsRestorableImage(header, size)) {
    Error(s, image + QStringLiteral("\nis not a valid TPK file!"));
    result.removeFirstEntry = true;
    CleanUpStaging(s.fs, s.programFolder, staging);
    return result;
  }

  // Stage 2: PAKBURN, its companions and a copy of the image in the staging folder.
  QString commandLine;
  try {
    const QString shortBase = s.fs.GetBaseName(s.fs.GetFile(image).ShortPath());
    commandLine = RestoreCommandLine(shortBase, com2);
    staging = StagingFolder(s.fs);
    CopyToStaging(s.fs, s.programFolder, staging, {kToolPif});
    for (const QString& file : kPakburnMakerFiles) {
      const QString from = FindMakerFile(file, s.makerFolder, s.programFolder);
      if (from.isEmpty())
        throw win::RuntimeError(win::rt_error::FileNotFound, QStringLiteral("File not found"));
      s.fs.CopyFile(from, s.fs.BuildPath(staging, file), true);
    }
    s.fs.CopyFile(image, s.fs.BuildPath(staging, shortBase + QStringLiteral(".TPK")), true);
    ChangeToFolder(staging);
  } catch (const win::RuntimeError&) {
    Error(s, QStringLiteral("Could not create temporary files!"));
    CleanUpStaging(s.fs, s.programFolder, staging);
    return result;
  }

  // Stage 3: the run and its exit code. A failed run's window stays with a line that says so,
  // so that PAKBURN's last words can be read; a good one closes and is told in a message, or
  // the user could not tell it from a run that never started.
  try {
    const LaunchResult run =
        Launch(s.shell, s.window, QStringLiteral("Packrevive has launched PAKBURN."), commandLine,
               [](const LaunchResult& ended) { return JudgeBurn(ended).consoleLine; });
    const BurnFailure failure = JudgeBurn(run);
    if (!failure.message.isEmpty()) {
      Error(s, failure.message);
    } else {
      s.dialogs.MsgBox(QStringLiteral("The pack image\n%1\nwas handed to PAKBURN and it ended "
                                      "without an error.")
                           .arg(image),
                       win::vbOKOnly | win::vbInformation, kTitle);
    }
  } catch (const win::RuntimeError&) {
    Error(s, QStringLiteral("Packrevive couldn't execute\n") + commandLine);
  }
  CleanUpStaging(s.fs, s.programFolder, staging);
  return result;
}

}  // namespace frontend

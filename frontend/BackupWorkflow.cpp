// The backup: from the typed name to the filed image and its split files. Each stage has its own
// error trap; every outcome ends in at most one message box and this run's staging folder
// removed.
#include "frontend/BackupWorkflow.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

#include "platform/win/dosbox.h"
#include "platform/win/run_folder.h"
#include "platform/win/runtime.h"
#include "platform/win/types.h"

namespace frontend {

namespace {

const QString kTitle = QStringLiteral("Packvault");
const QString kErrorTitle = QStringLiteral("Packvault error");
const QString kNoData = QStringLiteral("Something went wrong with PAKDUMP, no data was received!");
const QString kImageExtension = QStringLiteral(".tpk");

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

QString FolderOf(const QString& path) { return QFileInfo(path).path(); }

// A kept copy is named for the typed name; a '\' would split it on the way through the
// file-system object.
QString KeptName(const QString& typedName) {
  QString name = typedName.trimmed();
  name.replace(QLatin1Char('\\'), QLatin1Char('_'));
  return name;
}

// Puts a received image that could not be filed where it survives the staging folder's
// removal: a copy in the documents folder under the chosen name made unique, else (the disk
// may be full) the image itself moved beside the staging folder, which needs no space. Gives
// the path it is kept under; the staging image itself when neither worked, and then the
// staging folder must stay.
QString KeepImage(const WorkflowServices& s, const QString& stagingImage, const QString& staging,
                  const QString& typedName) {
  const QString name = KeptName(typedName);
  if (!s.documentsFolder.isEmpty()) {
    QString kept;
    try {
      kept = UniqueImagePath(s.fs, s.documentsFolder, name);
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
    const QString kept = UniqueImagePath(s.fs, s.fs.GetParentFolderName(staging), name);
    try {
      s.fs.MoveFile(stagingImage, kept);
      return kept;
    } catch (const win::RuntimeError& e) {
      if (e.Number() != win::rt_error::FileAlreadyExists) break;
    }
  }
  return stagingImage;
}

// The split files PAKDUMP left in the staging folder, by name.
QStringList SplitFilesIn(const QString& staging) {
  QStringList found;
  for (const QString& name : QDir(staging).entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
    if (IsSplitFileName(name)) found << name;
  }
  return found;
}

// What became of the split files.
struct SplitOutcome {
  QString folder;      // where they went; empty when there were none
  int copied = 0;      // how many are there
  QString failedFile;  // the one that could not be copied, with the reason
};

// Copies the split files into a new folder named after the image, beside it. An earlier folder
// of that name keeps its files: the new set goes under a free name. A copy that fails keeps
// the files copied so far and names the one that failed.
SplitOutcome FileSplitFiles(const WorkflowServices& s, const QString& staging,
                            const QString& target) {
  SplitOutcome outcome;
  const QStringList files = SplitFilesIn(staging);
  if (files.isEmpty()) return outcome;
  try {
    outcome.folder =
        s.files->CreateFreeFolder(FolderOf(target), SplitFolderName(QFileInfo(target).fileName()));
  } catch (const win::RuntimeError& e) {
    outcome.failedFile = QFileInfo(target).path() + QStringLiteral(": ") + e.Description();
    return outcome;
  }
  for (const QString& name : files) {
    try {
      s.files->CopyToNew(staging + QLatin1Char('/') + name,
                         outcome.folder + QLatin1Char('/') + name);
      ++outcome.copied;
    } catch (const win::RuntimeError& e) {
      outcome.failedFile = name + QStringLiteral(": ") + e.Description();
      break;
    }
  }
  return outcome;
}

bool MentionsAny(const QStringList& lines, const QStringList& words) {
  for (const QString& line : lines) {
    for (const QString& word : words) {
      if (line.contains(word, Qt::CaseInsensitive)) return true;
    }
  }
  return false;
}

// A run whose image is complete but that did not reach its end stopped during the split; ESC
// at one of the questions is the user's choice, not a failure.
bool SplitUnfinished(std::int32_t exitCode, const QStringList& toolLines) {
  return exitCode != 35 && !MentionsAny(toolLines, {QStringLiteral("ESC pressed")});
}

// The staging image's bytes when it is there (empty otherwise).
QByteArray StagedImage(const WorkflowServices& s, const QString& stagingImage) {
  try {
    if (!s.fs.FileExists(stagingImage)) return {};
    const qint64 size = s.fs.GetFile(stagingImage).Size();
    if (size > 0x7fffffff) return {};
    return win::ReadFileBytes(stagingImage, static_cast<int>(size));
  } catch (const win::RuntimeError&) {
    return {};
  }
}

QString MissingFolderText(const QString& folder) {
  return QStringLiteral("The folder\n") + folder +
         QStringLiteral("\ndoes not exist. Choose a folder for the backup with the browse button.");
}

QString MissingPortText(int com, const QString& device) {
  return QStringLiteral(
             "PAKDUMP cannot be started: COM%1 is %2, which is not there.\n"
             "Plug in the serial adapter (or start the handheld simulator) and name its device "
             "in PAKDUMP_COM%1.")
      .arg(com + 1)
      .arg(device);
}

// Everything that can be told before a file is made or a program started: the name, the
// folder, the port and the maker's code file. Empty when all is well.
QString CheckBeforeStart(const WorkflowServices& s, const BackupRequest& request,
                         const QString& codeFile) {
  const QString problem = BackupNameProblem(request.typedName);
  if (!problem.isEmpty())
    return QStringLiteral("The name\n") + request.typedName.trimmed() +
           QStringLiteral("\ncannot be used: ") + problem;
  if (!s.files->FolderExists(request.currentPath)) return MissingFolderText(request.currentPath);
  const int com = request.com2 ? 1 : 0;
  const QString device = s.portDevice ? s.portDevice(com) : QString();
  if (!device.isEmpty() && !QFileInfo::exists(device)) return MissingPortText(com, device);
  if (codeFile.isEmpty()) return MissingCodeFileText(s.makerFolder);
  return QString();
}

// The message after a whole image was filed: the count, the image, and where its split files
// are (or how far the split came).
QString ReceivedText(const QByteArray& image, const QString& target, const SplitOutcome& split,
                     bool unfinished, const QStringList& toolLines) {
  QString text = QStringLiteral("Received ") + FormatGrouped(image.size() - 6) +
                 QStringLiteral(" bytes in\n") + target;
  if (split.copied > 0)
    text += QStringLiteral("\n\nThe split files (%1) are in\n").arg(split.copied) + split.folder;
  if (!split.failedFile.isEmpty())
    text += QStringLiteral("\n\nNot every split file could be kept: ") + split.failedFile;
  if (unfinished) {
    text += QStringLiteral("\n\nPAKDUMP did not finish splitting the image; ");
    text += split.copied > 0 ? QStringLiteral("the files written before it stopped were kept.")
                             : QStringLiteral("no split file was written.");
    const QString quoted = QuotedToolLines(toolLines);
    if (!quoted.isEmpty()) text += QStringLiteral("\n\n") + quoted;
  }
  return text;
}

}  // namespace

QString WorkflowServices::DefaultPortDevice(int com) { return win::HostSerialDevice(com); }

QString DefaultImageFolder(const QString& programFolder, const QString& documentsFolder) {
  return win::FolderWritable(programFolder) ? programFolder : documentsFolder;
}

bool IsBackupName(const QString& typedName) { return !typedName.trimmed().isEmpty(); }

QString UniqueImagePath(win::FileSystemObject& fs, const QString& folder,
                        const QString& typedName) {
  QString stem = ImageFileName(typedName);
  stem.chop(kImageExtension.size());
  for (int n = 1;; ++n) {
    const QString path = fs.BuildPath(folder, stem + QStringLiteral(" (%1).tpk").arg(n));
    if (!fs.FileExists(path)) return path;
  }
}

QString ImageFileName(const QString& typedName) {
  const QString name = typedName.trimmed();
  if (name.endsWith(kImageExtension, Qt::CaseInsensitive) && name.size() > kImageExtension.size())
    return name;
  return name + kImageExtension;
}

QString BackupNameProblem(const QString& typedName) {
  return win::LongNameProblem(ImageFileName(typedName));
}

QString BackupTarget(const QString& currentPath, const QString& typedName) {
  return currentPath + '/' + ImageFileName(typedName);
}

bool IsPakdumpBase(const QString& base) {
  if (base.isEmpty() || base.size() > 8) return false;
  static const QString extra = QStringLiteral("_-~!#$&'()@^{}");
  for (QChar c : base) {
    const char16_t u = c.unicode();
    const bool plain = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9');
    if (!plain && !extra.contains(c)) return false;
  }
  static const QRegularExpression device(
      QStringLiteral("^(NUL|CON|AUX|PRN|CLOCK\\$|COM[1-9]|LPT[1-9])$"),
      QRegularExpression::CaseInsensitiveOption);
  return !device.match(base).hasMatch();
}

QString PakdumpBase(const QString& typedName) {
  QString name = ImageFileName(typedName);
  name.chop(kImageExtension.size());
  // The 8.3 short base that the file system gives the image's name: a DOS base already is
  // only upper-cased; otherwise the first six characters that DOS takes (blanks and dots left
  // out, others '_') and "~1".
  const auto dosChar = [](QChar c) {
    return c.unicode() < 128 &&
           (c.isLetterOrNumber() || QStringLiteral("!#$%&'()-@^_`{}~").contains(c));
  };
  QString base;
  if (!name.isEmpty() && name.size() <= 8 && std::all_of(name.begin(), name.end(), dosChar)) {
    base = name.toUpper();
  } else {
    for (QChar c : name) {
      if (c == QLatin1Char(' ') || c == QLatin1Char('.')) continue;
      base += dosChar(c) ? c.toUpper() : QLatin1Char('_');
    }
    if (base.isEmpty()) base = QStringLiteral("_");
    base = base.left(6) + QStringLiteral("~1");
  }
  return IsPakdumpBase(base) ? base : kNeutralBase;
}

QString SplitFolderName(const QString& imageFileName) {
  QString name = imageFileName;
  if (name.endsWith(kImageExtension, Qt::CaseInsensitive)) name.chop(kImageExtension.size());
  if (name.trimmed().isEmpty()) return imageFileName + QStringLiteral(" files");
  return name;
}

bool IsSplitFileName(const QString& name) {
  static const QRegularExpression split(QStringLiteral("\\.(TB[0-9A-F]|TPL|TDB)$"),
                                        QRegularExpression::CaseInsensitiveOption);
  return split.match(name).hasMatch();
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

QString QuotedToolLines(const QStringList& toolLines) {
  QStringList words;
  for (const QString& line : toolLines) {
    if (!line.trimmed().isEmpty()) words << line.trimmed();
  }
  words = words.mid(std::max<qsizetype>(0, words.size() - 3));
  if (words.isEmpty()) return QString();
  return QStringLiteral("PAKDUMP said:\n") + words.join(QLatin1Char('\n'));
}

RunFailure NoImageFailure(bool tinyImage, std::int32_t exitCode, const QStringList& toolLines) {
  RunFailure failure;
  // The tool's own words name the cause best; the first that fits wins.
  struct Cause {
    QStringList words;
    QString message;
    QString line;
  };
  static const std::vector<Cause> causes = {
      {{QStringLiteral("cannot open ")},
       QStringLiteral("PAKDUMP could not open the serial port."),
       QStringLiteral("PAKDUMP could not open the serial port: see the line above.")},
      {{QStringLiteral("No Link")},
       QStringLiteral("PAKDUMP timeout, no data was received!"),
       QStringLiteral("PAKDUMP found no link to the handheld: check the cable, the port and that "
                      "the handheld waits at NAME: of its BOOT option.")},
      {{QStringLiteral("No Pack In Slot")},
       QStringLiteral("There is no pack in slot C: of the handheld, no data was received."),
       QStringLiteral("There is no pack in slot C: of the handheld.")},
      {{QStringLiteral("no space left")},
       QStringLiteral("The disk is full: PAKDUMP could not write the image."),
       QStringLiteral("The disk is full: the image could not be written.")},
      {{QStringLiteral("Cannot create "), QStringLiteral("Unable to write ")},
       QStringLiteral("PAKDUMP could not write the image file."),
       QStringLiteral("PAKDUMP could not write the image file: see the line above.")},
  };
  for (const Cause& cause : causes) {
    if (!MentionsAny(toolLines, cause.words)) continue;
    failure.message = cause.message;
    failure.title = kErrorTitle;
    failure.consoleLine = cause.line;
    break;
  }
  if (failure.message.isEmpty()) {
    if (tinyImage || exitCode <= 35) {
      failure.message = kNoData;
      failure.title = kTitle;
      failure.consoleLine = QStringLiteral("PAKDUMP ended without receiving any data.");
    } else {
      failure.message = QStringLiteral("PAKDUMP returned error ") + QString::number(exitCode);
      failure.title = kErrorTitle;
      failure.consoleLine =
          QStringLiteral("PAKDUMP stopped with error %1 before an image was received.")
              .arg(exitCode);
    }
  }
  const QString quoted = QuotedToolLines(toolLines);
  if (!quoted.isEmpty()) failure.message += QStringLiteral("\n\n") + quoted;
  return failure;
}

namespace {

// One backup from the typed name to the filed image: the stages in the order they run, each
// with its own error trap. The staging folder, once made, goes at the end however the backup
// ends (unless it holds the only copy of the image).
class Backup {
 public:
  Backup(const WorkflowServices& s, const BackupRequest& request)
      : s_(s), request_(request), target_(BackupTarget(request.currentPath, request.typedName)) {}
  ~Backup() {
    if (!keepStaging_) CleanUpStaging(s_.fs, s_.programFolder, staging_);
  }
  Backup(const Backup&) = delete;
  Backup& operator=(const Backup&) = delete;

  BackupResult Run() {
    const QString codeFile =
        BackupCodeFile(PortIsSimulated(request_.com2), s_.makerFolder, s_.programFolder);
    const QString refusal = CheckBeforeStart(s_, request_, codeFile);
    if (!refusal.isEmpty()) return Fail(refusal, kErrorTitle);
    if (!MakeTarget()) return std::nullopt;
    if (!StageTool(codeFile)) return std::nullopt;
    if (!RunTool()) return std::nullopt;
    return FileImage();
  }

 private:
  BackupResult Fail(const QString& text, const QString& title) {
    Error(s_, text, title);
    return std::nullopt;
  }

  void DropPlaceholder() {
    if (placeholderCreated_) s_.files->Remove(target_);  // ours, and perhaps half written
  }

  // Stage 1: the target, asked about when it exists, else made as an empty placeholder. A name
  // or folder the file system refuses ends here.
  bool MakeTarget() {
    try {
      if (!s_.files->Exists(target_)) {
        s_.files->CreateNew(target_);
        placeholderCreated_ = true;
        return true;
      }
      const int answer =
          s_.dialogs.MsgBox(target_ + QStringLiteral("\nexists, overwite this file?"),
                            win::vbOKCancel | win::vbQuestion | win::vbDefaultButton2, kTitle);
      return answer != win::vbCancel;
    } catch (const win::RuntimeError& e) {
      // A folder the user may not write is no fault of the name: say what the host said.
      if (IsAccessError(e))
        Fail(QStringLiteral("Cannot write the file:\n") + target_ + '\n' + e.Description(),
             kErrorTitle);
      else if (e.Number() == win::rt_error::PathNotFound)
        Fail(MissingFolderText(request_.currentPath), kErrorTitle);
      else
        Fail(QStringLiteral("Illegal file name:\n") + target_ + '\n' + e.Description(),
             kErrorTitle);
      return false;
    }
  }

  // Stage 2: PAKDUMP and its companions in this run's staging folder, which becomes current.
  bool StageTool(const QString& codeFile) {
    shortBase_ = PakdumpBase(request_.typedName);
    commandLine_ = BackupCommandLine(shortBase_, request_.com2);
    try {
      staging_ = StagingFolder(s_.fs);
      // Should this front end die during the run, the next one removes the empty placeholder.
      if (placeholderCreated_)
        win::NoteRunPlaceholder(staging_, QFileInfo(target_).absoluteFilePath());
      CopyToStaging(s_.fs, s_.programFolder, staging_, kToolFiles);
      s_.fs.CopyFile(codeFile, s_.fs.BuildPath(staging_, kPakdumpCodeFile), true);
      ChangeToFolder(staging_);
    } catch (const win::RuntimeError&) {
      Fail(QStringLiteral("Could not create temporary files!"), kErrorTitle);
      return false;
    }
    stagingImage_ = s_.fs.BuildPath(staging_, shortBase_ + QStringLiteral(".TPK"));
    return true;
  }

  // The tool's window closes after a good run; after a failure it stays with a line that says
  // what went wrong, until the user has read it.
  QString Verdict(const LaunchResult& run) {
    image_ = StagedImage(s_, stagingImage_);
    const auto code = static_cast<std::int32_t>(run.exitCode);
    if (!IsCompleteImage(image_))
      return NoImageFailure(TinyImage(), code, run.lastLines).consoleLine;
    if (!SplitUnfinished(code, run.lastLines)) return QString();
    return QStringLiteral(
        "PAKDUMP did not finish splitting the image; the image itself is complete and will be "
        "filed.");
  }

  bool TinyImage() const { return !image_.isEmpty() && image_.size() <= 6; }

  // Stage 3: the run. Only a whole image is a backup; a torn one from an aborted run is treated
  // as none, so that it is never filed under the user's name.
  bool RunTool() {
    try {
      run_ = Launch(s_.shell, s_.window, QStringLiteral("Packvault has launched PAKDUMP."),
                    commandLine_, [this](const LaunchResult& run) { return Verdict(run); });
    } catch (const win::RuntimeError&) {
      Fail(QStringLiteral("Packvault couldn't execute\n") + commandLine_, kErrorTitle);
      return false;
    }
    if (IsCompleteImage(image_)) return true;
    DropPlaceholder();
    const RunFailure failure =
        NoImageFailure(TinyImage(), static_cast<std::int32_t>(run_.exitCode), run_.lastLines);
    Fail(failure.message, failure.title);
    return false;
  }

  // Stage 4: the image under the user's name, else kept where it survives; then its split
  // files beside it, before the staging folder goes.
  BackupResult FileImage() {
    try {
      s_.files->ReplaceWithCopy(stagingImage_, target_);
    } catch (const win::RuntimeError& e) {
      return KeepUnfiled(e);
    }
    const SplitOutcome split = FileSplitFiles(s_, staging_, target_);
    const auto code = static_cast<std::int32_t>(run_.exitCode);
    s_.dialogs.MsgBox(
        ReceivedText(image_, target_, split, SplitUnfinished(code, run_.lastLines), run_.lastLines),
        win::vbOKOnly | win::vbInformation, kTitle);
    return target_;
  }

  // The image could not take the user's name: it is kept elsewhere and the message says where.
  BackupResult KeepUnfiled(const win::RuntimeError& e) {
    DropPlaceholder();
    const QString kept = KeepImage(s_, stagingImage_, staging_, request_.typedName);
    Error(s_,
          target_ + QStringLiteral("\ncould not be written: ") + e.Description() +
              QStringLiteral("\nThe received image was kept as\n") + kept,
          kErrorTitle);
    if (kept == stagingImage_) {
      // Nowhere else to keep it: the staging folder stays as it is, for good.
      keepStaging_ = true;
      win::KeepRunFolder(staging_);
      try {
        ChangeToFolder(s_.programFolder);
      } catch (const win::RuntimeError&) {
      }
      return std::nullopt;
    }
    FileSplitFiles(s_, staging_, kept);
    return kept;
  }

  const WorkflowServices& s_;
  const BackupRequest& request_;
  const QString target_;
  bool placeholderCreated_ = false;
  bool keepStaging_ = false;
  QString shortBase_;
  QString commandLine_;
  QString staging_;  // empty until it is made
  QString stagingImage_;
  LaunchResult run_;
  QByteArray image_;  // what PAKDUMP left as the image, read when it ended
};

}  // namespace

BackupResult RunBackup(const WorkflowServices& s, const BackupRequest& request) {
  if (!IsBackupName(request.typedName)) return std::nullopt;  // the button is disabled then
  return Backup(s, request).Run();
}

}  // namespace frontend

// The backup: from the typed name to the filed image and its split files. Each stage has its own
// error trap; every outcome ends in at most one message box and this run's staging folder
// removed.
#include "frontend/backup_core.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/win/codes.h"

namespace frontend::backup {

namespace {

constexpr char kTitle[] = "Packvault";
constexpr char kErrorTitle[] = "Packvault error";
constexpr char kNoData[] = "Something went wrong with PAKDUMP, no data was received!";
constexpr std::size_t kExtensionSize = sizeof kImageExtension - 1;

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsAsciiAlnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool EqualFolded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return UpperAscii(x) == UpperAscii(y);
         });
}

bool EndsWithFolded(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && EqualFolded(text.substr(text.size() - tail.size()), tail);
}

// The words are ASCII; letters beyond it are compared as they stand.
bool ContainsFolded(std::string_view text, std::string_view word) {
  if (word.empty()) return true;
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    if (EqualFolded(text.substr(at, word.size()), word)) return true;
  }
  return false;
}

bool MentionsAny(const std::vector<std::string>& lines,
                 std::initializer_list<std::string_view> words) {
  for (const std::string& line : lines) {
    for (std::string_view word : words) {
      if (ContainsFolded(line, word)) return true;
    }
  }
  return false;
}

// How many UTF-16 units each character of a UTF-8 text takes, with the character: the short
// name is made of units, as the file system counts them. A byte that starts no valid sequence
// counts as one character of its own.
std::vector<std::pair<char32_t, int>> Characters(std::string_view text) {
  std::vector<std::pair<char32_t, int>> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int length = lead < 0xC0 || lead >= 0xF8 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (length == 1 || i + length > text.size()) {
      out.emplace_back(lead, 1);
      ++i;
      continue;
    }
    char32_t c = lead & (0x7F >> length);
    bool valid = true;
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      c = (c << 6) | (next & 0x3F);
    }
    if (!valid) {
      out.emplace_back(lead, 1);
      ++i;
      continue;
    }
    out.emplace_back(c, c >= 0x10000 ? 2 : 1);
    i += length;
  }
  return out;
}

std::string MissingFolderText(const std::string& folder) {
  return "The folder\n" + folder +
         "\ndoes not exist. Choose a folder for the backup with the browse button.";
}

// A kept copy is named for the typed name; a '\' would split it on some hosts.
std::string KeptName(std::string_view typedName) {
  std::string name = Trimmed(typedName);
  std::replace(name.begin(), name.end(), '\\', '_');
  return name;
}

// A run whose image is complete but that did not reach its end stopped during the split; ESC
// at one of the questions is the user's choice, not a failure.
bool SplitUnfinished(std::int32_t exitCode, const std::vector<std::string>& toolLines) {
  return exitCode != 35 && !MentionsAny(toolLines, {"ESC pressed"});
}

bool IsAccessError(const HostError& e) {
  return e.Number() == win::rt_error::PermissionDenied ||
         e.Number() == win::rt_error::PathFileAccessError;
}

// What became of the split files.
struct SplitOutcome {
  std::string folder;      // where they went; empty when there were none
  int copied = 0;          // how many are there
  std::string failedFile;  // the one that could not be copied, with the reason
};

std::string FormatGrouped(BackupHost& host, std::int64_t count) {
  return count == 0 ? std::string() : host.Grouped(count);  // "#,#" shows no digit for zero
}

// One backup from the typed name to the filed image: the stages in the order they run, each
// with its own error trap. The staging folder, once made, goes at the end however the backup
// ends (unless it holds the only copy of the image).
class Backup {
 public:
  Backup(BackupHost& host, const BackupRequest& request)
      : host_(host),
        request_(request),
        target_(host.Join(request.currentPath, ImageFileName(request.typedName))) {}
  ~Backup() {
    if (!keepStaging_) host_.RemoveStaging(staging_);
  }
  Backup(const Backup&) = delete;
  Backup& operator=(const Backup&) = delete;

  std::optional<std::string> Run() {
    const std::string codeFile = host_.CodeFile(request_.com2);
    const std::string refusal = CheckBeforeStart(codeFile);
    if (!refusal.empty()) return Fail(refusal, kErrorTitle);
    if (!MakeTarget()) return std::nullopt;
    if (!StageTool(codeFile)) return std::nullopt;
    if (!RunTool()) return std::nullopt;
    return FileImage();
  }

 private:
  std::nullopt_t Fail(const std::string& text, const std::string& title) {
    host_.MsgBox(text, win::vbOKOnly | win::vbCritical, title);
    return std::nullopt;
  }

  // Everything that can be told before a file is made or a program started: the name, the
  // folder, the port and the maker's code file. Empty when all is well.
  std::string CheckBeforeStart(const std::string& codeFile) {
    const std::string problem = host_.NameProblem(ImageFileName(request_.typedName));
    if (!problem.empty())
      return "The name\n" + Trimmed(request_.typedName) + "\ncannot be used: " + problem;
    if (!host_.FolderExists(request_.currentPath)) return MissingFolderText(request_.currentPath);
    const std::string port = host_.PortProblem(request_.com2);
    if (!port.empty()) return port;
    if (codeFile.empty()) return host_.MissingCodeFileText();
    return std::string();
  }

  void DropPlaceholder() {
    if (placeholderCreated_) host_.Remove(target_);  // ours, and perhaps half written
    placeholderCreated_ = false;
  }

  // Stage 1: the target, asked about when it exists, else made as an empty placeholder. A name
  // or folder the file system refuses ends here.
  bool MakeTarget() {
    try {
      if (!host_.Exists(target_)) {
        host_.CreateNew(target_);
        placeholderCreated_ = true;
        return true;
      }
      const int answer =
          host_.MsgBox(target_ + "\nexists, overwite this file?",
                       win::vbOKCancel | win::vbQuestion | win::vbDefaultButton2, kTitle);
      return answer != win::vbCancel;
    } catch (const HostError& e) {
      // A folder the user may not write is no fault of the name: say what the host said.
      if (IsAccessError(e))
        Fail("Cannot write the file:\n" + target_ + '\n' + e.Reason(), kErrorTitle);
      else if (e.Number() == win::rt_error::PathNotFound)
        Fail(MissingFolderText(request_.currentPath), kErrorTitle);
      else
        Fail("Illegal file name:\n" + target_ + '\n' + e.Reason(), kErrorTitle);
      return false;
    }
  }

  // Stage 2: PAKDUMP and its companions in this run's staging folder.
  bool StageTool(const std::string& codeFile) {
    shortBase_ = PakdumpBase(request_.typedName);
    commandLine_ = BackupCommandLine(shortBase_, request_.com2);
    try {
      staging_ = host_.MakeStaging();
      // Should this front end die during the run, the next one removes the empty placeholder.
      if (placeholderCreated_) host_.NotePlaceholder(staging_, target_);
      host_.StageTool(staging_, codeFile);
    } catch (const HostError&) {
      Fail("Could not create temporary files!", kErrorTitle);
      return false;
    }
    stagingImage_ = host_.Join(staging_, shortBase_ + ".TPK");
    return true;
  }

  void ReadImage() {
    image_ = host_.ReadWhole(stagingImage_).value_or(std::string());
    imageRead_ = true;
  }

  bool TinyImage() const { return !image_.empty() && image_.size() <= 6; }

  // The tool's window closes after a good run; after a failure it stays with a line that says
  // what went wrong, until the user has read it.
  std::string Verdict(const RunOutcome& run) {
    ReadImage();
    const auto code = static_cast<std::int32_t>(run.exitCode);
    if (!IsCompleteImage(image_))
      return NoImageFailure(TinyImage(), code, run.lastLines).consoleLine;
    if (!SplitUnfinished(code, run.lastLines)) return std::string();
    return "PAKDUMP did not finish splitting the image; the image itself is complete and will be "
           "filed.";
  }

  // Stage 3: the run. Only a whole image is a backup; a torn one from an aborted run is treated
  // as none, so that it is never filed under the user's name.
  bool RunTool() {
    try {
      run_ = host_.Launch("Packvault has launched PAKDUMP.", commandLine_,
                          [this](const RunOutcome& run) { return Verdict(run); });
    } catch (const HostError&) {
      Fail("Packvault couldn't execute\n" + commandLine_, kErrorTitle);
      return false;
    }
    if (!imageRead_) ReadImage();
    if (IsCompleteImage(image_)) return true;
    DropPlaceholder();
    const RunFailure failure =
        NoImageFailure(TinyImage(), static_cast<std::int32_t>(run_.exitCode), run_.lastLines);
    Fail(failure.message, failure.title);
    return false;
  }

  // Copies the split files into a new folder named after the image, beside it. An earlier
  // folder of that name keeps its files: the new set goes under a free name. A copy that fails
  // keeps the files copied so far and names the one that failed.
  SplitOutcome FileSplitFiles(const std::string& image) {
    SplitOutcome outcome;
    std::vector<std::string> files;
    for (std::string& name : host_.FileNames(staging_)) {
      if (IsSplitFileName(name)) files.push_back(std::move(name));
    }
    if (files.empty()) return outcome;
    try {
      outcome.folder =
          host_.CreateFreeFolder(host_.FolderOf(image), SplitFolderName(host_.FileNameOf(image)));
    } catch (const HostError& e) {
      outcome.failedFile = host_.FolderOf(image) + ": " + e.Reason();
      return outcome;
    }
    for (const std::string& name : files) {
      try {
        host_.CopyToNew(host_.Join(staging_, name), host_.Join(outcome.folder, name));
        ++outcome.copied;
      } catch (const HostError& e) {
        outcome.failedFile = name + ": " + e.Reason();
        break;
      }
    }
    return outcome;
  }

  // The message after a whole image was filed: the count, the image, and where its split
  // files are (or how far the split came).
  std::string ReceivedText(const SplitOutcome& split, bool unfinished) {
    std::string text = "Received " +
                       FormatGrouped(host_, static_cast<std::int64_t>(image_.size()) - 6) +
                       " bytes in\n" + target_;
    if (split.copied > 0)
      text += "\n\nThe split files (" + std::to_string(split.copied) + ") are in\n" + split.folder;
    if (!split.failedFile.empty())
      text += "\n\nNot every split file could be kept: " + split.failedFile;
    if (unfinished) {
      text += "\n\nPAKDUMP did not finish splitting the image; ";
      text += split.copied > 0 ? "the files written before it stopped were kept."
                               : "no split file was written.";
      const std::string quoted = QuotedToolLines(run_.lastLines);
      if (!quoted.empty()) text += "\n\n" + quoted;
    }
    return text;
  }

  // Stage 4: the image under the user's name, else kept where it survives; then its split
  // files beside it, before the staging folder goes.
  std::optional<std::string> FileImage() {
    try {
      host_.ReplaceWithCopy(stagingImage_, target_);
    } catch (const HostError& e) {
      return KeepUnfiled(e);
    }
    placeholderCreated_ = false;  // it holds the backup now
    const SplitOutcome split = FileSplitFiles(target_);
    const auto code = static_cast<std::int32_t>(run_.exitCode);
    host_.MsgBox(ReceivedText(split, SplitUnfinished(code, run_.lastLines)),
                 win::vbOKOnly | win::vbInformation, kTitle);
    return target_;
  }

  // Puts a received image that could not be filed where it survives the staging folder's
  // removal: a copy in the documents folder under the chosen name made unique, else (the disk
  // may be full) the image itself moved beside the staging folder, which needs no space. Gives
  // the path it is kept under; the staging image itself when neither worked.
  std::string KeepImage() {
    const std::string name = KeptName(request_.typedName);
    const auto join = [this](const std::string& a, const std::string& b) {
      return host_.Join(a, b);
    };
    const auto exists = [this](const std::string& path) { return host_.Exists(path); };
    const std::string documents = host_.DocumentsFolder();
    if (!documents.empty()) {
      try {
        const std::string kept = UniqueImagePath(documents, name, join, exists);
        host_.KeepCopy(stagingImage_, kept);
        return kept;
      } catch (const HostError&) {
        // The move below keeps the whole image.
      }
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string kept = UniqueImagePath(host_.FolderOf(staging_), name, join, exists);
      try {
        host_.MoveToNew(stagingImage_, kept);
        return kept;
      } catch (const HostError& e) {
        if (e.Number() != win::rt_error::FileAlreadyExists) break;
      }
    }
    return stagingImage_;
  }

  // The image could not take the user's name: it is kept elsewhere and the message says where.
  std::optional<std::string> KeepUnfiled(const HostError& e) {
    DropPlaceholder();
    const std::string kept = KeepImage();
    Fail(target_ + "\ncould not be written: " + e.Reason() + "\nThe received image was kept as\n" +
             kept,
         kErrorTitle);
    if (kept == stagingImage_) {
      // Nowhere else to keep it: the staging folder stays as it is, for good.
      keepStaging_ = true;
      host_.KeepStaging(staging_);
      return std::nullopt;
    }
    FileSplitFiles(kept);
    return kept;
  }

  BackupHost& host_;
  const BackupRequest& request_;
  const std::string target_;
  bool placeholderCreated_ = false;
  bool keepStaging_ = false;
  bool imageRead_ = false;
  std::string shortBase_;
  std::string commandLine_;
  std::string staging_;  // empty until it is made
  std::string stagingImage_;
  RunOutcome run_;
  std::string image_;  // what PAKDUMP left as the image, read when it ended
};

}  // namespace

HostError::HostError(int number, std::string reason)
    : std::runtime_error(reason), number_(number), reason_(std::move(reason)) {}

std::string Trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return std::string();
  const std::size_t last = text.find_last_not_of(blanks);
  return std::string(text.substr(first, last - first + 1));
}

bool IsBackupName(std::string_view typedName) { return !Trimmed(typedName).empty(); }

std::string ImageFileName(std::string_view typedName) {
  const std::string name = Trimmed(typedName);
  if (EndsWithFolded(name, kImageExtension) && name.size() > kExtensionSize) return name;
  return name + kImageExtension;
}

bool IsPakdumpBase(std::string_view base) {
  if (base.empty() || base.size() > 8) return false;
  constexpr std::string_view extra = "_-~!#$&'()@^{}";
  for (char c : base) {
    if (!IsAsciiAlnum(c) && extra.find(c) == std::string_view::npos) return false;
  }
  // The devices PAKDUMP refuses as an image name: those of DOS and those of Windows, so that a
  // name works on both hosts.
  static constexpr std::array<std::string_view, 7> fixed = {"NUL",    "CON",    "AUX",    "PRN",
                                                            "CLOCK$", "CONIN$", "CONOUT$"};
  for (std::string_view device : fixed) {
    if (EqualFolded(base, device)) return false;
  }
  const bool numbered =
      base.size() == 4 && base[3] >= '0' && base[3] <= '9' &&
      (EqualFolded(base.substr(0, 3), "COM") || EqualFolded(base.substr(0, 3), "LPT"));
  return !numbered;
}

std::string PakdumpBase(std::string_view typedName) {
  std::string name = ImageFileName(typedName);
  name.resize(name.size() - kExtensionSize);
  // The 8.3 short base that the file system gives the image's name: a DOS base already is
  // only upper-cased; otherwise the first six characters that DOS takes (blanks and dots left
  // out, others '_') and "~1".
  constexpr std::string_view dosExtra = "!#$%&'()-@^_`{}~";
  const auto dosChar = [&](char32_t c) {
    return c < 128 && (IsAsciiAlnum(static_cast<char>(c)) ||
                       dosExtra.find(static_cast<char>(c)) != std::string_view::npos);
  };
  const auto characters = Characters(name);
  std::size_t units = 0;
  for (const auto& [c, n] : characters) units += static_cast<std::size_t>(n);
  std::string base;
  if (!characters.empty() && units <= 8 &&
      std::all_of(characters.begin(), characters.end(),
                  [&](const auto& ch) { return dosChar(ch.first); })) {
    for (const auto& [c, n] : characters) base += UpperAscii(static_cast<char>(c));
  } else {
    for (const auto& [c, n] : characters) {
      if (c == ' ' || c == '.') continue;
      if (dosChar(c))
        base += UpperAscii(static_cast<char>(c));
      else
        base.append(static_cast<std::size_t>(n), '_');
    }
    if (base.empty()) base = "_";
    base = base.substr(0, 6) + "~1";
  }
  return IsPakdumpBase(base) ? base : std::string(kNeutralBase);
}

std::string SplitFolderName(std::string_view imageFileName) {
  std::string name(imageFileName);
  if (EndsWithFolded(name, kImageExtension)) name.resize(name.size() - kExtensionSize);
  if (Trimmed(name).empty()) return std::string(imageFileName) + " files";
  return name;
}

bool IsSplitFileName(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = name.substr(dot + 1);
  if (EqualFolded(extension, "TPL") || EqualFolded(extension, "TDB")) return true;
  if (extension.size() != 3 || UpperAscii(extension[0]) != 'T' || UpperAscii(extension[1]) != 'B')
    return false;
  const char last = UpperAscii(extension[2]);
  return (last >= '0' && last <= '9') || (last >= 'A' && last <= 'F');
}

std::string BackupCommandLine(std::string_view shortBase, bool com2) {
  std::string line = "PAKDUMP.EXE " + std::string(shortBase);
  if (com2) line += " 9600 2";
  return line;
}

bool IsCompleteImage(std::string_view bytes) {
  if (bytes.size() < 8 || bytes.substr(0, 3) != "TPK") return false;
  const auto byte = [&](std::size_t i) {
    return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i]));
  };
  const std::uint64_t length = byte(3) * 65536 + byte(4) * 256 + byte(5);
  return bytes.size() >= length + 8 && bytes.substr(bytes.size() - 2) == "\xFF\xFF";
}

std::string QuotedToolLines(const std::vector<std::string>& toolLines) {
  std::vector<std::string> words;
  for (const std::string& line : toolLines) {
    std::string trimmed = Trimmed(line);
    if (!trimmed.empty()) words.push_back(std::move(trimmed));
  }
  if (words.empty()) return std::string();
  std::string text = "PAKDUMP said:";
  for (std::size_t i = words.size() > 3 ? words.size() - 3 : 0; i < words.size(); ++i)
    text += '\n' + words[i];
  return text;
}

std::string UniqueImagePath(
    const std::string& folder, std::string_view typedName,
    const std::function<std::string(const std::string&, const std::string&)>& join,
    const std::function<bool(const std::string&)>& exists) {
  std::string stem = ImageFileName(typedName);
  stem.resize(stem.size() - kExtensionSize);
  for (int n = 1;; ++n) {
    const std::string path = join(folder, stem + " (" + std::to_string(n) + ").tpk");
    if (!exists(path)) return path;
  }
}

RunFailure NoImageFailure(bool tinyImage, std::int32_t exitCode,
                          const std::vector<std::string>& toolLines) {
  RunFailure failure;
  // The tool's own words name the cause best; the first that fits wins.
  struct Cause {
    std::initializer_list<std::string_view> words;
    const char* message;
    const char* line;
  };
  static const Cause causes[] = {
      {{"cannot open "},
       "PAKDUMP could not open the serial port.",
       "PAKDUMP could not open the serial port: see the line above."},
      {{"No Link"},
       "PAKDUMP timeout, no data was received!",
       "PAKDUMP found no link to the handheld: check the cable, the port and that the handheld "
       "waits at NAME: of its BOOT option."},
      {{"No Pack In Slot"},
       "There is no pack in slot C: of the handheld, no data was received.",
       "There is no pack in slot C: of the handheld."},
      {{"no space left"},
       "The disk is full: PAKDUMP could not write the image.",
       "The disk is full: the image could not be written."},
      {{"Cannot create ", "Unable to write "},
       "PAKDUMP could not write the image file.",
       "PAKDUMP could not write the image file: see the line above."},
  };
  for (const Cause& cause : causes) {
    if (!MentionsAny(toolLines, cause.words)) continue;
    failure.message = cause.message;
    failure.title = kErrorTitle;
    failure.consoleLine = cause.line;
    break;
  }
  if (failure.message.empty()) {
    if (tinyImage || exitCode <= 35) {
      failure.message = kNoData;
      failure.title = kTitle;
      failure.consoleLine = "PAKDUMP ended without receiving any data.";
    } else {
      failure.message = "PAKDUMP returned error " + std::to_string(exitCode);
      failure.title = kErrorTitle;
      failure.consoleLine = "PAKDUMP stopped with error " + std::to_string(exitCode) +
                            " before an image was received.";
    }
  }
  const std::string quoted = QuotedToolLines(toolLines);
  if (!quoted.empty()) failure.message += "\n\n" + quoted;
  return failure;
}

std::optional<std::string> RunBackup(BackupHost& host, const BackupRequest& request) {
  if (!IsBackupName(request.typedName)) return std::nullopt;  // the button is disabled then
  return Backup(host, request).Run();
}

}  // namespace frontend::backup

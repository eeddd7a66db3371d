// The restore, written once for both hosts: the checks of the image offered for restoring
// (entry 1 of the recently used list), its description file, PAKBURN staged with a copy of the
// image and run, and how it ended: an error message (and PAKBURN's window held with a line that
// says what went wrong, where the host can hold it), or a short message naming the image.
//
// Texts and paths are UTF-8 and the host's own, as in frontend/backup_core.h, whose host
// interface and error this shares. Free of Qt and of host headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/backup_core.h"

namespace frontend::restore {

using backup::HostError;
using backup::RunOutcome;

// A run longer than this (in days, 59.9616 seconds) counts as a time-out.
inline constexpr double kRunTimeoutDays = 0.000694;

// The first bytes of an image (up to six) and its size.
struct ImageHeader {
  std::string bytes;
  std::int64_t size = 0;
};

// Everything a restore asks of its host besides the workflows' common part.
class RestoreHost : public backup::WorkflowHost {
 public:
  // True when a file is there (a remembered short alias found too, where the host has them).
  virtual bool FileExists(const std::string& path) = 0;
  // The description file beside an image: same folder and base name, extension ".txt".
  virtual std::string DescriptionFile(const std::string& image) = 0;
  // A text file's content; nothing when it cannot be read.
  virtual std::optional<std::string> ReadText(const std::string& path) = 0;
  // The maker's files of a restore that are in neither the user's folder for them nor the
  // program folder, in their order; and what the user is told about them.
  virtual std::vector<std::string> MissingMakerFiles() = 0;
  virtual std::string MissingMakerFilesText(const std::vector<std::string>& missing) = 0;
  // Why a restore cannot run on this host at all (no DOS box to run PAKBURN in), in words;
  // empty when it can.
  virtual std::string RunnerProblem() = 0;
  // Raises when the image cannot be opened.
  virtual ImageHeader ReadHeader(const std::string& image) = 0;
  // The 8.3 short base name of the image, as PAKBURN is given it; raises.
  virtual std::string ShortBase(const std::string& image) = 0;
  // PAKBURN with its companions and the maker's files into the staging folder, and a copy of
  // the image as "<shortBase>.TPK"; PAKBURN then runs there. The first failure is raised.
  virtual void StagePakburn(const std::string& staging, const std::string& image,
                            const std::string& shortBase) = 0;
};

// "PAKBURN.EXE <short base>", followed by " 9600 2" for COM2.
std::string RestoreCommandLine(std::string_view shortBase, bool com2);

// The header test: magic exactly "TPK" and a file of at least the announced length + 6 bytes.
bool IsRestorableImage(std::string_view header, std::int64_t fileSize);

// Where the Start button leads.
struct RestoreStart {
  enum class Next {
    Removed,          // the image is missing: message shown, entry 1 must go
    ShowDescription,  // show `description` in the File Info panel; Abort or Continue
    Restore,          // no description file: RestoreImage at once
  };
  Next next = Next::Restore;
  std::string description;
};
RestoreStart StartRestore(RestoreHost& host, const std::string& image);

// removeFirstEntry: the image is not a valid pack image file and entry 1 must leave the list.
struct RestoreResult {
  bool removeFirstEntry = false;
};
RestoreResult RestoreImage(RestoreHost& host, const std::string& image, bool com2);

// What went wrong in a run of PAKBURN, by its exit code and run time: the message box's text
// and the line its window is held with. Both empty when it went well (0 to 35, 255 and more).
struct BurnFailure {
  std::string message;
  std::string consoleLine;
};
BurnFailure JudgeBurn(const RunOutcome& run);

}  // namespace frontend::restore

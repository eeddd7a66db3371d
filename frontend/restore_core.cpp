// The restore: the start checks, the image test and the run of PAKBURN, each stage with its
// own error trap.
#include "frontend/restore_core.h"

#include "platform/win/codes.h"

namespace frontend::restore {

namespace {

constexpr char kErrorTitle[] = "Packrevive error";
constexpr char kTitle[] = "Packrevive";

void Error(RestoreHost& host, const std::string& text) {
  host.MsgBox(text, win::vbOKOnly | win::vbCritical, kErrorTitle);
}

// The staging folder goes however the restore ends, once it was made.
class Staging {
 public:
  explicit Staging(RestoreHost& host) : host_(host) {}
  ~Staging() { host_.RemoveStaging(path); }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  std::string path;

 private:
  RestoreHost& host_;
};

}  // namespace

std::string RestoreCommandLine(std::string_view shortBase, bool com2) {
  std::string line = "PAKBURN.EXE " + std::string(shortBase);
  if (com2) line += " 9600 2";
  return line;
}

bool IsRestorableImage(std::string_view header, std::int64_t fileSize) {
  if (header.size() < 6 || header.substr(0, 3) != "TPK") return false;
  const auto byte = [&](std::size_t i) {
    return static_cast<std::int64_t>(static_cast<unsigned char>(header[i]));
  };
  const std::int64_t length = byte(3) * 65536 + byte(4) * 256 + byte(5);
  return fileSize >= length + 6;
}

BurnFailure JudgeBurn(const RunOutcome& run) {
  const auto exitCode = static_cast<std::int32_t>(run.exitCode);
  // 122 is a missing link only once the run has lasted its time-out.
  if (run.elapsedDays > kRunTimeoutDays && exitCode == 122)
    return {"PAKBURN timeout, no link was established!",
            "PAKBURN found no link to the handheld in time (error 122): the pack was not "
            "written."};
  if (exitCode >= 36 && exitCode <= 254)
    return {"PAKBURN returned error " + std::to_string(exitCode),
            "PAKBURN ended with error " + std::to_string(exitCode) + ": the pack was not written."};
  return {};
}

RestoreStart StartRestore(RestoreHost& host, const std::string& image) {
  RestoreStart start;
  if (!host.FileExists(image)) {
    Error(host, image + "\ncould not be found!");
    start.next = RestoreStart::Next::Removed;
    return start;
  }
  const std::string description = host.DescriptionFile(image);
  if (!host.FileExists(description)) return start;
  start.next = RestoreStart::Next::ShowDescription;
  // An empty or unreadable description file reads as nothing; the panel is still shown.
  start.description = host.ReadText(description).value_or(std::string());
  return start;
}

RestoreResult RestoreImage(RestoreHost& host, const std::string& image, bool com2) {
  RestoreResult result;

  // Without the maker's files nothing can be written: say what is missing and where it goes.
  const std::vector<std::string> missing = host.MissingMakerFiles();
  if (!missing.empty()) {
    Error(host, host.MissingMakerFilesText(missing));
    return result;
  }
  // Nor without a DOS box to run the maker's DOS program in.
  const std::string runner = host.RunnerProblem();
  if (!runner.empty()) {
    Error(host, runner);
    return result;
  }

  Staging staging(host);
  // Stage 1: the header test. A file that cannot be opened keeps its entry.
  ImageHeader header;
  try {
    header = host.ReadHeader(image);
  } catch (const HostError&) {
    Error(host, image + "\ncould not be opened!");
    return result;
  }
  if (!IsRestorableImage(header.bytes, header.size)) {
    Error(host, image + "\nis not a valid TPK file!");
    result.removeFirstEntry = true;
    return result;
  }

  // Stage 2: PAKBURN, its companions and a copy of the image in the staging folder.
  std::string commandLine;
  try {
    const std::string shortBase = host.ShortBase(image);
    commandLine = RestoreCommandLine(shortBase, com2);
    staging.path = host.MakeStaging();
    host.StagePakburn(staging.path, image, shortBase);
  } catch (const HostError&) {
    Error(host, "Could not create temporary files!");
    return result;
  }

  // Stage 3: the run and its exit code. A failed run's window stays with a line that says so,
  // so that PAKBURN's last words can be read; a good one closes and is told in a message, or
  // the user could not tell it from a run that never started.
  try {
    const RunOutcome run =
        host.Launch("Packrevive has launched PAKBURN.", commandLine,
                    [](const RunOutcome& ended) { return JudgeBurn(ended).consoleLine; });
    const BurnFailure failure = JudgeBurn(run);
    if (!failure.message.empty()) {
      Error(host, failure.message);
    } else {
      host.MsgBox(
          "The pack image\n" + image + "\nwas handed to PAKBURN and it ended without an error.",
          win::vbOKOnly | win::vbInformation, kTitle);
    }
  } catch (const HostError&) {
    Error(host, "Packrevive couldn't execute\n" + commandLine);
  }
  return result;
}

}  // namespace frontend::restore

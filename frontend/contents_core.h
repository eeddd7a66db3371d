// The Restore tab's contents view, written once for both hosts: the image inspector's JSON
// report (tpkinfo --json, its member names and exit codes in platform/win/tpkinfo_report.h)
// read into what the panel shows, the verdict on a finished run of the inspector, and the
// panel's texts. Each host runs the inspector its own way and hands the run's end to FromRun.
//
// Texts are UTF-8. Free of Qt and of host headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace frontend::contents {

// The inspector's file name in the program folder, without a host's extension.
inline constexpr char kInspectorName[] = "tpkinfo";

// How long the inspector may take before the view gives up on it, and how much of its output
// is kept (past it the rest is dropped, and what is kept is then no report).
inline constexpr int kDeadlineMs = 30000;
inline constexpr std::size_t kOutputLimit = std::size_t(64) << 20;

struct Contents {
  bool read = false;  // false: `problem` says why nothing is known
  std::string problem;

  std::int64_t fileSize = 0;
  std::int64_t imageLength = -1;  // -1: the file is too short to say
  struct Kind {
    int kind = 0;
    bool procedure = false;
    std::int64_t live = 0;
    std::int64_t deleted = 0;
  };
  std::vector<Kind> kinds;
  struct DataFile {
    int recordType = 0;
    std::string name;  // shown form; empty without a data file header
    std::int64_t live = 0;
    std::int64_t deleted = 0;
  };
  std::vector<DataFile> dataFiles;
  struct Damage {
    std::int64_t offset = 0;
    std::string what;
  };
  std::vector<Damage> damage;
};

// Contents that are not known, for the reason given.
Contents Problem(std::string text);

// The report of `tpkinfo --json`. It is read false when it is not well-formed JSON (nested
// deeper than a report ever is counts as not), or when a member the panel shows is missing or
// of another type (counts are whole numbers that fit 64 bits).
//
// A data file's name is shown as tpkinfo's text report writes it: each character of the JSON
// string (a UTF-16 unit) stands for a byte of the pack's name field, and one outside '!'..'~',
// or a '\', is written \xNN of its low byte.
Contents Parse(std::string_view json);

// The verdict on an ended run of the inspector: killed at the deadline, an exit code that
// comes with no report, or the report in its standard output.
Contents FromRun(int exitCode, bool timedOut, std::string_view output);

// No inspector in the program folder, or none that could be started.
Contents NotFound(const std::string& programFolder);

// The panel's text; `fileName` heads it.
std::string Text(const Contents& contents, const std::string& fileName);

// The panel's text while the inspector runs.
std::string ReadingText(const std::string& fileName);

}  // namespace frontend::contents

// What the user is told about the maker's files (PAKDUMP.BIN for backups; PAKBURN.EXE,
// PAKBURN.BIN and APAKBURN.BIN for restores) that Packvault cannot ship, written once for both
// windows. The folder named is the one the user copies the files into, as the host writes it.
// Free of Qt and of host headers.
#pragma once

#include <string>
#include <vector>

namespace frontend::maker {

// "PAKDUMP cannot be started: the maker's file PAKDUMP.BIN is missing.\nCopy it from the
// Tabulon Developer Pack into\n<folder>"
std::string MissingCodeFileText(const std::string& folder);

// "PAKBURN cannot be started: the maker's files PAKBURN.BIN, APAKBURN.BIN are missing.\nCopy
// them from the Tabulon Developer Pack into\n<folder>" (one file: "the maker's file ... is
// missing", "Copy it ...").
std::string MissingMakerFilesText(const std::vector<std::string>& missing,
                                  const std::string& folder);

// The Setup tab's two lines over every maker's file: "Missing for backups: PAKDUMP.BIN",
// "Missing for restores: ..." or, both, "Missing: PAKDUMP.BIN, ...", then "Copy it (them) into
// <folder>"; or "The maker's files for backups and restores were found." and "They are looked
// for in <folder> first.".
std::string MakerFilesSummary(bool codeMissing, const std::vector<std::string>& restoreMissing,
                              const std::string& folder);

}  // namespace frontend::maker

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

}  // namespace frontend::maker

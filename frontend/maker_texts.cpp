#include "frontend/maker_texts.h"

namespace frontend::maker {

std::string MissingCodeFileText(const std::string& folder) {
  return "PAKDUMP cannot be started: the maker's file PAKDUMP.BIN is missing.\n"
         "Copy it from the Tabulon Developer Pack into\n" +
         folder;
}

std::string MissingMakerFilesText(const std::vector<std::string>& missing,
                                  const std::string& folder) {
  const bool one = missing.size() == 1;
  std::string names;
  for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
  return std::string("PAKBURN cannot be started: the maker's ") + (one ? "file " : "files ") +
         names + (one ? " is" : " are") + " missing.\nCopy " + (one ? "it" : "them") +
         " from the Tabulon Developer Pack into\n" + folder;
}

std::string MakerFilesSummary(bool codeMissing, const std::vector<std::string>& restoreMissing,
                              const std::string& folder) {
  if (!codeMissing && restoreMissing.empty())
    return "The maker's files for backups and restores were found.\nThey are looked for in " +
           folder + " first.";
  // Both kinds missing: the list alone, so that the longest status still fits two lines.
  std::vector<std::string> missing = restoreMissing;
  if (codeMissing) missing.insert(missing.begin(), "PAKDUMP.BIN");
  const char* which = !codeMissing             ? "Missing for restores: "
                      : restoreMissing.empty() ? "Missing for backups: "
                                               : "Missing: ";
  std::string names;
  for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
  return which + names + "\nCopy " + (missing.size() == 1 ? "it" : "them") + " into " + folder;
}

}  // namespace frontend::maker

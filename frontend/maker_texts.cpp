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

}  // namespace frontend::maker

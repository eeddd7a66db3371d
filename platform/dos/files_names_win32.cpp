// The folder name tables over Win32: none are kept. Every lookup that the exact name misses
// lists the folder afresh (the resolver's own listing), which answers as the folder is at
// that moment whoever changed it; a table kept up to date by a change watch would save the
// listing but could not tell which entry changed.
#include "platform/dos/files_internal.h"

namespace dos::fs {

FolderLookup lookup_folder_name(const std::string&, const std::string&) { return FolderLookup{}; }

void forget_folder_names() {}

}  // namespace dos::fs

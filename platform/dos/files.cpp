// File, directory and device services of interrupt 21h: the installer of the handle services
// (files_handles.cpp: the handle table, create, open, read, write and the rest by handle)
// and the path services (files_paths.cpp: drives, folders, deletes and attributes by name),
// over the drives and names of files_internal.h and the searches of files_search.cpp.
#include "platform/dos/files.h"

#include "platform/dos/files_handles.h"
#include "platform/dos/files_internal.h"

namespace dos {

using namespace fs;

void install_file_services() {
    reset_handles();
    reset_drives();
    reset_critical_errors();
    reset_search_state();
    install_path_services();
    install_handle_services();
    install_search_services();
}

}  // namespace dos

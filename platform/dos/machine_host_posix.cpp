// The machine's configuration from a POSIX host: the program's words, the environment with
// PATH in DOS form, and the folders for the maker's files.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/dos/machine_state.h"

extern char** environ;

namespace dos {

MachineConfig config_from_host(int argc, char** argv) {
    MachineConfig c;
    for (int i = 1; i < argc; ++i) c.arguments.push_back(argv[i]);
    // The folders for the maker's files: as drives, and named right after PATH so that a
    // full environment never crowds out their names.
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    c.drive_u_root = user_files_folder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    c.drive_s_root = shared_files_folder(ec ? std::string() : self.string());
    if (!c.drive_u_root.empty()) c.environment.push_back("DRIVE_U=" + c.drive_u_root);
    if (!c.drive_s_root.empty()) c.environment.push_back("DRIVE_S=" + c.drive_s_root);
    for (char** e = environ; e && *e; ++e) {
        std::string s = *e;
        if (s.rfind("DRIVE_U=", 0) == 0 || s.rfind("DRIVE_S=", 0) == 0) continue;  // ours
        if (s.rfind("PATH=", 0) == 0) s = "PATH=" + dos_path_from_host(s.substr(5));
        c.environment.push_back(s);
    }
    detail::read_settings(c);
    return c;
}

}  // namespace dos

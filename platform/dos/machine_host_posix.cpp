// The machine's configuration from a POSIX host: the program's words, the environment with
// PATH in DOS form, and the folders for the maker's files. Before anything else the standard
// descriptors are made valid.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/dos/machine_state.h"

extern char** environ;

namespace dos {
namespace {

// Descriptors 0, 1 and 2 that the caller closed (`pakdump NAME <&-`) are opened on /dev/null
// before the program makes a pipe or opens a file: the lowest free number would otherwise
// go to that pipe or file, and the keyboard would read the program's own pipe, the console
// write into the serial line. A closed standard input so reads as input at its end, which
// acts as ESC; closed output goes nowhere, as it would have.
void make_standard_descriptors_valid() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int opened;
        do opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        while (opened < 0 && errno == EINTR);
        if (opened < 0) return;  // no /dev/null (a bare chroot): nothing better to put there
        // The lowest free number is `fd` itself, as the ones below it are valid by now.
        if (opened != fd) {
            dup2(opened, fd);
            ::close(opened);
        }
    }
}

}  // namespace

MachineConfig config_from_host(int argc, char** argv) {
    make_standard_descriptors_valid();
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
    const std::size_t ours_end = c.environment.size();
    std::vector<PathLeftOut> left_out;
    for (char** e = environ; e && *e; ++e) {
        std::string s = *e;
        if (detail::layer_string(s)) continue;  // ours
        if (s.rfind("PATH=", 0) == 0) s = "PATH=" + dos_path_from_host(s.substr(5), &left_out);
        c.environment.push_back(s);
    }
    // Only folders that are there are worth a word: the others hold no code file.
    std::erase_if(left_out, [](const PathLeftOut& l) {
        std::error_code ignored;
        return !std::filesystem::is_directory(l.folder, ignored);
    });
    detail::add_path_skipped(c, ours_end, left_out);
    detail::read_settings(c);
    return c;
}

}  // namespace dos

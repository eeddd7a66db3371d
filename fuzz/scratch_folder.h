// The one folder of a fuzz target process under the temporary folder, for the targets that
// need files on disk: pv_fuzz_<tag>_<process id>, made empty on first use and removed with
// everything in it when the process ends. libFuzzer ends with exit(), after a fuzzing run
// and after running single input files alike, so the static object's destructor runs then.
// A run that dies of a crash or a signal ends without it; scripts/fuzz.sh gives each run a
// temporary folder of its own and removes that as well.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace fuzz_input {

class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& tag)
        : path_(std::filesystem::temp_directory_path() /
                ("pv_fuzz_" + tag + "_" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;  // nothing is left to report to at exit
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The process's folder; `tag` names the target and counts on the first call only.
inline const std::filesystem::path& scratch_folder(const std::string& tag) {
    static const ScratchFolder folder(tag);
    return folder.path();
}

}  // namespace fuzz_input

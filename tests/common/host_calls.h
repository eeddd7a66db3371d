// The few host calls that tests of the DOS layer and of the code above it make themselves
// (a fresh folder, an environment string, a file's time, local time, a host path as text),
// in one form for both hosts.
#pragma once

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#ifdef _WIN32
// Only the C library's calls: windows.h would bring macros (E_PENDING ...) that clash with
// the library's own names.
#include <process.h>
#include <sys/types.h>
#include <sys/stat.h>
#include <sys/utime.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace test_common {

// Sets (or, with nullptr, removes) a string of the process's environment.
inline void set_env(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr) ::setenv(name, value, 1);
    else ::unsetenv(name);
#endif
}
inline void unset_env(const char* name) { set_env(name, nullptr); }

// The process's id.
inline int process_id() {
#ifdef _WIN32
    return _getpid();
#else
    return int(::getpid());
#endif
}

inline std::tm local_time(std::time_t t) {
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    return tm;
}

// A path as the UTF-8 text the DOS layer takes for a host path.
inline std::string host_text(const std::filesystem::path& p) {
    const auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

// A file's modification time (0 when it cannot be told).
inline std::time_t modified_time(const std::filesystem::path& path) {
#ifdef _WIN32
    struct _stat64 st {};
    if (_wstat64(path.wstring().c_str(), &st) != 0) return 0;
    return std::time_t(st.st_mtime);
#else
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mtime;
#endif
}

// Sets a file's access and modification times; false when the host refuses.
inline bool set_modified(const std::filesystem::path& path, std::time_t t) {
#ifdef _WIN32
    struct _utimbuf times;
    times.actime = t;
    times.modtime = t;
    return _wutime(path.wstring().c_str(), &times) == 0;
#else
    const timespec times[2] = {{t, 0}, {t, 0}};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
#endif
}

// A new empty folder from a pattern ending in XXXXXX. On Windows the pattern's folder
// ("/tmp") gives way to the host's temporary folder, and the name is made from the process
// id and a count.
inline std::filesystem::path new_temp_folder(const char* pattern) {
#ifdef _WIN32
    static unsigned count = 0;
    std::string name = std::filesystem::path(pattern).filename().string();
    const auto x = name.find("XXXXXX");
    for (int tries = 0; tries < 100; ++tries) {
        const std::string unique = std::to_string(_getpid() % 100000) + "_" + std::to_string(++count);
        std::string n = name;
        if (x != std::string::npos) n.replace(x, 6, unique);
        std::error_code ec;
        const auto folder = std::filesystem::temp_directory_path(ec) / n;
        if (ec) return {};
        if (std::filesystem::create_directory(folder, ec)) return folder;
    }
    return {};
#else
    std::string name = pattern;
    const char* made = ::mkdtemp(name.data());
    return made == nullptr ? std::filesystem::path() : std::filesystem::path(made);
#endif
}

}  // namespace test_common

// The few host calls that tests of the DOS layer and of the code above it make themselves
// (a fresh folder, an environment string, a file's time, local time, a host path as text),
// in one form for both hosts.
#pragma once

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#ifdef _WIN32
// The file API's own headers, not windows.h, whose macros (E_PENDING ...) clash with the
// library's names. File times go through the file API: the C library's stat gives a wrong
// time for dates past 2038 under Wine.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windef.h>
#include <fileapi.h>
#include <handleapi.h>
#include <process.h>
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
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.wstring().c_str(), GetFileExInfoStandard, &data)) return 0;
    const long long ticks =
        (long long)((unsigned long long)data.ftLastWriteTime.dwHighDateTime << 32 |
                    data.ftLastWriteTime.dwLowDateTime);
    return std::time_t((ticks - 116444736000000000LL) / 10000000LL);
#else
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mtime;
#endif
}

// Sets a file's access and modification times; false when the host refuses.
inline bool set_modified(const std::filesystem::path& path, std::time_t t) {
#ifdef _WIN32
    HANDLE h = CreateFileW(path.wstring().c_str(), FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const unsigned long long ticks =
        (unsigned long long)((long long)t * 10000000LL + 116444736000000000LL);
    FILETIME ft;
    ft.dwLowDateTime = DWORD(ticks & 0xFFFFFFFFu);
    ft.dwHighDateTime = DWORD(ticks >> 32);
    const bool ok = SetFileTime(h, nullptr, &ft, &ft) != 0;
    CloseHandle(h);
    return ok;
#else
    const timespec times[2] = {{t, 0}, {t, 0}};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
#endif
}

// Removes a folder and everything in it, read-only files too (Windows refuses to delete
// those); what cannot be removed is left.
inline void remove_tree(const std::filesystem::path& folder) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code ignored;
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(folder, ec);
}

// Makes a FIFO; false where the host has none (Windows).
inline bool make_fifo(const std::filesystem::path& path) {
#ifdef _WIN32
    (void)path;
    return false;
#else
    return ::mkfifo(path.c_str(), 0666) == 0;
#endif
}

// Makes a symbolic link; false where the host cannot (the C++ library of mingw-w64 has none).
inline bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::error_code ec;
    std::filesystem::create_symlink(target, link, ec);
    return !ec;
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
        const std::string unique =
            std::to_string(_getpid() % 100000) + "_" + std::to_string(++count);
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

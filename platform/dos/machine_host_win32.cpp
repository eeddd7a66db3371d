// The machine's configuration from a Windows host: the program's words from the wide
// command line, the environment from the wide environment block (UTF-8, then code page 850
// when the block is built), PATH in DOS form through the drive letters of
// windows_drive_letters, and the folders for the maker's files.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/dos/host_text_win32.h"
#include "platform/dos/machine_state.h"

namespace dos {
namespace {

// The program's words, always from the wide command line: the words the C library hands
// `main` are in the ANSI code page (1252 on a Western Windows), which is neither code page 850
// nor UTF-8, and lose what it lacks. Each word goes on in UTF-8, so that the command tail is
// built in code page 850 the same way as on POSIX (`pakdump bär` names BAR.TPK on both).
std::vector<std::string> program_words() {
    std::vector<std::string> words;
    int n = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n)) {
        for (int i = 1; i < n; ++i) words.push_back(host::utf8_of(wide[i]));
        LocalFree(wide);
    }
    return words;
}

std::string real_drive_letters() {
    std::string letters;
    const DWORD mask = GetLogicalDrives();
    for (int i = 0; i < 26; ++i)
        if (mask & (DWORD(1) << i)) letters += char('A' + i);
    return letters;
}

std::string program_file() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (n == 0) return std::string();
        if (n < buffer.size()) {
            buffer.resize(n);
            return host::utf8_of(buffer);
        }
        if (buffer.size() > 32768) return std::string();
        buffer.resize(buffer.size() * 2);
    }
}

std::string environment_value(const wchar_t* name) {
    const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return std::string();
    std::wstring value(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(name, value.data(), n);
    if (got == 0 || got >= n) return std::string();
    value.resize(got);
    return host::utf8_of(value);
}

// True when `s` begins with the name `name` and "=", without regard to case (Windows
// names are case-blind: PATH is often "Path").
bool names(const std::string& s, const char* name) {
    std::size_t i = 0;
    for (; name[i] != '\0'; ++i) {
        if (i >= s.size()) return false;
        char c = s[i];
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (c != name[i]) return false;
    }
    return i < s.size() && s[i] == '=';
}

// The volume's short name of a folder (dos.h, ShortFolderName): "" when it keeps none,
// nullopt when the folder is not there.
std::optional<std::string> short_folder_name(const std::string& folder) {
    std::wstring wide = host::wide_of(folder);
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    const DWORD n = GetShortPathNameW(wide.c_str(), nullptr, 0);
    if (n == 0) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring buffer(n, L'\0');
    const DWORD got = GetShortPathNameW(wide.c_str(), buffer.data(), n);
    if (got == 0 || got >= n) return std::string();
    buffer.resize(got);
    return host::utf8_of(buffer);
}

// A folder path without its closing '\\', for comparing.
std::wstring without_closing_separator(std::wstring path) {
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    return path;
}

// The Windows folder, or its system folder, as the current folder: where Windows and Wine
// start a program whose start folder they could not give it (a path of MAX_PATH or more;
// Wine says so on stderr), and where a Command Prompt run as administrator opens. The
// backup would be written among the system's files: the start is refused with the reason.
void refuse_windows_folder() {
    wchar_t here[MAX_PATH];
    const DWORD h = GetCurrentDirectoryW(MAX_PATH, here);
    if (h == 0 || h >= MAX_PATH) return;  // a long current folder is no system folder
    const std::wstring current = without_closing_separator(std::wstring(here, h));
    for (const bool system_folder : {false, true}) {
        wchar_t folder[MAX_PATH];
        const UINT n = system_folder ? GetSystemDirectoryW(folder, MAX_PATH)
                                     : GetWindowsDirectoryW(folder, MAX_PATH);
        if (n == 0 || n >= MAX_PATH) continue;
        const std::wstring windows = without_closing_separator(std::wstring(folder, n));
        if (CompareStringOrdinal(current.c_str(), int(current.size()), windows.c_str(),
                                 int(windows.size()), TRUE) != CSTR_EQUAL)
            continue;
        const std::string line =
            "pakdump: the current folder is " + host::utf8_of(current) +
            ", a folder of Windows itself, where no backup belongs. Programs start there "
            "when the folder they were started from has a path too long for Windows (" +
            std::to_string(MAX_PATH - 1) +
            " characters or more). Start pakdump in a folder of yours with a shorter path.\n";
        std::fputs(line.c_str(), stderr);
        std::exit(1);
    }
}

}  // namespace

MachineConfig config_from_host(int, char**) {
    refuse_windows_folder();
    MachineConfig c;
    c.arguments = program_words();
    const auto letters = windows_drive_letters(real_drive_letters());
    c.drive_z_root.clear();
    for (const auto& [real, dos] : letters) {
        const std::string root = std::string(1, real) + ":\\";
        if (dos == 'Z') c.drive_z_root = root;
        else c.other_drives.emplace_back(dos, root);
    }
    // The folders for the maker's files: as drives, and named right after PATH so that a
    // full environment never crowds out their names.
    const std::string local = environment_value(L"LOCALAPPDATA");
    c.drive_u_root = windows_user_files_folder(local.empty() ? nullptr : local.c_str());
    c.drive_s_root = windows_shared_files_folder(program_file());
    if (!c.drive_u_root.empty()) c.environment.push_back("DRIVE_U=" + c.drive_u_root);
    if (!c.drive_s_root.empty()) c.environment.push_back("DRIVE_S=" + c.drive_s_root);
    const std::size_t ours_end = c.environment.size();
    std::vector<PathLeftOut> left_out;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* e = block; *e != L'\0'; e += wcslen(e) + 1) {
            std::string s = host::utf8_of(e);
            if (detail::layer_string(s)) continue;  // ours
            if (names(s, "PATH"))
                s = "PATH=" +
                    dos_path_from_windows(s.substr(5), letters, short_folder_name, &left_out);
            c.environment.push_back(s);
        }
        FreeEnvironmentStringsW(block);
    }
    detail::add_path_skipped(c, ours_end, left_out);
    detail::read_settings(c);
    return c;
}

}  // namespace dos

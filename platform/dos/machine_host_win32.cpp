// The machine's configuration from a Windows host: the program's words from the wide
// command line, the environment from the wide environment block (UTF-8, then code page 850
// when the block is built), PATH in DOS form through the drive letters of
// windows_drive_letters, and the folders for the maker's files.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>

#include "platform/dos/host_text_win32.h"
#include "platform/dos/machine_state.h"

namespace dos {
namespace {

// The program's words from the wide command line when `argv` is the process's own (the C
// library's narrow words lose what the ANSI code page lacks); else argv as given (tests).
std::vector<std::string> program_words(int argc, char** argv) {
    std::vector<std::string> words;
    if (argc == __argc && argv == __argv) {
        int n = 0;
        if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n)) {
            for (int i = 1; i < n; ++i) words.push_back(host::utf8_of(wide[i]));
            LocalFree(wide);
            return words;
        }
    }
    for (int i = 1; i < argc; ++i) words.push_back(argv[i]);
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

}  // namespace

MachineConfig config_from_host(int argc, char** argv) {
    MachineConfig c;
    c.arguments = program_words(argc, argv);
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
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* e = block; *e != L'\0'; e += wcslen(e) + 1) {
            std::string s = host::utf8_of(e);
            if (names(s, "DRIVE_U") || names(s, "DRIVE_S")) continue;  // ours
            if (names(s, "PATH")) s = "PATH=" + dos_path_from_windows(s.substr(5), letters);
            c.environment.push_back(s);
        }
        FreeEnvironmentStringsW(block);
    }
    detail::read_settings(c);
    return c;
}

}  // namespace dos

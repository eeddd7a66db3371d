// DOS programs on Windows: finding DOSBox for Windows, and one program's run in it.
#include "platform/win/dosbox_win32.h"

// After our headers, whose constants share the macros' names.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win/dosbox_config.h"
#include "platform/win/utf16_win32.h"
#include "platform/win/variable_win32.h"

namespace {

constexpr const wchar_t* kDosBoxExe = L"DOSBox.exe";
constexpr const char* kBadName = "Bad file name or number";
// A program information file is a few lines; more than this is not one.
constexpr DWORD kPifBytes = 64 * 1024;

// UTF-8 to UTF-16; nothing for bytes that are not UTF-8.
std::optional<std::wstring> Wide(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                    static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                      wide.data(), n);
  return wide;
}

// The text in the ANSI code page, or nothing when a character has no place in it (no
// look-alike stands in for it: a path must name the very file).
std::optional<std::string> InCodePage(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  const UINT page = GetACP();
  const bool utf8 = page == CP_UTF8;
  BOOL usedDefault = FALSE;
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL* used = utf8 ? nullptr : &usedDefault;
  const int n = WideCharToMultiByte(page, flags, wide.data(), static_cast<int>(wide.size()),
                                    nullptr, 0, nullptr, used);
  if (n <= 0 || usedDefault) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(page, flags, wide.data(), static_cast<int>(wide.size()), bytes.data(), n,
                      nullptr, used);
  if (usedDefault) return std::nullopt;
  return bytes;
}

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::wstring Joined(std::wstring folder, std::wstring_view name) {
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  folder += name;
  return folder;
}

// The absolute path, . and .. resolved, / as \, no trailing backslash but a root's.
std::wstring FullPath(const std::wstring& path) {
  if (path.empty()) return std::wstring();
  const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return std::wstring();
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return std::wstring();
  full.resize(got);
  // "C:\" and "\\server\share\" keep theirs: without it they would name something else.
  const bool uncRoot = full.size() > 2 && full.compare(0, 2, L"\\\\") == 0 &&
                       std::count(full.begin(), full.end(), L'\\') <= 4;
  while (full.size() > 3 && full.back() == L'\\' && !uncRoot) full.pop_back();
  return full;
}

std::wstring ShortPath(const std::wstring& path) {
  const DWORD n = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (n == 0) return std::wstring();
  std::wstring shortPath(n, L'\0');
  const DWORD got = GetShortPathNameW(path.c_str(), shortPath.data(), n);
  if (got == 0 || got >= n) return std::wstring();
  shortPath.resize(got);
  return shortPath;
}

bool SameFolder(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The system's reason for the last error, in words, without the line end.
std::string LastErrorText() {
  const DWORD error = GetLastError();
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring reason = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
  if (text != nullptr) LocalFree(text);
  while (!reason.empty() && (reason.back() == L'\r' || reason.back() == L'\n' ||
                             reason.back() == L' ' || reason.back() == L'.'))
    reason.pop_back();
  if (reason.empty()) return "error " + std::to_string(error);
  return win::Utf8FromUtf16(reason);
}

[[noreturn]] void Refuse(const std::string& why) {
  throw win::DosBoxError(win::rt_error::BadFileName, std::string(kBadName) + ": " + why);
}

// A path that can stand between double quotes on a command line and in DOSBox's start-up
// lines: no double quote (nor % there, which would name a variable), no control character.
bool Quotable(std::wstring_view path) {
  return !path.empty() && std::none_of(path.begin(), path.end(), [](wchar_t c) {
    return c == L'"' || c == L'%' || c < 0x20;
  });
}

// The form of a folder's path that DOSBox can open: its long form when the ANSI code page can
// write it, else its short (8.3) form. UTF-8, as the configuration is made.
std::string ForDosBox(const std::wstring& folder, const char* what) {
  if (!Quotable(folder)) Refuse(std::string(what) + " has a \", a % or a control character");
  for (const std::wstring& form : {folder, ShortPath(folder)}) {
    if (!form.empty() && InCodePage(form)) return win::Utf8FromUtf16(form);
  }
  Refuse(std::string(what) + " has letters that DOSBox cannot open");
}

void WriteFileBytes(const std::wstring& path, std::string_view bytes) {
  ::HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  bool written = file != INVALID_HANDLE_VALUE;
  if (written) {
    DWORD done = 0;
    written = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
              done == bytes.size();
  }
  const std::string reason = written ? std::string() : LastErrorText();
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (!written) {
    throw win::DosBoxError(
        win::rt_error::PermissionDenied,
        "Permission denied: cannot write " + win::Utf8FromUtf16(path) + ": " + reason);
  }
}

// Up to `most` bytes of the file; nothing when it cannot be read.
std::optional<std::string> ReadFileBytes(const std::wstring& path, DWORD most) {
  ::HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes(most, '\0');
  DWORD done = 0;
  const BOOL ok = ReadFile(file, bytes.data(), most, &done, nullptr);
  CloseHandle(file);
  if (!ok) return std::nullopt;
  bytes.resize(done);
  return bytes;
}

// Removes the folder and what it holds; a link inside is removed, not followed.
void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  ::HANDLE find = FindFirstFileW(Joined(folder, L"*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = Joined(folder, name);
      const bool link = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        if (!link) RemoveTree(path);
        RemoveDirectoryW(path.c_str());
      } else {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
          SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  RemoveDirectoryW(folder.c_str());
}

// A new folder "<temp>\packvault-dos-<unique>"; the user's temporary folder is the user's own.
std::wstring MakeRunFolder() {
  wchar_t temp[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH) {
    throw win::DosBoxError(win::rt_error::PermissionDenied,
                           "Permission denied: no temporary folder: " + LastErrorText());
  }
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const unsigned long long unique =
        (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^ GetTickCount64() ^
        (static_cast<unsigned long long>(++counter) << 20);
    wchar_t name[32];
    swprintf(name, 32, L"packvault-dos-%llx", unique);
    const std::wstring folder = FullPath(Joined(temp, name));
    if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw win::DosBoxError(win::rt_error::PermissionDenied,
                         "Permission denied: cannot make the run's folder in " +
                             win::Utf8FromUtf16(temp) + ": " + LastErrorText());
}

bool EndsWithNoCase(std::wstring_view text, std::wstring_view end) {
  return text.size() >= end.size() &&
         CompareStringOrdinal(text.data() + text.size() - end.size(), static_cast<int>(end.size()),
                              end.data(), static_cast<int>(end.size()), TRUE) == CSTR_EQUAL;
}

std::wstring SystemFolder() {
  wchar_t folder[MAX_PATH + 1];
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH + 1);
  return n > 0 && n <= MAX_PATH ? std::wstring(folder, n) : std::wstring(L"C:\\Windows\\System32");
}

// Folders under `parent` whose names match `pattern`, the highest name first.
std::vector<std::wstring> FoldersMatching(const std::wstring& parent, const wchar_t* pattern) {
  std::vector<std::wstring> names;
  if (parent.empty()) return names;
  WIN32_FIND_DATAW entry;
  ::HANDLE find = FindFirstFileW(Joined(parent, pattern).c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = entry.cFileName;
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && name != L"." && name != L"..")
      names.push_back(name);
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_GREATER_THAN;
  });
  for (std::wstring& name : names) name = Joined(parent, name);
  return names;
}

}  // namespace

namespace win {

DosBoxProgram FindDosBoxWin32(const std::string& chosen) {
  if (const auto wide = Wide(chosen); wide && !wide->empty() && IsFile(*wide))
    return {chosen, DosBoxPlace::Chosen};

  const std::wstring path = Variable(L"PATH");
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring element = path.substr(start, end - start);
    start = end + 1;
    element.erase(std::remove(element.begin(), element.end(), L'"'), element.end());
    if (element.empty()) continue;
    const std::wstring candidate = FullPath(Joined(element, kDosBoxExe));
    if (!candidate.empty() && IsFile(candidate))
      return {win::Utf8FromUtf16(candidate), DosBoxPlace::Path};
  }

  const std::wstring x86 = Variable(L"ProgramFiles(x86)");
  const std::wstring own = Variable(L"ProgramFiles");
  std::vector<std::wstring> folders;
  for (const std::wstring& programFiles : {x86, own}) {
    if (programFiles.empty()) continue;
    folders.push_back(Joined(programFiles, L"DOSBox-0.74-3"));
    folders.push_back(Joined(programFiles, L"DOSBox-0.74"));
  }
  const std::wstring local = Variable(L"LOCALAPPDATA");
  if (!local.empty()) {
    for (std::wstring& folder : FoldersMatching(Joined(local, L"Programs"), L"DOSBox*"))
      folders.push_back(std::move(folder));
  }
  for (const std::wstring& programFiles : {x86, own}) {
    for (std::wstring& folder : FoldersMatching(programFiles, L"DOSBox-*"))
      folders.push_back(std::move(folder));
  }
  for (const std::wstring& folder : folders) {
    const std::wstring candidate = Joined(folder, kDosBoxExe);
    if (IsFile(candidate)) return {win::Utf8FromUtf16(candidate), DosBoxPlace::InstallFolder};
  }
  return {};
}

std::string DosBoxPlaceText(DosBoxPlace place) {
  switch (place) {
    case DosBoxPlace::Chosen: return "chosen on the Setup tab";
    case DosBoxPlace::Path: return "found along PATH";
    case DosBoxPlace::InstallFolder: return "found in its install folder";
    case DosBoxPlace::None: break;
  }
  return std::string();
}

std::string DosBoxMissingText() {
  return "Restores need DOSBox for Windows: it runs the maker's pack\n"
         "writer PAKBURN.EXE, a DOS program that 64-bit Windows cannot run.\n"
         "Get DOSBox 0.74-3 from the DOSBox project's download page,\n"
         "https://www.dosbox.com/download.php?main=1, and install it.\n"
         "If it is installed in a folder of your own choice, choose its\n"
         "DOSBox.exe on the Setup tab.\n";
}

DosBoxRunWin32::DosBoxRunWin32(const std::string& dosbox, const std::string& program,
                               const std::vector<std::string>& words,
                               const std::string& currentFolder, int comPort) {
  // Everything the user or a pack chose is checked before anything is written.
  for (const std::string& word : words) {
    if (!dos::IsPlainDosWord(word)) Refuse("a word of the command line is not a plain DOS word");
  }
  if (comPort < 1 || comPort > 255) Refuse("COM" + std::to_string(comPort) + " is no COM port");
  const auto dosboxWide = Wide(dosbox);
  if (!dosboxWide || !Quotable(*dosboxWide))
    Refuse("the path of DOSBox has a \", a % or a control character");
  const auto programWide = Wide(program);
  const auto currentWide = Wide(currentFolder);
  if (!programWide || !currentWide) Refuse("a path that is not UTF-8");
  const std::wstring programPath = FullPath(*programWide);
  const std::size_t slash = programPath.find_last_of(L'\\');
  if (programPath.empty() || slash == std::wstring::npos) Refuse("the program's path");
  const std::string name = win::Utf8FromUtf16(programPath.substr(slash + 1));
  if (!dos::IsPlainDosWord(name)) Refuse("the program's name is not a plain DOS name (8.3)");
  const std::wstring programFolder = FullPath(programPath.substr(0, slash + 1));
  const std::wstring current = FullPath(*currentWide);
  if (current.empty()) Refuse("the current folder");
  if (!Quotable(current)) Refuse("the current folder has a \", a % or a control character");
  if (!Quotable(programFolder)) Refuse("the program's folder has a \", a % or a control character");
  // In DOSBox a missing program is only an unknown command, whose ERRORLEVEL would pass for
  // the program's own 0.
  if (!IsFile(*dosboxWide)) throw DosBoxError(rt_error::FileNotFound, "File not found: " + dosbox);
  if (!IsFile(programPath)) {
    throw DosBoxError(rt_error::FileNotFound, "File not found: " + win::Utf8FromUtf16(programPath));
  }
  if (!IsFolder(current)) {
    throw DosBoxError(rt_error::PathNotFound, "Path not found: " + win::Utf8FromUtf16(current));
  }

  dos::DosBoxLayout layout;
  layout.currentFolder = ForDosBox(current, "the current folder");
  // The same folder however it is written gets no D: of its own.
  const bool elsewhere = !SameFolder(programFolder, current);
  layout.programFolder =
      elsewhere ? ForDosBox(programFolder, "the program's folder") : layout.currentFolder;
  const std::string realPort = "COM" + std::to_string(comPort);
  if (dos::ComPortInUse(words) == 0)
    layout.com1 = realPort;
  else
    layout.com2 = realPort;
  // <BASE>.PIF beside the program; the file system finds it in any case.
  const std::size_t dot = name.find('.');
  const auto pifName = Wide(name.substr(0, dot) + ".PIF");
  if (const auto pif = ReadFileBytes(Joined(programFolder, *pifName), kPifBytes))
    layout.settings = dos::ParseDosSettings(*pif);
  layout.ownWindow = true;  // a Windows desktop is always there

  const std::wstring folder = MakeRunFolder();
  folder_ = win::Utf8FromUtf16(folder);
  try {
    layout.runFolder = ForDosBox(folder, "the temporary folder");
    std::string dosProgram = elsewhere ? "D:\\" : "";
    for (char c : name) dosProgram += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    WriteFileBytes(Joined(folder, L"RUN.BAT"),
                   dos::ExitLadderBatch(dosProgram, words, std::string("Y:\\") + dos::kExitFile));
    // DOSBox reads its configuration as bytes of the ANSI code page; every path in it fits.
    const auto configuration = InCodePage(*Wide(dos::DosBoxConfiguration(layout)));
    if (!configuration) Refuse("the configuration has letters that DOSBox cannot read");
    WriteFileBytes(Joined(folder, L"DOSBOX.CONF"), *configuration);

    const std::string conf = layout.runFolder + "\\" + dos::kConfigurationFile;
    const std::string arguments = "-conf \"" + conf + "\" -noconsole";
    if (EndsWithNoCase(*dosboxWide, L".bat") || EndsWithNoCase(*dosboxWide, L".cmd")) {
      // A batch file is no program of its own: the command interpreter runs it. /s takes the
      // outer quotes off and leaves the rest as it is.
      application_ = win::Utf8FromUtf16(Joined(SystemFolder(), L"cmd.exe"));
      commandLine_ =
          "\"" + application_ + "\" /d /v:off /s /c \"\"" + dosbox + "\" " + arguments + "\"";
    } else {
      application_ = dosbox;
      commandLine_ = "\"" + dosbox + "\" " + arguments;
    }
  } catch (...) {
    RemoveTree(folder);
    throw;
  }
}

DosBoxRunWin32::~DosBoxRunWin32() {
  if (const auto folder = Wide(folder_); folder && !folder->empty()) RemoveTree(*folder);
}

std::vector<std::string> DosBoxRunWin32::Environment() const {
  // Left to itself Windows may put DOSBox's window anywhere, partly off the screen too.
  return {"SDL_AUDIODRIVER=dummy", "SDL_VIDEO_CENTERED=1"};
}

void* DosBoxRunWin32::Start() const {
  // This process's environment with the additions, as a block of NAME=value strings sorted by
  // name without regard to case, as Windows keeps it.
  std::vector<std::wstring> variables;
  for (const std::string& variable : Environment()) variables.push_back(*Wide(variable));
  const auto name = [](std::wstring_view variable) {
    return variable.substr(0, variable.find(L'=', 1));  // "=C:=C:\..." is named "=C:"
  };
  const auto sameName = [&name](std::wstring_view a, std::wstring_view b) {
    const std::wstring_view x = name(a), y = name(b);
    return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(),
                                static_cast<int>(y.size()), TRUE) == CSTR_EQUAL;
  };
  const std::size_t added = variables.size();
  if (wchar_t* own = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = own; *entry != L'\0'; entry += wcslen(entry) + 1) {
      const std::wstring_view text(entry);
      if (std::none_of(variables.begin(), variables.begin() + static_cast<long>(added),
                       [&](const std::wstring& a) { return sameName(a, text); }))
        variables.emplace_back(text);
    }
    FreeEnvironmentStringsW(own);
  }
  std::sort(variables.begin(), variables.end(),
            [&name](const std::wstring& a, const std::wstring& b) {
              const std::wstring_view x = name(a), y = name(b);
              return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(),
                                          static_cast<int>(y.size()), TRUE) == CSTR_LESS_THAN;
            });
  std::wstring block;
  for (const std::wstring& variable : variables) block.append(variable).push_back(L'\0');
  block.push_back(L'\0');

  std::wstring application = *Wide(application_);
  std::wstring commandLine = *Wide(commandLine_);
  const std::wstring folder = *Wide(folder_);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                      CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(), folder.c_str(),
                      &startup, &process)) {
    throw DosBoxError(rt_error::FileNotFound,
                      "File not found: cannot start " + application_ + ": " + LastErrorText());
  }
  CloseHandle(process.hThread);
  return process.hProcess;
}

bool DosBoxRunWin32::ProgramEnded() const {
  const auto bytes = ReadFileBytes(Joined(*Wide(folder_), L"EXIT.TXT"), 16);
  return bytes && dos::ParseExitCode(*bytes).has_value();
}

DWORD DosBoxRunWin32::ExitCode() const {
  if (const auto bytes = ReadFileBytes(Joined(*Wide(folder_), L"EXIT.TXT"), 16)) {
    if (const auto code = dos::ParseExitCode(*bytes)) return *code;
  }
  // DOSBox's own exit code is not the program's: an ending of 0 must not pass for one that
  // went well.
  return 254;
}

}  // namespace win

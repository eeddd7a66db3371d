// The backup's host over the Windows API (see the header).
#include "frontend/workflow_host_win32.h"

#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cwctype>
#include <random>

#include "frontend/maker_texts.h"
#include "platform/win/codes.h"
#include "platform/win/dosbox_config.h"
#include "platform/win/dosbox_win32.h"
#include "platform/win/utf16_win32.h"
#include "platform/win/win32_handle.h"

namespace frontend {

namespace {

using win::Handle;
using win::WriteAll;

using backup::HostError;

constexpr wchar_t kStagingPrefix[] = L"Packvault-";
constexpr wchar_t kLockName[] = L".lock";
constexpr char kCodeFileName[] = "PAKDUMP.BIN";
// The console window a console tool runs in (frontend/console_win32.cpp).
constexpr char kConsoleProgram[] = "pvconsole.exe";
// A report is a few short lines; more than this is not pvconsole.exe's.
constexpr std::size_t kReportLimit = 1 << 16;
// A lock file holds a few noted paths; more than this is not ours.
constexpr DWORD kLockFileLimit = 1 << 16;
// Nothing the backup reads whole comes near this (a pack image is a few megabytes).
constexpr LONGLONG kReadWholeLimit = 1LL << 30;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A path as the W functions take it: beyond the length of a classic path (a folder ends 12
// short of MAX_PATH) with the prefix that lifts the limit, made absolute first since Windows
// then takes it as it stands. Device paths ("\\.\", "\\?\") stay as they are.
std::wstring Native(const std::string& path) {
  std::wstring wide = WideFromUtf8(path);
  if (wide.size() < MAX_PATH - 12 || wide.rfind(L"\\\\?\\", 0) == 0 ||
      wide.rfind(L"\\\\.\\", 0) == 0)
    return wide;
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return wide;
  full.resize(length);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  if (full.size() >= 3 && full[1] == L':') return L"\\\\?\\" + full;
  return wide;
}

// The system's reason for an error, in UTF-8, without the line break it ends in.
std::string Reason(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring reason = length > 0 && text != nullptr ? std::wstring(text, length) : L"";
  if (text != nullptr) LocalFree(text);
  while (!reason.empty() && std::iswspace(reason.back())) reason.pop_back();
  if (reason.empty()) return "Windows error " + std::to_string(error);
  return Utf8FromWide(reason);
}

int NumberFor(DWORD error) {
  switch (error) {
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return win::rt_error::PathNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: return win::rt_error::PermissionDenied;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return win::rt_error::FileAlreadyExists;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY: return win::rt_error::BadFileName;
    default: return win::rt_error::PathFileAccessError;
  }
}

[[noreturn]] void Raise(DWORD error) { throw HostError(NumberFor(error), Reason(error)); }

[[noreturn]] void RaiseLast() { Raise(GetLastError()); }

std::wstring JoinWide(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty()) return name;
  if (folder.back() == L'\\' || folder.back() == L'/') return folder + name;
  return folder + L'\\' + name;
}

bool IsRegularFile(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

bool MarkForDeletion(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof disposition) != FALSE;
}

// Writes all of `source` into the file `destination` opened with `disposition` and flushes it
// to the disk. Gives 0 or the error; a file this made is removed again when the copy failed,
// so that no torn copy stays.
DWORD CopyInto(const std::wstring& source, const std::wstring& destination, DWORD disposition) {
  Handle in(CreateFileW(source.c_str(), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in.valid()) return GetLastError();
  Handle out(CreateFileW(destination.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.valid()) return GetLastError();
  std::vector<char> buffer(1 << 16);
  DWORD error = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      error = GetLastError();
      break;
    }
    if (got == 0) break;
    for (DWORD done = 0; done < got;) {
      DWORD wrote = 0;
      if (!WriteFile(out.get(), buffer.data() + done, got - done, &wrote, nullptr) || wrote == 0) {
        error = GetLastError();
        if (error == 0) error = ERROR_DISK_FULL;
        break;
      }
      done += wrote;
    }
    if (error != 0) break;
  }
  if (error == 0 && !FlushFileBuffers(out.get())) error = GetLastError();
  // Through the handle that made it: no other program can have taken the name meanwhile.
  if (error != 0 && !MarkForDeletion(out.get())) {
    out.Close();
    DeleteFileW(destination.c_str());
  }
  return error;
}

// Deletes what a folder holds, `keep` aside; a link to a folder goes without what it points
// at. Errors are ignored.
void EmptyFolder(const std::wstring& folder, const wchar_t* keep = nullptr) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(JoinWide(folder, L"*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<std::pair<std::wstring, DWORD>> entries;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if (keep != nullptr && CompareStringOrdinal(name.c_str(), -1, keep, -1, TRUE) == CSTR_EQUAL)
      continue;
    entries.emplace_back(name, found.dwFileAttributes);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  for (const auto& [name, attributes] : entries) {
    const std::wstring path = JoinWide(folder, name);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) EmptyFolder(path);
      RemoveDirectoryW(path.c_str());
    } else {
      DeleteFileW(path.c_str());
    }
  }
}

// A placeholder noted in an abandoned lock file goes while it is still an empty file of its
// own (not a folder, not a link).
void RemovePlaceholder(const std::string& line) {
  // Only what the note wrote: a whole path on a drive or a share, never a device's.
  const std::wstring noted = WideFromUtf8(line);
  const bool onDrive = noted.size() >= 3 && noted[1] == L':' && noted[2] == L'\\';
  const bool onShare = noted.size() >= 3 && noted[0] == L'\\' && noted[1] == L'\\' &&
                       noted[2] != L'.' && noted[2] != L'?';
  if (!onDrive && !onShare) return;
  const std::wstring path = Native(line);
  Handle file(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return;
  if (!IsRegularFile(info.dwFileAttributes)) return;
  if (info.nFileSizeHigh != 0 || info.nFileSizeLow != 0) return;
  MarkForDeletion(file.get());
}

void RemoveNotedPlaceholders(HANDLE lock) {
  std::string noted;
  std::vector<char> buffer(4096);
  DWORD got = 0;
  while (noted.size() < kLockFileLimit &&
         ReadFile(lock, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0)
    noted.append(buffer.data(), got);
  std::size_t start = 0;
  for (std::size_t end; (end = noted.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = noted.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    RemovePlaceholder(line);
  }
}

// A unique tail for a staging folder's name: letters and digits.
std::wstring RandomTail() {
  static std::mt19937_64 generator = [] {
    std::random_device device;
    std::seed_seq seed{device(), static_cast<unsigned>(GetCurrentProcessId()),
                       static_cast<unsigned>(GetTickCount64()),
                       static_cast<unsigned>(GetTickCount64() >> 32)};
    return std::mt19937_64(seed);
  }();
  static constexpr wchar_t kLetters[] =
      L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kLetters) - 2);
  std::wstring tail;
  for (int i = 0; i < 6; ++i) tail += kLetters[pick(generator)];
  return tail;
}

std::string KnownFolder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  std::string folder;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)) && path != nullptr)
    folder = Utf8FromWide(path);
  CoTaskMemFree(path);
  return folder;
}

std::string TemporaryFolder() {
  wchar_t path[MAX_PATH + 2] = {};
  const DWORD length = GetTempPathW(static_cast<DWORD>(std::size(path)), path);
  if (length == 0 || length >= std::size(path)) return {};
  return Utf8FromWide(std::wstring(path, length));
}

bool IsFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Native(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The user's number format without decimals, for a whole count.
NUMBERFMTW WholeNumberFormat(std::wstring& decimal, std::wstring& thousand) {
  const auto info = [](LCTYPE type) {
    wchar_t text[16] = {};
    const int length =
        GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, text, static_cast<int>(std::size(text)));
    return length > 0 ? std::wstring(text) : std::wstring();
  };
  const auto number = [](LCTYPE type, UINT fallback) {
    DWORD value = 0;
    if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type | LOCALE_RETURN_NUMBER,
                        reinterpret_cast<wchar_t*>(&value), sizeof value / sizeof(wchar_t)) == 0)
      return fallback;
    return static_cast<UINT>(value);
  };
  NUMBERFMTW format{};
  format.NumDigits = 0;
  format.LeadingZero = number(LOCALE_ILZERO, 1);
  format.NegativeOrder = number(LOCALE_INEGNUMBER, 1);
  // "3;0" repeats groups of three (3); "3;2;0" is three, then twos (32); "3" groups once (30).
  const std::wstring grouping = info(LOCALE_SGROUPING);
  std::wstring digits;
  for (wchar_t c : grouping)
    if (c >= L'0' && c <= L'9') digits += c;
  if (grouping.size() >= 2 && grouping.compare(grouping.size() - 2, 2, L";0") == 0)
    digits.pop_back();
  else
    digits += L'0';
  UINT group = 0;
  for (wchar_t c : digits) group = std::min<UINT>(group * 10 + static_cast<UINT>(c - L'0'), 9999);
  format.Grouping = grouping.empty() ? 3 : group;
  decimal = info(LOCALE_SDECIMAL);
  thousand = info(LOCALE_STHOUSAND);
  if (decimal.empty()) decimal = L".";
  if (thousand.empty()) thousand = L",";
  format.lpDecimalSep = decimal.data();
  format.lpThousandSep = thousand.data();
  return format;
}

// How long an ended process ran, in days: from its start to its end as Windows noted them,
// else from `started` (GetTickCount64) to now.
double RunDays(HANDLE process, ULONGLONG started) {
  constexpr double kTicksPerDay = 864e9;  // of 100 ns
  FILETIME creation{};
  FILETIME exit{};
  FILETIME kernel{};
  FILETIME user{};
  if (GetProcessTimes(process, &creation, &exit, &kernel, &user)) {
    const auto ticks = [](const FILETIME& t) {
      return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    if (ticks(exit) >= ticks(creation) && ticks(creation) != 0)
      return static_cast<double>(ticks(exit) - ticks(creation)) / kTicksPerDay;
  }
  return static_cast<double>(GetTickCount64() - started) / 86400000.0;
}

// The maker's files of a restore, in the order they are copied.
constexpr const char* kPakburnFiles[] = {"PAKBURN.EXE", "PAKBURN.BIN", "APAKBURN.BIN"};

// A command line's words: blanks separate (the workflows' command lines have no quotes).
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while ((at = line.find_first_not_of(' ', at)) != std::string::npos) {
    const std::size_t end = line.find(' ', at);
    words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end;
  }
  return words;
}

// An MZ executable without a Windows (PE) header, or a .COM file: a program for DOS.
bool IsDosProgramFile(const std::string& path) {
  Handle file(CreateFileW(Native(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, 0, nullptr));
  if (!file.valid()) return false;
  unsigned char header[64] = {};
  DWORD got = 0;
  if (!ReadFile(file.get(), header, sizeof header, &got, nullptr)) return false;
  const bool com = path.size() > 4 && _stricmp(path.c_str() + path.size() - 4, ".COM") == 0;
  if (got < 2 || header[0] != 'M' || header[1] != 'Z') return com;
  if (got < sizeof header) return true;
  const LONG peAt = static_cast<LONG>(header[60] | header[61] << 8 | header[62] << 16 |
                                      static_cast<unsigned>(header[63]) << 24);
  LARGE_INTEGER to{};
  to.QuadPart = peAt;
  unsigned char signature[4] = {};
  if (peAt <= 0 || !SetFilePointerEx(file.get(), to, nullptr, FILE_BEGIN) ||
      !ReadFile(file.get(), signature, sizeof signature, &got, nullptr) || got != 4)
    return true;
  return !(signature[0] == 'P' && signature[1] == 'E' && signature[2] == 0 && signature[3] == 0);
}

// Undoes what a run did to the window however the run ends.
class WindowDuringRun {
 public:
  WindowDuringRun(WorkflowWindow& window, const std::string& atWorkText) : window_(window) {
    window_.ShowAtWork(atWorkText);
    window_.Lock();
  }
  ~WindowDuringRun() {
    window_.HideAtWork();
    window_.Unlock();
    if (HWND owner = window_.Owner()) SetForegroundWindow(owner);
  }
  WindowDuringRun(const WindowDuringRun&) = delete;
  WindowDuringRun& operator=(const WindowDuringRun&) = delete;

 private:
  WorkflowWindow& window_;
};

// The window's messages flow while a run waits; a quit that comes meanwhile is handed on to
// the message loop once the run is over (however it ends).
class MessagePump {
 public:
  MessagePump() = default;
  ~MessagePump() {
    if (quit_) PostQuitMessage(static_cast<int>(quitCode_));
  }
  MessagePump(const MessagePump&) = delete;
  MessagePump& operator=(const MessagePump&) = delete;

  // Until `handle` is signalled.
  void Until(HANDLE handle) {
    for (;;) {
      const DWORD woke =
          MsgWaitForMultipleObjectsEx(1, &handle, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      if (woke == WAIT_OBJECT_0) return;
      if (woke != WAIT_OBJECT_0 + 1) {
        WaitForSingleObject(handle, INFINITE);
        return;
      }
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
          quit_ = true;
          quitCode_ = msg.wParam;
          continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
  }

 private:
  bool quit_ = false;
  WPARAM quitCode_ = 0;
};

// pvconsole.exe's report, read on a thread of its own so that the window's messages flow
// meanwhile: the fields up to the empty one that ends it (see the header). `whole` stays
// false when the pipe broke first.
struct ConsoleReport {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  std::vector<std::string> fields;
  bool whole = false;
};

DWORD WINAPI ReadConsoleReport(void* parameter) {
  auto& report = *static_cast<ConsoleReport*>(parameter);
  std::string bytes;
  std::vector<char> buffer(4096);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(report.pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) ||
        got == 0)
      return 0;
    bytes.append(buffer.data(), got);
    std::size_t at = 0;
    std::vector<std::string> fields;
    for (std::size_t end; (end = bytes.find('\0', at)) != std::string::npos; at = end + 1) {
      if (end == at) {
        report.fields = std::move(fields);
        report.whole = true;
        return 0;
      }
      fields.push_back(bytes.substr(at, end - at));
    }
    if (bytes.size() > kReportLimit) return 0;
  }
}

// A decimal number that is the whole field; nothing otherwise.
std::optional<unsigned long long> Number(const std::string& field) {
  if (field.empty() || field.size() > 20 ||
      field.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::strtoull(field.c_str(), nullptr, 10);
}

// A handle's value in hexadecimal, as pvconsole.exe takes it on its command line.
std::wstring HandleArgument(HANDLE handle) {
  auto value = static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(handle));
  std::wstring text;
  do {
    text.insert(text.begin(), L"0123456789abcdef"[value % 16]);
    value /= 16;
  } while (value != 0);
  return text;
}

// A field of the request: a NUL would end it early.
std::string Field(std::string text) {
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text + '\0';
}

}  // namespace

// ---- Texts and folders ----------------------------------------------------------------------

std::wstring WideFromUtf8(const std::string& text) { return win::Utf16FromUtf8(text); }

std::string Utf8FromWide(const std::wstring& text) { return win::Utf8FromUtf16(text); }

std::string Win32ProgramFolder() {
  std::wstring path(32768, L'\0');  // the longest path Windows has
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length < path.size() ? length : 0);
  path.resize(std::min(path.size(), path.find_last_of(L"\\/")));
  if (path.size() == 2 && path[1] == L':') path += L'\\';  // the root, not the drive's folder
  return Utf8FromWide(path);
}

std::string Win32MakerFolder() {
  const std::string local = KnownFolder(FOLDERID_LocalAppData);
  return local.empty() ? std::string() : Utf8FromWide(JoinWide(WideFromUtf8(local), L"packvault"));
}

// ---- The host -------------------------------------------------------------------------------

Win32WorkflowHost::Win32WorkflowHost(WorkflowWindow& window, Win32HostFolders folders)
    : window_(window), folders_(std::move(folders)) {
  if (folders_.program.empty()) folders_.program = Win32ProgramFolder();
  if (folders_.maker.empty()) folders_.maker = Win32MakerFolder();
  if (folders_.temporary.empty()) folders_.temporary = TemporaryFolder();
}

Win32WorkflowHost::~Win32WorkflowHost() {
  // A folder left here is swept by the next front end once its lock is free.
  for (auto& [folder, lock] : locks_) CloseHandle(lock);
}

std::string Win32WorkflowHost::Join(const std::string& folder, const std::string& name) const {
  if (folder.empty()) return name;
  if (IsSeparator(folder.back())) return folder + name;
  return folder + '\\' + name;
}

std::string Win32WorkflowHost::FolderOf(const std::string& path) const {
  const std::size_t last = path.find_last_of("\\/");
  if (last == std::string::npos) {
    // "C:name" lies in the drive's current folder.
    return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : std::string();
  }
  std::size_t end = last;
  while (end > 0 && IsSeparator(path[end - 1])) --end;
  // The root keeps its separator: "C:\" and "\", not "C:" and "".
  if (end == 0 || (end == 2 && path[1] == ':')) return path.substr(0, last + 1);
  return path.substr(0, end);
}

std::string Win32WorkflowHost::FileNameOf(const std::string& path) const {
  const std::size_t last = path.find_last_of("\\/");
  if (last != std::string::npos) return path.substr(last + 1);
  return path.size() >= 2 && path[1] == ':' ? path.substr(2) : path;
}

std::string Win32WorkflowHost::NameProblem(const std::string& fileName) const {
  const std::wstring name = WideFromUtf8(fileName);
  if (name.empty()) return "A name is needed.";
  for (wchar_t c : name) {
    if (c < 32) return "A name cannot hold control characters.";
    if (c == L'\\' || c == L'/')
      return std::string("A name cannot hold \"") + static_cast<char>(c) +
             "\": it separates the folders of a path.";
    if (std::wstring_view(L"<>:\"|?*").find(c) != std::wstring_view::npos)
      return std::string("A name cannot hold \"") + static_cast<char>(c) +
             "\": Windows does not allow it in file names.";
  }
  if (name.back() == L'.' || name.back() == L' ')
    return "A name cannot end in a dot or a blank: Windows would drop it.";
  // Windows takes a device's name with any extension, and blanks before the dot, as the
  // device.
  std::wstring base = name.substr(0, name.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  std::wstring upper;
  for (wchar_t c : base) upper += static_cast<wchar_t>(std::towupper(c));
  bool device = upper == L"CON" || upper == L"PRN" || upper == L"AUX" || upper == L"NUL";
  if (upper.size() == 4 && (upper.compare(0, 3, L"COM") == 0 || upper.compare(0, 3, L"LPT") == 0)) {
    const wchar_t digit = upper[3];
    // The digits, and the superscript one, two and three that Windows reads as digits here.
    device = (digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' ||
             digit == L'\u00B3';
  }
  if (device) return Utf8FromWide(base) + " is a device, not a file name.";
  return {};
}

// ---- Files under the user's names -----------------------------------------------------------

bool Win32WorkflowHost::Exists(const std::string& path) {
  return GetFileAttributesW(Native(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool Win32WorkflowHost::FolderExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Native(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void Win32WorkflowHost::CreateNew(const std::string& path) {
  Handle file(CreateFileW(Native(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) RaiseLast();
}

void Win32WorkflowHost::ReplaceWithCopy(const std::string& source, const std::string& destination) {
  const std::wstring target = Native(destination);
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
    Raise(ERROR_ACCESS_DENIED);
  // The copy is made whole beside the target under a name of its own, then takes the name.
  const std::string folder = FolderOf(destination);
  std::wstring temporary;
  for (int n = 0;; ++n) {
    temporary = Native(Join(folder, ".packvault-" + std::to_string(GetCurrentProcessId()) + "-" +
                                        std::to_string(n) + ".part"));
    const DWORD error = CopyInto(Native(source), temporary, CREATE_NEW);
    if (error == 0) break;
    if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || n >= 100) Raise(error);
  }
  if (!MoveFileExW(temporary.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    DeleteFileW(temporary.c_str());
    Raise(error);
  }
}

void Win32WorkflowHost::CopyToNew(const std::string& source, const std::string& destination) {
  const DWORD error = CopyInto(Native(source), Native(destination), CREATE_NEW);
  if (error != 0) Raise(error);
}

void Win32WorkflowHost::MoveToNew(const std::string& source, const std::string& destination) {
  // Without MOVEFILE_COPY_ALLOWED: a rename on the same disk, which needs no space.
  if (!MoveFileExW(Native(source).c_str(), Native(destination).c_str(), MOVEFILE_WRITE_THROUGH))
    RaiseLast();
}

void Win32WorkflowHost::Remove(const std::string& path) { DeleteFileW(Native(path).c_str()); }

std::string Win32WorkflowHost::CreateFreeFolder(const std::string& parent,
                                                const std::string& name) {
  if (!FolderExists(parent)) Raise(ERROR_PATH_NOT_FOUND);
  for (int n = 1;; ++n) {
    const std::string path = Join(parent, n == 1 ? name : name + " (" + std::to_string(n) + ")");
    if (CreateDirectoryW(Native(path).c_str(), nullptr)) return path;
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS || n >= 10000) Raise(error);
  }
}

std::optional<std::string> Win32WorkflowHost::ReadWhole(const std::string& path) {
  Handle file(CreateFileW(Native(path).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.valid()) return std::nullopt;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart > kReadWholeLimit) return std::nullopt;
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(size.QuadPart));
  std::vector<char> buffer(1 << 16);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
      return std::nullopt;
    if (got == 0) break;
    bytes.append(buffer.data(), got);
    if (static_cast<LONGLONG>(bytes.size()) > kReadWholeLimit) return std::nullopt;
  }
  return bytes;
}

std::vector<std::string> Win32WorkflowHost::FileNames(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(Native(Join(folder, "*")).c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      names.push_back(Utf8FromWide(found.cFileName));
  } while (FindNextFileW(find, &found));
  FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

// ---- The staging folder ---------------------------------------------------------------------

int Win32WorkflowHost::SweepAbandoned() {
  const std::wstring parent = WideFromUtf8(folders_.temporary);
  if (parent.empty()) return 0;
  std::vector<std::wstring> candidates;
  WIN32_FIND_DATAW found;
  HANDLE find =
      FindFirstFileW(JoinWide(parent, std::wstring(kStagingPrefix) + L"*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return 0;
  const std::size_t prefix = std::size(kStagingPrefix) - 1;
  do {
    const std::wstring name = found.cFileName;
    // The pattern matches short names too: the long name must carry the prefix itself.
    if (name.size() <= prefix ||
        CompareStringOrdinal(name.c_str(), static_cast<int>(prefix), kStagingPrefix,
                             static_cast<int>(prefix), TRUE) != CSTR_EQUAL)
      continue;
    const DWORD attributes = found.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      candidates.push_back(JoinWide(parent, name));
  } while (FindNextFileW(find, &found));
  FindClose(find);
  int removed = 0;
  for (const std::wstring& folder : candidates) {
    if (locks_.count(Utf8FromWide(folder)) != 0) continue;  // one of ours, in use
    const std::wstring lockPath = JoinWide(folder, kLockName);
    if (!IsRegularFile(GetFileAttributesW(lockPath.c_str())))
      continue;  // no lock file: not provably abandoned
    // Held while it goes, so that no other front end sweeps it at the same time.
    Handle lock(CreateFileW(lockPath.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!lock.valid()) continue;  // its front end still runs
    RemoveNotedPlaceholders(lock.get());
    EmptyFolder(folder, kLockName);
    const bool marked = MarkForDeletion(lock.get());
    lock.Close();
    if (!marked) DeleteFileW(lockPath.c_str());
    RemoveDirectoryW(folder.c_str());
    ++removed;
  }
  return removed;
}

std::string Win32WorkflowHost::MakeStaging() {
  SweepAbandoned();
  const std::wstring parent = WideFromUtf8(folders_.temporary);
  if (parent.empty()) throw HostError(win::rt_error::PermissionDenied, Reason(GetLastError()));
  for (int attempt = 0;; ++attempt) {
    const std::wstring folder = JoinWide(parent, kStagingPrefix + RandomTail());
    if (!CreateDirectoryW(folder.c_str(), nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_ALREADY_EXISTS && attempt < 100) continue;
      throw HostError(win::rt_error::PermissionDenied, Reason(error));
    }
    const std::wstring lockPath = JoinWide(folder, kLockName);
    HANDLE lock = CreateFileW(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (lock == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      RemoveDirectoryW(folder.c_str());
      throw HostError(win::rt_error::PermissionDenied, Reason(error));
    }
    const std::string path = Utf8FromWide(folder);
    locks_[path] = lock;
    return path;
  }
}

void Win32WorkflowHost::NotePlaceholder(const std::string& staging, const std::string& path) {
  const auto it = locks_.find(staging);
  if (it == locks_.end()) return;
  // One path a line: a name with a line break could not be read back.
  if (path.find_first_of("\r\n") != std::string::npos) return;
  const std::wstring wide = WideFromUtf8(path);
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return;
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return;
  full.resize(length);
  const std::string line = Utf8FromWide(full) + '\n';
  DWORD wrote = 0;
  WriteFile(it->second, line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr);
  FlushFileBuffers(it->second);
}

void Win32WorkflowHost::StageTool(const std::string& staging, const std::string& codeFile) {
  const std::wstring folder = WideFromUtf8(staging);
  const std::pair<std::string, const wchar_t*> files[] = {
      {Join(folders_.program, "pakdump.exe"), L"PAKDUMP.EXE"}, {codeFile, L"PAKDUMP.BIN"}};
  for (const auto& [source, name] : files) {
    const DWORD error = CopyInto(Native(source), JoinWide(folder, name), CREATE_ALWAYS);
    if (error != 0) Raise(error);
  }
  staging_ = staging;
}

void Win32WorkflowHost::RemoveStaging(const std::string& staging) {
  if (staging.empty()) return;
  const auto it = locks_.find(staging);
  // Only a folder this process made and still holds: nothing else is deleted wholesale.
  if (it == locks_.end()) return;
  const std::wstring folder = WideFromUtf8(staging);
  EmptyFolder(folder, kLockName);
  const bool marked = MarkForDeletion(it->second);
  CloseHandle(it->second);
  locks_.erase(it);
  if (!marked) DeleteFileW(JoinWide(folder, kLockName).c_str());
  RemoveDirectoryW(folder.c_str());
  if (staging_ == staging) staging_.clear();
}

void Win32WorkflowHost::KeepStaging(const std::string& staging) {
  const auto it = locks_.find(staging);
  if (it == locks_.end()) return;
  const bool marked = MarkForDeletion(it->second);
  CloseHandle(it->second);
  locks_.erase(it);
  if (!marked) DeleteFileW(JoinWide(WideFromUtf8(staging), kLockName).c_str());
}

// ---- The port and the maker's code file -----------------------------------------------------

std::string Win32WorkflowHost::PortProblem(bool) { return {}; }

std::string Win32WorkflowHost::CodeFile(bool) {
  for (const std::string& folder : {folders_.maker, folders_.program}) {
    if (folder.empty()) continue;
    const std::string path = Join(folder, kCodeFileName);
    if (IsFile(path)) return path;
  }
  return {};
}

std::string Win32WorkflowHost::MissingCodeFileText() {
  return maker::MissingCodeFileText(folders_.maker);
}

std::string Win32WorkflowHost::DocumentsFolder() { return KnownFolder(FOLDERID_Documents); }

// ---- The restore's own ---------------------------------------------------------------------

bool Win32WorkflowHost::FileExists(const std::string& path) { return IsFile(path); }

std::string Win32WorkflowHost::DescriptionFile(const std::string& image) {
  std::string name = FileNameOf(image);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return Join(FolderOf(image), name + ".txt");
}

std::optional<std::string> Win32WorkflowHost::ReadText(const std::string& path) {
  std::optional<std::string> bytes = ReadWhole(path);
  if (!bytes || bytes->empty()) return bytes;
  // A description written with Notepad of old is in the ANSI code page, not UTF-8.
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes->data(),
                          static_cast<int>(bytes->size()), nullptr, 0) > 0)
    return bytes;
  const int size =
      MultiByteToWideChar(CP_ACP, 0, bytes->data(), static_cast<int>(bytes->size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(size, 0)), L'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes->data(), static_cast<int>(bytes->size()), wide.data(), size);
  return Utf8FromWide(wide);
}

// The maker's file in the maker's folder, else in the program folder; empty when in neither.
std::string Win32WorkflowHost::MakerFile(const std::string& name) const {
  for (const std::string& folder : {folders_.maker, folders_.program}) {
    if (folder.empty()) continue;
    const std::string path = Join(folder, name);
    if (IsFile(path)) return path;
  }
  return {};
}

std::vector<std::string> Win32WorkflowHost::MissingMakerFiles() {
  std::vector<std::string> missing;
  for (const char* name : kPakburnFiles) {
    if (MakerFile(name).empty()) missing.emplace_back(name);
  }
  return missing;
}

std::string Win32WorkflowHost::MissingMakerFilesText(const std::vector<std::string>& missing) {
  return maker::MissingMakerFilesText(missing, folders_.maker);
}

std::string DosBoxMissingParagraph() {
  // Its lines are shorter than a message box is wide; the box breaks them as it fits.
  std::string text = win::DosBoxMissingText();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

std::string Win32WorkflowHost::RunnerProblem() {
  if (!win::FindDosBoxWin32(chosenDosBox_).path.empty()) return {};
  return DosBoxMissingParagraph();
}

restore::ImageHeader Win32WorkflowHost::ReadHeader(const std::string& image) {
  Handle file(CreateFileW(Native(image).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, 0, nullptr));
  if (!file.valid()) RaiseLast();
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) RaiseLast();
  char bytes[6] = {};
  DWORD got = 0;
  if (!ReadFile(file.get(), bytes, sizeof bytes, &got, nullptr)) RaiseLast();
  return {std::string(bytes, got), size.QuadPart};
}

std::string Win32WorkflowHost::ShortBase(const std::string& image) {
  // The volume's own 8.3 name where it keeps them; else the name the backup's rule gives.
  const std::wstring path = Native(image);
  const DWORD needed = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (needed == 0) RaiseLast();
  std::wstring shortPath(needed, L'\0');
  const DWORD length = GetShortPathNameW(path.c_str(), shortPath.data(), needed);
  if (length == 0 || length >= needed) RaiseLast();
  shortPath.resize(length);
  std::string base = FileNameOf(Utf8FromWide(shortPath));
  const std::size_t dot = base.rfind('.');
  if (dot != std::string::npos) base.resize(dot);
  for (char& c : base) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  if (win::dos::IsPlainDosWord(base) && base.size() <= 8) return base;
  return backup::PakdumpBase(FileNameOf(image));
}

void Win32WorkflowHost::StagePakburn(const std::string& staging, const std::string& image,
                                     const std::string& shortBase) {
  const std::wstring folder = WideFromUtf8(staging);
  for (const char* name : kPakburnFiles) {
    const std::string from = MakerFile(name);
    if (from.empty())
      throw HostError(win::rt_error::FileNotFound, std::string(name) + " is missing");
    const DWORD error = CopyInto(Native(from), JoinWide(folder, WideFromUtf8(name)), CREATE_ALWAYS);
    if (error != 0) Raise(error);
  }
  // Its program information file, where the program folder has one (DOSBox's memory).
  const std::string pif = Join(folders_.program, "PAKBURN.PIF");
  if (IsFile(pif)) {
    const DWORD error = CopyInto(Native(pif), JoinWide(folder, L"PAKBURN.PIF"), CREATE_ALWAYS);
    if (error != 0) Raise(error);
  }
  const DWORD error =
      CopyInto(Native(image), JoinWide(folder, WideFromUtf8(shortBase + ".TPK")), CREATE_ALWAYS);
  if (error != 0) Raise(error);
  staging_ = staging;
}

// ---- The run and the user -------------------------------------------------------------------

backup::RunOutcome Win32WorkflowHost::Launch(const std::string& atWorkText,
                                             const std::string& commandLine,
                                             const backup::Verdict& verdict) {
  backup::RunOutcome outcome;
  WindowDuringRun during(window_, atWorkText);
  if (staging_.empty())
    throw HostError(win::rt_error::PathNotFound, "The tool has not been staged.");
  const std::vector<std::string> words = Words(commandLine);
  if (words.empty()) throw HostError(win::rt_error::InvalidProcedureCall, "No program named.");
  const std::string program = Join(staging_, words.front());
  if (IsDosProgramFile(program)) {
    outcome = RunInDosBox(program, words);
    if (verdict) verdict(outcome);
    return outcome;
  }
  return RunInConsole(program, commandLine, verdict);
}

backup::RunOutcome Win32WorkflowHost::RunInDosBox(const std::string& program,
                                                  const std::vector<std::string>& words) {
  // The run's folder goes with `dos`.
  const win::DosBoxProgram dosbox = win::FindDosBoxWin32(chosenDosBox_);
  if (dosbox.path.empty()) throw HostError(win::rt_error::FileNotFound, "DOSBox is missing.");
  const std::vector<std::string> arguments(words.begin() + 1, words.end());
  std::optional<win::DosBoxRunWin32> dos;
  HANDLE process = nullptr;
  try {
    dos.emplace(dosbox.path, program, arguments, staging_, win::dos::ComPortInUse(arguments) + 1);
    process = static_cast<HANDLE>(dos->Start());
  } catch (const win::DosBoxError& e) {
    throw HostError(e.Number(), e.what());
  }
  const ULONGLONG started = GetTickCount64();
  Handle run(process);
  backup::RunOutcome outcome;
  {
    MessagePump pump;
    pump.Until(process);
  }
  // DOSBox draws its own window: there are no lines to read.
  outcome.exitCode = dos->ExitCode();
  outcome.elapsedDays = RunDays(process, started);
  return outcome;
}

backup::RunOutcome Win32WorkflowHost::RunInConsole(const std::string& program,
                                                   const std::string& commandLine,
                                                   const backup::Verdict& verdict) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE ends[4] = {};
  if (!CreatePipe(&ends[0], &ends[1], &inherited, 1 << 16)) RaiseLast();
  Handle theirRequest(ends[0]);
  Handle request(ends[1]);
  if (!CreatePipe(&ends[2], &ends[3], &inherited, 1 << 16)) RaiseLast();
  Handle report(ends[2]);
  Handle theirReport(ends[3]);
  // pvconsole.exe passes on nothing inheritable to the tool; our own ends stay here.
  SetHandleInformation(request.get(), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(report.get(), HANDLE_FLAG_INHERIT, 0);

  const std::wstring console = Native(Join(folders_.program, kConsoleProgram));
  std::wstring line = L"\"" + console + L"\" " + HandleArgument(theirRequest.get()) + L" " +
                      HandleArgument(theirReport.get());
  // The window has the tool's name from the start, as a console of the tool's own would.
  std::wstring title = WideFromUtf8(program);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.lpTitle = title.data();
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(console.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE,
                      nullptr, WideFromUtf8(staging_).c_str(), &startup, &process)) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
      throw HostError(win::rt_error::FileNotFound,
                      std::string(kConsoleProgram) + " is missing in " + folders_.program + ".");
    Raise(error);
  }
  CloseHandle(process.hThread);
  const ULONGLONG started = GetTickCount64();
  Handle pvconsole(process.hProcess);
  theirRequest.Close();
  theirReport.Close();

  backup::RunOutcome outcome;
  MessagePump pump;
  // Should pvconsole.exe be gone already, the report pipe breaks and says so.
  WriteAll(request.get(), Field(program) + Field(commandLine));
  ConsoleReport said;
  said.pipe = report.get();
  Handle reader(CreateThread(nullptr, 0, &ReadConsoleReport, &said, 0, nullptr));
  if (reader.valid())
    pump.Until(reader.get());
  else
    ReadConsoleReport(&said);
  reader.Close();

  const std::vector<std::string>& fields = said.fields;
  const bool ran = said.whole && fields.size() >= 3 && fields[0] == "ran" &&
                   Number(fields[1]).has_value() && Number(fields[2]).has_value();
  if (said.whole && fields.size() >= 2 && fields[0] == "failed") {
    request.Close();
    pump.Until(process.hProcess);
    const DWORD error = static_cast<DWORD>(Number(fields[1]).value_or(ERROR_BAD_EXE_FORMAT));
    throw HostError(NumberFor(error), Reason(error));
  }
  if (ran) {
    outcome.exitCode = static_cast<std::uint32_t>(*Number(fields[1]));
    constexpr double kTicksPerDay = 864e9;  // of 100 ns
    outcome.elapsedDays = static_cast<double>(*Number(fields[2])) / kTicksPerDay;
    outcome.lastLines.assign(fields.begin() + 3, fields.end());
  } else {
    // pvconsole.exe ended without a word (ended from outside): its exit code is the tool's.
    request.Close();
    pump.Until(process.hProcess);
    DWORD exitCode = 0;
    if (GetExitCodeProcess(process.hProcess, &exitCode)) outcome.exitCode = exitCode;
    outcome.elapsedDays = RunDays(process.hProcess, started);
  }
  // Asked while the tool's window is still there: a failure holds it with the verdict until
  // the user puts it away, so the message box that follows comes after it.
  std::string held = verdict ? verdict(outcome) : std::string();
  std::replace(held.begin(), held.end(), '\r', ' ');
  std::replace(held.begin(), held.end(), '\n', ' ');
  if (ran) WriteAll(request.get(), Field(held));
  request.Close();
  pump.Until(process.hProcess);
  return outcome;
}

int Win32WorkflowHost::MsgBox(const std::string& text, int buttons, const std::string& title) {
  return MessageBoxW(window_.Owner(), WideFromUtf8(text).c_str(), WideFromUtf8(title).c_str(),
                     static_cast<UINT>(buttons));
}

std::string Win32WorkflowHost::Grouped(std::int64_t count) {
  const std::wstring digits = std::to_wstring(count);
  std::wstring decimal;
  std::wstring thousand;
  NUMBERFMTW format = WholeNumberFormat(decimal, thousand);
  wchar_t out[64] = {};
  if (GetNumberFormatEx(LOCALE_NAME_USER_DEFAULT, 0, digits.c_str(), &format, out,
                        static_cast<int>(std::size(out))) == 0)
    return Utf8FromWide(digits);
  return Utf8FromWide(out);
}

}  // namespace frontend

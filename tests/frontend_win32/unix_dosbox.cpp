// Under Wine, a stand-in for DOSBox for Windows that runs the host's own DOSBox: the Setup tab
// can choose it as DOSBox, so that a restore under Wine drives the real emulator.
//   unix_dosbox.exe -conf "<run folder>\DOSBOX.CONF" [-noconsole]
//
// The host's DOSBox cannot open the Windows paths of the configuration, nor Wine's COM ports:
// every mount line's path becomes its Unix path (Wine's wine_get_unix_file_name), and every
// "realport:COMn" becomes the Linux device behind Wine's COMn (the link dosdevices/comn of the
// prefix, resolved by the shell, named relative to /dev as DOSBox wants it). The new
// configuration, UNIX.CONF, goes beside the old one and /usr/bin/dosbox runs on it through
// /bin/sh. A Unix program that Wine starts gives no handle to wait on, so each shell script
// ends by making a marker file, which this program polls for with a limit.
//
// Everything it does goes into UNIXDOSB.LOG in the run folder, with DOSBox's own output at
// the end; the run folder goes when the run ends, so a copy is appended to the file that
// PV_UNIX_DOSBOX_LOG names (a Windows path), when set. Exits 0 once DOSBox has ended; the
// program's exit code is the batch file's business.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/utf16_win32.h"
#include "platform/win/variable_win32.h"

namespace {

constexpr DWORD kPollMs = 100;
constexpr ULONGLONG kPortsLimitMs = 30 * 1000;
constexpr ULONGLONG kDosBoxLimitMs = 4 * 60 * 1000;
constexpr const char* kHostDosBox = "/usr/bin/dosbox";

using UnixNameFn = char*(CDECL*)(const WCHAR*);
using DosNameFn = WCHAR*(CDECL*)(const char*);
using win::Variable;

// The bytes in the code page, as UTF-16.
std::wstring Wide(std::string_view bytes, UINT page) {
  if (bytes.empty()) return std::wstring();
  const int n =
      MultiByteToWideChar(page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  MultiByteToWideChar(page, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
  return wide;
}

std::optional<std::string> ReadAll(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

bool Write(const std::wstring& path, std::string_view bytes, bool append) {
  HANDLE file =
      CreateFileW(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                  append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
                  done == bytes.size();
  CloseHandle(file);
  return ok;
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The log of the run, in the run folder; what cannot be written there goes to stderr only.
class Log {
 public:
  void Open(const std::wstring& path) { path_ = path; }
  void Line(const std::string& text) {
    const std::string line = text + "\n";
    if (path_.empty() || !Write(path_, line, true)) std::fputs(line.c_str(), stderr);
    text_ += line;
  }
  // The copy for whoever started the run, which outlives the run folder.
  void CopyOut() const {
    const std::wstring copy = Variable(L"PV_UNIX_DOSBOX_LOG");
    if (!copy.empty()) Write(copy, text_ + "\n", true);
  }

 private:
  std::wstring path_;
  std::string text_;
};

Log g_log;

int Fail(const std::string& why) {
  g_log.Line("unix_dosbox: " + why);
  g_log.CopyOut();
  std::fprintf(stderr, "unix_dosbox: %s\n", why.c_str());
  return 1;
}

// Wine's conversions between its paths and the host's.
struct WinePaths {
  UnixNameFn toUnix = nullptr;
  DosNameFn toDos = nullptr;

  std::optional<std::string> Unix(const std::wstring& windows) const {
    char* name = toUnix(windows.c_str());
    if (name == nullptr) return std::nullopt;
    std::string unix(name);
    HeapFree(GetProcessHeap(), 0, name);
    return unix;
  }
  std::optional<std::wstring> Dos(const std::string& unix) const {
    WCHAR* name = toDos(unix.c_str());
    if (name == nullptr) return std::nullopt;
    std::wstring dos(name);
    HeapFree(GetProcessHeap(), 0, name);
    return dos;
  }
};

// A word for the shell in single quotes, whatever it holds.
std::string ShellWord(std::string_view word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

// What DOSBox's configuration can take between double quotes and as a realport word.
bool Mountable(std::string_view path) {
  for (char c : path) {
    if (c == '"' || c == '%' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return !path.empty();
}

bool PlainPort(std::string_view port) {
  for (char c : port) {
    if (static_cast<unsigned char>(c) <= 0x20) return false;
  }
  return !port.empty();
}

// The Linux device relative to /dev, as DOSBox's realport opens "/dev/<word>".
std::string RelativeToDev(const std::string& device) {
  if (device.rfind("/dev/", 0) == 0) return device.substr(5);
  return ".." + device;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && text[start] == ' ') ++start;
  return text.substr(start);
}

// Runs `script` with /bin/sh and waits for `marker` in the run folder; false when it did not
// come within `limitMs`.
bool RunShell(const WinePaths& wine, const std::wstring& folder, const std::string& unixFolder,
              const std::string& name, const std::string& script, const std::string& marker,
              ULONGLONG limitMs) {
  const std::wstring scriptPath = folder + L"\\" + win::Utf16FromUtf8(name);
  const std::wstring markerPath = folder + L"\\" + win::Utf16FromUtf8(marker);
  DeleteFileW(markerPath.c_str());
  if (!Write(scriptPath, script, false)) {
    g_log.Line("cannot write " + name);
    return false;
  }
  const auto shell = wine.Dos("/bin/sh");
  if (!shell) {
    g_log.Line("Wine has no Windows name for /bin/sh");
    return false;
  }
  std::wstring line = L"/bin/sh \"" + win::Utf16FromUtf8(unixFolder + "/" + name) + L"\"";
  g_log.Line("starting " + win::Utf8FromUtf16(*shell) + " as: " + win::Utf8FromUtf16(line));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(shell->c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, folder.c_str(), &startup, &process)) {
    g_log.Line("CreateProcessW failed, error " + std::to_string(GetLastError()));
    return false;
  }
  // A host program's start gives no handles of a Windows process; close what there is.
  if (process.hThread) CloseHandle(process.hThread);
  if (process.hProcess) CloseHandle(process.hProcess);
  const ULONGLONG until = GetTickCount64() + limitMs;
  while (!Exists(markerPath)) {
    if (GetTickCount64() >= until) {
      g_log.Line(marker + " did not come within " + std::to_string(limitMs / 1000) + " s");
      return false;
    }
    Sleep(kPollMs);
  }
  return true;
}

// The prefix's folder on the host: WINEPREFIX, else the folder above drive C:.
std::optional<std::string> PrefixFolder(const WinePaths& wine) {
  const std::wstring set = Variable(L"WINEPREFIX");
  if (!set.empty()) return win::Utf8FromUtf16(set);
  auto c = wine.Unix(L"C:\\");
  if (!c) return std::nullopt;
  while (!c->empty() && c->back() == '/') c->pop_back();
  for (const std::string tail : {"/dosdevices/c:", "/drive_c"}) {
    if (c->size() > tail.size() && c->compare(c->size() - tail.size(), tail.size(), tail) == 0)
      return c->substr(0, c->size() - tail.size());
  }
  return std::nullopt;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring conf;
  for (int i = 1; i < argc; ++i) {
    if (std::wstring_view(argv[i]) == L"-conf" && i + 1 < argc) conf = argv[++i];
  }
  if (conf.empty()) return Fail("no -conf <file> on the command line");
  const std::size_t slash = conf.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? L"." : conf.substr(0, slash);
  g_log.Open(folder + L"\\UNIXDOSB.LOG");
  std::string given;
  for (int i = 0; i < argc; ++i) given += (i ? " " : "") + win::Utf8FromUtf16(argv[i]);
  g_log.Line("command line: " + given);

  WinePaths wine;
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  wine.toUnix = reinterpret_cast<UnixNameFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")));
  wine.toDos = reinterpret_cast<DosNameFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_dos_file_name")));
  if (wine.toUnix == nullptr || wine.toDos == nullptr)
    return Fail(
        "not under Wine: kernel32 has no wine_get_unix_file_name; this stand-in runs the "
        "host's DOSBox from Wine only");

  const auto unixFolder = wine.Unix(folder);
  if (!unixFolder) return Fail("no Unix path for the run folder " + win::Utf8FromUtf16(folder));
  g_log.Line("run folder: " + *unixFolder);
  const auto original = ReadAll(conf);
  if (!original) return Fail("cannot read " + win::Utf8FromUtf16(conf));

  // The lines in UTF-8, the host's encoding; DOSBox for Windows reads the ANSI code page.
  std::vector<std::string> lines;
  {
    const std::string text = win::Utf8FromUtf16(Wide(*original, CP_ACP));
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      start = end + 1;
    }
  }

  // The mounts first; the ports they use are noted.
  std::set<int> ports;
  for (std::string& line : lines) {
    if (line.rfind("mount ", 0) == 0) {
      const std::size_t open = line.find('"');
      const std::size_t close = line.rfind('"');
      if (open == std::string::npos || close <= open)
        return Fail("a mount line without a quoted path: " + line);
      const std::string windows = line.substr(open + 1, close - open - 1);
      const auto unix = wine.Unix(win::Utf16FromUtf8(windows));
      if (!unix || !Mountable(*unix)) return Fail("no mountable Unix path for " + windows);
      std::string mounted = line.substr(0, open + 1) + *unix + line.substr(close);
      g_log.Line(line + "  ->  " + mounted);
      line = mounted;
    }
    const std::size_t real = line.find("realport:COM");
    if (line.rfind("serial", 0) == 0 && real != std::string::npos) {
      const int n = std::atoi(line.c_str() + real + 12);
      if (n < 1 || n > 255) return Fail("no COM port number in: " + line);
      ports.insert(n);
    }
  }

  // The devices behind Wine's ports, resolved on the host's side.
  std::map<int, std::string> devices;
  if (!ports.empty()) {
    const auto prefix = PrefixFolder(wine);
    if (!prefix) return Fail("the Wine prefix is unknown: no WINEPREFIX and no drive C:");
    g_log.Line("Wine prefix: " + *prefix);
    // Each device into PORT<n>.DEV: a file named COM<n>.<anything> would be the port itself.
    std::string script = "cd " + ShellWord(*unixFolder) + " || exit 1\n";
    for (int n : ports) {
      const std::string link = *prefix + "/dosdevices/com" + std::to_string(n);
      script += "readlink -f -- " + ShellWord(link) + " > PORT" + std::to_string(n) + ".DEV\n";
    }
    script += "touch PORTS.END\n";
    if (!RunShell(wine, folder, *unixFolder, "PORTS.SH", script, "PORTS.END", kPortsLimitMs))
      return Fail("the ports could not be resolved");
    for (int n : ports) {
      const auto device = ReadAll(folder + L"\\PORT" + std::to_wstring(n) + L".DEV");
      const std::string path = device ? Trimmed(*device) : std::string();
      if (path.empty() || path[0] != '/')
        return Fail("Wine's COM" + std::to_string(n) + " leads to no device (" + *prefix +
                    "/dosdevices/com" + std::to_string(n) + ")");
      const std::string word = RelativeToDev(path);
      if (!PlainPort(word)) return Fail("the device " + path + " has a blank in its name");
      g_log.Line("COM" + std::to_string(n) + " is " + path + ": realport:" + word);
      devices[n] = word;
    }
  }
  std::string rewritten;
  for (std::string line : lines) {
    const std::size_t real = line.find("realport:COM");
    if (line.rfind("serial", 0) == 0 && real != std::string::npos) {
      const int n = std::atoi(line.c_str() + real + 12);
      std::size_t end = real + 12;
      while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
      line = line.substr(0, real) + "realport:" + devices[n] + line.substr(end);
      g_log.Line("port line: " + line);
    }
    rewritten += line + "\n";
  }
  if (!Write(folder + L"\\UNIX.CONF", rewritten, false))
    return Fail("cannot write UNIX.CONF in " + win::Utf8FromUtf16(folder));

  for (const wchar_t* name : {L"SDL_VIDEODRIVER", L"SDL_AUDIODRIVER", L"DISPLAY"}) {
    const std::wstring value = Variable(name);
    g_log.Line(win::Utf8FromUtf16(name) +
               (value.empty() ? " is not set" : "=" + win::Utf8FromUtf16(value)));
  }
  // DOSBox in the background so that its exit code can be noted; the marker comes last, in
  // one step, so that it is never read half written.
  const std::string script = "cd " + ShellWord(*unixFolder) + " || exit 1\n" +
                             ShellWord(kHostDosBox) + " -conf " +
                             ShellWord(*unixFolder + "/UNIX.CONF") +
                             " > DOSBOX.LOG 2>&1 < /dev/null &\n"
                             "echo $! > DOSBOX.PID\n"
                             "wait $!\n"
                             "echo $? > DOSBOX.NEW\n"
                             "mv DOSBOX.NEW DOSBOX.END\n";
  const bool ended =
      RunShell(wine, folder, *unixFolder, "DOSBOX.SH", script, "DOSBOX.END", kDosBoxLimitMs);
  if (!ended) {
    // Gone over the limit: DOSBox is ended, or it would hold the port.
    const auto pid = ReadAll(folder + L"\\DOSBOX.PID");
    if (pid && !Trimmed(*pid).empty()) {
      RunShell(wine, folder, *unixFolder, "KILL.SH",
               "cd " + ShellWord(*unixFolder) + " || exit 1\nkill " + ShellWord(Trimmed(*pid)) +
                   "\ntouch KILL.END\n",
               "KILL.END", kPortsLimitMs);
      g_log.Line("DOSBox (process " + Trimmed(*pid) + ") was ended");
    }
  } else {
    const auto code = ReadAll(folder + L"\\DOSBOX.END");
    g_log.Line("DOSBox ended with " + (code ? Trimmed(*code) : std::string("?")));
  }
  const auto said = ReadAll(folder + L"\\DOSBOX.LOG");
  g_log.Line("---- DOSBox's output:\n" + (said ? *said : std::string("(none)")));
  g_log.CopyOut();
  return ended ? 0 : 1;
}

// pvconsole.exe: the console window a console tool of Packvault runs in on Windows. Packvault
// starts it in a console of its own and never attaches to that console itself, so that a user
// who closes the window ends the tool and this program, never Packvault. This program starts
// the tool in its console, waits for it, reads the tool's last lines off its own screen, and
// hands them with the exit code to Packvault; a failed run's window is then held with the
// verdict in words until the user puts it away.
//
//   pvconsole.exe <request pipe> <report pipe>
//
// The two arguments are the values of inherited pipe handles (hexadecimal). What is run comes
// through the request pipe, never through a command line that would be parsed again: see
// frontend/workflow_host_win32.h for what each pipe carries. The exit code is the tool's.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/win/utf16_win32.h"
#include "platform/win/win32_handle.h"

namespace {

using win::WriteAll;

// How many of the tool's last lines are reported, how far up the screen they are looked for,
// and how much of a line is kept.
constexpr std::size_t kTailLines = 6;
constexpr int kRowsLookedAt = 200;
constexpr std::size_t kLineLimit = 1024;
// No request or verdict comes near this; more is not Packvault's.
constexpr std::size_t kFieldLimit = 1 << 17;
// A console's close gives its programs 5 seconds: the report goes out within that time.
constexpr DWORD kCloseWaitMs = 4500;
// The exit code when the tool could not be started or nothing was asked.
constexpr DWORD kNotRun = 1;

constexpr wchar_t kCloseHint[] = L"Press Enter or Esc to close this window.";

// Set once the report has gone (or cannot go): a close of the window may then end this
// program, with the tool's exit code.
HANDLE reported = nullptr;
DWORD exitCode = kNotRun;

std::wstring Wide(const std::string& text) { return win::Utf16FromUtf8(text); }

std::string Utf8(const std::wstring& text) { return win::Utf8FromUtf16(text); }

// A handle value as written on the command line; null when it is not one.
HANDLE HandleArgument(const wchar_t* text) {
  wchar_t* end = nullptr;
  const unsigned long long value = std::wcstoull(text, &end, 16);
  if (end == text || *end != L'\0' || value == 0) return nullptr;
  const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
  DWORD flags = 0;
  if (!GetHandleInformation(handle, &flags)) return nullptr;
  // The tool inherits the console's handles only: with a pipe end of ours it would keep the
  // pipe open after this program has gone.
  SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
  return handle;
}

// The next field from the pipe, up to its terminating NUL; false when the pipe broke first
// (Packvault has gone) or the field is too long.
bool ReadField(HANDLE pipe, std::string& field) {
  field.clear();
  for (;;) {
    char c = 0;
    DWORD got = 0;
    if (!ReadFile(pipe, &c, 1, &got, nullptr) || got == 0) return false;
    if (c == '\0') return true;
    if (field.size() >= kFieldLimit) return false;
    field += c;
  }
}

void AddField(std::string& report, const std::string& field) {
  report += field;
  report += '\0';
}

// Ctrl+C and Ctrl+Break are the tool's to handle. A close (or the end of the session) ends
// the tool by its own handler; this program goes once the report is out, with the tool's code.
BOOL WINAPI OnControl(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  WaitForSingleObject(reported, kCloseWaitMs);
  ExitProcess(exitCode);
}

// The tool's last non-blank lines up to the cursor's row, the last one last.
std::vector<std::string> LastLines(HANDLE screen) {
  std::vector<std::string> lines;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(screen, &info) || info.dwSize.X <= 0) return lines;
  const int width = info.dwSize.X;
  const int last = info.dwCursorPosition.Y;
  std::wstring row(static_cast<std::size_t>(width), L' ');
  for (int y = std::max(0, last - kRowsLookedAt + 1); y <= last; ++y) {
    DWORD got = 0;
    if (!ReadConsoleOutputCharacterW(screen, row.data(), static_cast<DWORD>(width),
                                     COORD{0, static_cast<SHORT>(y)}, &got))
      break;
    std::wstring text(row.data(), std::min<std::size_t>(got, row.size()));
    std::replace(text.begin(), text.end(), L'\0', L' ');
    while (!text.empty() && text.back() == L' ') text.pop_back();
    if (text.size() > kLineLimit) text.resize(kLineLimit);
    if (!text.empty()) lines.push_back(Utf8(text));
  }
  if (lines.size() > kTailLines)
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kTailLines));
  return lines;
}

void Write(HANDLE screen, const std::wstring& text) {
  DWORD wrote = 0;
  WriteConsoleW(screen, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
}

// The verdict and the hint below the tool's lines, after an empty line, broken between words
// short of the window's edge (a row that fills the width would leave a blank row behind it).
void ShowVerdict(HANDLE screen, const std::wstring& verdict) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  std::size_t width = 80;
  if (GetConsoleScreenBufferInfo(screen, &info)) {
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 1) width = static_cast<std::size_t>(columns);
    if (info.dwCursorPosition.X != 0) Write(screen, L"\r\n");
  }
  const std::size_t room = width - 1;
  std::wstring text = L"\r\n";
  std::wstring row;
  const std::wstring words = verdict + L' ' + kCloseHint;
  for (std::size_t at = 0; at < words.size();) {
    at = words.find_first_not_of(L' ', at);
    if (at == std::wstring::npos) break;
    const std::size_t end = std::min(words.find(L' ', at), words.size());
    std::wstring word = words.substr(at, end - at);
    at = end;
    if (!row.empty() && row.size() + 1 + word.size() > room) {
      text += row + L"\r\n";
      row.clear();
    }
    // A word wider than the window goes in pieces.
    while (word.size() > room) {
      if (!row.empty()) text += row + L"\r\n";
      row.clear();
      text += word.substr(0, room) + L"\r\n";
      word.erase(0, room);
    }
    row += (row.empty() ? L"" : L" ") + word;
  }
  Write(screen, text + row);
}

// Until Enter or Esc is pressed (other keys are ignored), or the keyboard cannot be read.
void WaitForEnterOrEsc(HANDLE keyboard) {
  for (;;) {
    INPUT_RECORD records[16];
    DWORD got = 0;
    if (!ReadConsoleInputW(keyboard, records, 16, &got)) return;
    for (DWORD i = 0; i < got; ++i) {
      if (records[i].EventType != KEY_EVENT || !records[i].Event.KeyEvent.bKeyDown) continue;
      const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
      if (key.wVirtualKeyCode == VK_RETURN || key.wVirtualKeyCode == VK_ESCAPE ||
          key.uChar.UnicodeChar == L'\r' || key.uChar.UnicodeChar == L'\x1b')
        return;
    }
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  reported = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(&OnControl, TRUE);
  if (argc != 3) return static_cast<int>(kNotRun);
  const HANDLE request = HandleArgument(argv[1]);
  const HANDLE report = HandleArgument(argv[2]);
  if (request == nullptr || report == nullptr) return static_cast<int>(kNotRun);

  std::string program;
  std::string commandLine;
  if (!ReadField(request, program) || !ReadField(request, commandLine) || program.empty())
    return static_cast<int>(kNotRun);
  const std::wstring programPath = Wide(program);
  SetConsoleTitleW(programPath.c_str());

  // The tool's standard handles are this console's, and nothing else of ours is inherited.
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  const HANDLE keyboard =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherited, OPEN_EXISTING, 0, nullptr);
  const HANDLE screen =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherited, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = keyboard;
  startup.hStdOutput = screen;
  startup.hStdError = screen;
  std::wstring line = Wide(commandLine);
  PROCESS_INFORMATION tool{};
  std::string message;
  if (!CreateProcessW(programPath.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &tool)) {
    AddField(message, "failed");
    AddField(message, std::to_string(GetLastError()));
    AddField(message, "");
    WriteAll(report, message);
    SetEvent(reported);
    return static_cast<int>(kNotRun);
  }
  CloseHandle(tool.hThread);
  WaitForSingleObject(tool.hProcess, INFINITE);

  // The console outlives the tool in this program: its last lines are still on the screen.
  DWORD code = kNotRun;
  GetExitCodeProcess(tool.hProcess, &code);
  FILETIME created{};
  FILETIME ended{};
  FILETIME kernel{};
  FILETIME user{};
  unsigned long long ticks = 0;
  if (GetProcessTimes(tool.hProcess, &created, &ended, &kernel, &user)) {
    const auto count = [](const FILETIME& t) {
      return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    if (count(ended) >= count(created)) ticks = count(ended) - count(created);
  }
  CloseHandle(tool.hProcess);
  exitCode = code;
  AddField(message, "ran");
  AddField(message, std::to_string(code));
  AddField(message, std::to_string(ticks));
  for (const std::string& text : LastLines(screen)) AddField(message, text);
  AddField(message, "");
  // Packvault gone: nobody waits for a verdict.
  const bool sent = WriteAll(report, message);
  SetEvent(reported);
  if (!sent) return static_cast<int>(code);

  std::string verdict;
  if (!ReadField(request, verdict) || verdict.empty()) return static_cast<int>(code);
  // Keys typed during the run are not an answer to the verdict the user has not yet seen.
  FlushConsoleInputBuffer(keyboard);
  ShowVerdict(screen, Wide(verdict));
  WaitForEnterOrEsc(keyboard);
  return static_cast<int>(code);
}

// The files of a DOS program's run in DOSBox: the batch file, its exit file and DOSBox's
// configuration, as both hosts write and read them.
#include "platform/win/dosbox_config.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace win::dos {

namespace {

constexpr std::string_view kCrLf = "\r\n";
// The program information file is read in pieces of at most this many bytes, a line longer
// than that as several: a file of any size costs no more than one piece at a time.
constexpr std::size_t kPifPiece = 4095;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool IsPlainPart(std::string_view part, std::size_t longest) {
  if (part.empty() || part.size() > longest) return false;
  constexpr std::string_view extra = "-_~!#$'()@^{}";
  for (char c : part) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!letter && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// A decimal number with an optional sign, blanks around it, within [lowest, highest]. The text
// ends at a NUL byte, as a C string does.
std::optional<std::int64_t> ParseDecimal(std::string_view s, std::int64_t lowest,
                                         std::int64_t highest) {
  s = Trimmed(s.substr(0, s.find('\0')));
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Gathered as a negative number, whose range holds the lowest value too.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  if (value < lowest || value > highest) return std::nullopt;
  return value;
}

std::string Lower(std::string_view s) {
  std::string lower(s);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

bool IsPlainDosWord(std::string_view word) {
  const std::size_t dot = word.find('.');
  if (dot == std::string_view::npos) return IsPlainPart(word, 8);
  return IsPlainPart(word.substr(0, dot), 8) && IsPlainPart(word.substr(dot + 1), 3);
}

int ComPortInUse(const std::vector<std::string>& arguments) {
  return arguments.size() >= 3 && arguments[2] == "2" ? 1 : 0;
}

DosSettings ParseDosSettings(std::string_view pif) {
  DosSettings settings;
  while (!pif.empty()) {
    std::size_t length = std::min(pif.find('\n'), pif.size() - 1) + 1;
    length = std::min(length, kPifPiece);
    const std::string_view line = Trimmed(pif.substr(0, length));
    pif.remove_prefix(length);
    constexpr std::string_view kClose = "close_on_exit=";
    constexpr std::string_view kMemory = "memory=";
    if (line.substr(0, kClose.size()) == kClose) {
      settings.closeOnExit = Lower(Trimmed(line.substr(kClose.size()))) != "no";
    } else if (line.substr(0, kMemory.size()) == kMemory) {
      const auto kb = ParseDecimal(Trimmed(line.substr(kMemory.size())),
                                   std::numeric_limits<std::int64_t>::min(),
                                   std::numeric_limits<std::int64_t>::max());
      if (kb && *kb > 0) {
        const std::int64_t mb = *kb / 1024 + (*kb % 1024 != 0 ? 1 : 0);
        settings.memoryMb = static_cast<int>(std::clamp<std::int64_t>(mb, 1, 63));
      }
    }
  }
  return settings;
}

std::string ExitLadderBatch(std::string_view dosProgram, const std::vector<std::string>& words,
                            std::string_view exitFile) {
  std::string text = "@ECHO OFF";
  text += kCrLf;
  text += dosProgram;
  for (const std::string& word : words) {
    text += ' ';
    text += word;
  }
  text += kCrLf;
  // IF ERRORLEVEL n holds for every code of n and more, so the highest code is asked first.
  for (int code = 255; code >= 0; --code) {
    const std::string n = std::to_string(code);
    text += "IF ERRORLEVEL " + n + " GOTO E" + n;
    text += kCrLf;
  }
  for (int code = 255; code >= 0; --code) {
    const std::string n = std::to_string(code);
    text += ":E" + n;
    text += kCrLf;
    text += "ECHO " + n + ">";
    text += exitFile;
    text += kCrLf;
    text += "GOTO END";
    text += kCrLf;
  }
  text += ":END";
  text += kCrLf;
  return text;
}

std::optional<DWORD> ParseExitCode(std::string_view bytes) {
  const auto code = ParseDecimal(Trimmed(bytes.substr(0, 16)), 0, 255);
  if (!code) return std::nullopt;
  return static_cast<DWORD>(*code);
}

bool MountablePath(std::string_view path) {
  if (path.empty()) return false;
  for (char c : path) {
    if (c == '"' || c == '%' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

std::string DosBoxConfiguration(const DosBoxLayout& layout) {
  std::string text;
  auto line = [&text](std::string_view l) {
    text += l;
    text += '\n';
  };
  auto mount = [&line](char drive, const std::string& folder) {
    line(std::string("mount ") + drive + " \"" + folder + "\"");
  };
  // The window's place comes from SDL's environment: this DOSBox has no setting for it, nor for
  // its title, which names the running program by itself. A click into the window must not
  // capture the mouse pointer; the DOS tools take no mouse.
  line("[sdl]");
  line("fullscreen=false");
  line("autolock=false");
  line("[dosbox]");
  line("memsize=" + std::to_string(layout.settings.memoryMb));
  line("[mixer]");
  line("nosound=true");
  line("[midi]");
  line("mpu401=none");
  line("mididevice=none");
  line("[speaker]");
  line("pcspeaker=false");
  line("[serial]");
  const auto port = [](const std::string& realPort) {
    return realPort.empty() ? std::string("disabled") : "directserial realport:" + realPort;
  };
  line("serial1=" + port(layout.com1));
  line("serial2=" + port(layout.com2));
  // The window shows the program's screen only: no echo of these lines, and DOSBox's greeting
  // and the mount messages are cleared before the program starts.
  line("[autoexec]");
  line("@echo off");
  mount('c', layout.currentFolder);
  if (layout.programFolder != layout.currentFolder) mount('d', layout.programFolder);
  mount('y', layout.runFolder);
  line("c:");
  line("cls");
  line("call Y:\\RUN.BAT");
  // Without a window of its own DOSBox must end with the program, or nobody could end it.
  if (layout.settings.closeOnExit || !layout.ownWindow) line("exit");
  return text;
}

}  // namespace win::dos

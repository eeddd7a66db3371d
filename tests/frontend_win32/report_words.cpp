// A stand-in for the inspector in the contents reader's tests: writes a report whose damage
// entries are the words of its command line after the program's own, as the C run time split
// them (in UTF-8), so that a test sees what a file name became on its way.
//   report_words.exe <words...>
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string Utf8(const wchar_t* word) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, word, -1, nullptr, 0, nullptr, nullptr);
  std::string bytes(size > 0 ? size : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, word, -1, bytes.data(), size, nullptr, nullptr);
  bytes.resize(bytes.size() - 1);
  return bytes;
}

std::string JsonString(const std::string& text) {
  std::string json = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned char>(c));
      json += escape;
    } else {
      json += c;
    }
  }
  return json + '"';
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::string damage;
  for (int i = 1; i < argc; ++i) {
    if (!damage.empty()) damage += ", ";
    damage +=
        "{\"offset\": " + std::to_string(i) + ", \"what\": " + JsonString(Utf8(argv[i])) + "}";
  }
  std::printf(
      "{\"file_size\": 0, \"image_length\": null, \"blocks_by_kind\": [], \"data_files\": [], "
      "\"damage\": [%s]}\n",
      damage.c_str());
  return 1;
}

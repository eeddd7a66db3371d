// The run files both hosts share, from their host-free forms: the configuration with the
// folders as a Windows caller gives them, the program information file's bytes, the exit
// file's bytes and the paths a mount line can hold. (The Qt forms over the same functions are
// tested in dosbox_test.cpp.)
#include "platform/win/dosbox_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace win::dos;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> AutoExec(const std::string& configuration) {
  const std::vector<std::string> lines = Lines(configuration);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == "[autoexec]") return {lines.begin() + static_cast<long>(i) + 1, lines.end()};
  }
  ADD_FAILURE() << "no [autoexec] in\n" << configuration;
  return {};
}

TEST(DosConfig, WindowsFoldersAreMountedAsGivenAndTheProgramsOnlyWhenItDiffers) {
  DosBoxLayout layout;
  layout.currentFolder = "C:\\Users\\J\xC3\xBCrgen\\Packs";
  layout.programFolder = layout.currentFolder;
  layout.runFolder = "C:\\Users\\J\xC3\xBCrgen\\AppData\\Local\\Temp\\packvault-dos-1a2b";
  layout.com2 = "COM2";
  const std::string configuration = DosBoxConfiguration(layout);
  EXPECT_EQ(configuration.find('\r'), std::string::npos) << "its lines end in LF alone";
  EXPECT_EQ(AutoExec(configuration),
            (std::vector<std::string>{
                "@echo off", "mount c \"C:\\Users\\J\xC3\xBCrgen\\Packs\"",
                "mount y \"C:\\Users\\J\xC3\xBCrgen\\AppData\\Local\\Temp\\packvault-dos-1a2b\"",
                "c:", "cls", "call Y:\\RUN.BAT", "exit"}));
  const std::vector<std::string> lines = Lines(configuration);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "serial1=disabled"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "serial2=directserial realport:COM2"),
            lines.end());

  // Compared as the caller gives them: the caller cleans, or names the same folder the same way.
  struct Case {
    const char* program;
    bool mountD;
  } cases[] = {{"C:\\Users\\J\xC3\xBCrgen\\Packs", false},
               {"C:\\Maker\\Tools", true},
               {"C:\\Users\\J\xC3\xBCrgen\\Packs\\Tools", true}};
  for (const Case& c : cases) {
    layout.programFolder = c.program;
    const std::vector<std::string> autoexec = AutoExec(DosBoxConfiguration(layout));
    const std::string mountD = std::string("mount d \"") + c.program + "\"";
    ASSERT_GE(autoexec.size(), 3u);
    if (c.mountD) {
      EXPECT_EQ(autoexec[2], mountD) << "D: between C: and Y:";
    } else {
      EXPECT_EQ(std::find(autoexec.begin(), autoexec.end(), mountD), autoexec.end()) << c.program;
    }
  }
}

TEST(DosConfig, TheProgramInformationBytesGiveClosingAndMemory) {
  struct Case {
    const char* what;
    std::string pif;
    bool close;
    int memoryMb;
  } cases[] = {
      {"none", "", true, 16},
      {"CR LF lines, blanks around", "[info]\r\n  close_on_exit= NO \r\n\tmemory=2048\r\n", false,
       2},
      {"the last line of each wins",
       "memory=1024\nclose_on_exit=no\nmemory=8192\nclose_on_exit=yes", true, 8},
      {"a sign", "memory=+1025\n", true, 2},
      {"not a size: kept", "memory=-5\nmemory=0\nmemory=12 KB\nmemory=\n", true, 16},
      {"too big a number: kept", "memory=99999999999999999999\n", true, 16},
      {"blank before the equals sign: not the setting", "close_on_exit =no\nmemory =1024\n", true,
       16},
      {"no line end at the end", "close_on_exit=no", false, 16},
      {"a line is read in pieces of 4095 bytes: its tail is a line of its own",
       std::string(4095, 'x') + "close_on_exit=no\n", false, 16},
      {"one byte less: the setting is in the middle of a line",
       std::string(4094, 'x') + "close_on_exit=no\n", true, 16},
  };
  for (const Case& c : cases) {
    const win::DosSettings settings = ParseDosSettings(c.pif);
    EXPECT_EQ(settings.closeOnExit, c.close) << c.what;
    EXPECT_EQ(settings.memoryMb, c.memoryMb) << c.what;
  }
}

TEST(DosConfig, TheExitFilesFirstSixteenBytesHoldTheCode) {
  struct Case {
    std::string bytes;
    std::optional<win::DWORD> code;
  } cases[] = {
      {"7\r\n", 7u},
      {"+40\r\n", 40u},
      {std::string(14, ' ') + "12", 12u},
      {std::string(15, ' ') + "12", 1u},  // the 2 is the seventeenth byte
      {std::string(16, ' ') + "12", std::nullopt},
      {"4 0\r\n", std::nullopt},
      {"99999999999\r\n", std::nullopt},
      {std::string("1\0"
                   "9",
                   3),
       1u},  // the text ends at a NUL byte
      {std::string("\0"
                   "9",
                   2),
       std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseExitCode(c.bytes), c.code) << c.bytes;
}

TEST(DosConfig, AMountPathHasNoQuoteNoPercentAndNoControlCharacter) {
  struct Case {
    std::string path;
    bool mountable;
  } cases[] = {
      {"C:\\Program Files (x86)\\Maker", true},
      {"\\\\server\\share\\packs", true},
      {"/tmp/stage", true},
      {"C:\\Users\\J\xC3\xBCrgen", true},
      {"", false},
      {"C:\\say \"hi\"", false},
      {"C:\\50% off", false},
      {"C:\\a\tb", false},
      {"C:\\a\r\nmount e C:\\", false},
      {std::string("C:\\a\0b", 6), false},
  };
  for (const Case& c : cases) EXPECT_EQ(MountablePath(c.path), c.mountable) << c.path;
}

}  // namespace

// The Windows host's drive letters, its PATH in DOS form and the folders for the maker's
// files: plain text work that runs, and is tested, on every host.
#include "platform/dos/dos.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Letters = std::vector<std::pair<char, char>>;

TEST(WindowsDrives, RealDrivesKeepTheirLettersAndTheRealCIsZ) {
    const struct {
        const char* what;
        const char* real;
        Letters expected;
    } cases[] = {
        {"a plain machine", "CD", {{'C', 'Z'}, {'D', 'D'}}},
        {"Wine: the Unix root on Z: moves to Y:", "CZ", {{'C', 'Z'}, {'Z', 'Y'}}},
        {"drives on the layer's letters move down from the top",
         "CDSU",
         {{'C', 'Z'}, {'D', 'D'}, {'S', 'Y'}, {'U', 'X'}}},
        {"a moved drive skips letters already taken",
         "CXYZ",
         {{'C', 'Z'}, {'X', 'X'}, {'Y', 'Y'}, {'Z', 'W'}}},
        {"lower case and junk", "c?d", {{'C', 'Z'}, {'D', 'D'}}},
        {"no drives", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(dos::windows_drive_letters(c.real), c.expected) << c.what;
}

TEST(WindowsDrives, EveryLetterTakenLeavesTheRestOut) {
    const Letters got = dos::windows_drive_letters("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    // 26 real drives, 3 letters the layer's own (C:, S:, U:): three drives are not reached.
    EXPECT_EQ(got.size(), 23u);
    std::vector<bool> used(26, false);
    for (const auto& [real, dos] : got) {
        EXPECT_FALSE(used[dos - 'A']) << "letter " << dos << " given twice";
        used[dos - 'A'] = true;
        EXPECT_NE(dos, 'C');
        EXPECT_NE(dos, 'S');
        EXPECT_NE(dos, 'U');
    }
}

TEST(WindowsPath, ElementsTakeTheirDrivesDosLetters) {
    const Letters letters = dos::windows_drive_letters("CDZ");
    const struct {
        const char* what;
        std::string host;
        std::string dos;
    } cases[] = {
        {"the real C: is Z:", "C:\\Windows\\System32", "Z:\\WINDOWS\\SYSTEM32"},
        {"another drive keeps its letter", "d:\\tools\\bin", "D:\\TOOLS\\BIN"},
        {"Wine's Unix root", "Z:\\usr\\bin", "Y:\\USR\\BIN"},
        {"forward slashes", "C:/bin", "Z:\\BIN"},
        {"a drive's root", "D:\\", "D:\\"},
        {"several, with an empty one", "C:\\a;;D:\\b", "Z:\\A;;D:\\B"},
        {"a blank is no DOS name", "C:\\Program Files\\x;C:\\bin", "Z:\\BIN"},
        {"an absent drive", "Q:\\bin;C:\\bin", "Z:\\BIN"},
        {"relative, or on no drive", "bin;\\bin;C:bin;C:\\bin", "Z:\\BIN"},
        {"accented letters", "C:\\J\xC3\xBCrgen", "Z:\\J\xC3\x9CRGEN"},
        {"too long for DOS", "C:\\" + std::string(70, 'x') + ";C:\\bin", "Z:\\BIN"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dos::dos_path_from_windows(c.host, letters), c.dos) << c.what;
}

// Elements DOS cannot name as they are go by the volume's short name where it has one that
// DOS can name; the rest are left out with the reason the message gives, or without a word
// when the folder is not there. The short names here are a stand-in volume's.
TEST(WindowsPath, ShortNamesStandInWhereTheVolumeHasThemAndTheRestAreNamed) {
    const Letters letters = dos::windows_drive_letters("CD");
    const std::string deep = "C:\\" + std::string(40, 'a') + "\\" + std::string(40, 'b');
    const dos::ShortFolderName volume =
        [&](const std::string& folder) -> std::optional<std::string> {
        if (folder == "C:\\Program Files\\Tools") return std::string("C:\\PROGRA~1\\Tools");
        if (folder == deep) return std::string("C:\\AAAAAA~1\\BBBBBB~1");
        if (folder == "D:\\No Names Here") return std::string("D:\\No Names Here");  // 8.3 off
        if (folder == "D:\\Re fused") return std::string();
        if (folder == "C:\\" + std::string(70, 'x') + " y") return "C:\\" + std::string(70, 'X');
        if (folder == "E:\\tools") return std::string("E:\\tools");  // there, but no letter left
        return std::nullopt;                                         // not there
    };
    const struct {
        const char* what;
        std::string host;
        std::string dos;
        std::vector<std::string> left_out;  // "folder (why)"
    } cases[] = {
        {"a blank", "C:\\Program Files\\Tools", "Z:\\PROGRA~1\\TOOLS", {}},
        {"too deep by its long name", deep, "Z:\\AAAAAA~1\\BBBBBB~1", {}},
        {"a volume that keeps no short names",
         "D:\\No Names Here;D:\\bin",
         "D:\\BIN",
         {"D:\\No Names Here (no short name)"}},
        {"no short name given", "D:\\Re fused", "", {"D:\\Re fused (no short name)"}},
        {"too long even so",
         "C:\\" + std::string(70, 'x') + " y",
         "",
         {"C:\\" + std::string(70, 'x') + " y (too long for DOS, even by its short name)"}},
        {"not there: no word", "C:\\Gone Folder;C:\\bin", "Z:\\BIN", {}},
        {"a network folder",
         "\\\\server\\share",
         "",
         {"\\\\server\\share (a network folder, on no drive letter)"}},
        {"relative",
         "bin;\\bin",
         "",
         {"bin (not a full path with a drive letter)",
          "\\bin (not a full path with a drive letter)"}},
        {"a drive with no DOS letter",
         "E:\\tools;Q:\\gone",
         "",
         {"E:\\tools (on a drive DOS has no letter for)"}},
    };
    for (const auto& c : cases) {
        std::vector<dos::PathLeftOut> left_out;
        EXPECT_EQ(dos::dos_path_from_windows(c.host, letters, volume, &left_out), c.dos) << c.what;
        std::vector<std::string> named;
        for (const auto& l : left_out) named.push_back(l.folder + " (" + l.why + ")");
        EXPECT_EQ(named, c.left_out) << c.what;
    }
}

TEST(WindowsFolders, MakersFoldersFromLocalAppDataAndTheProgram) {
    EXPECT_EQ(dos::windows_user_files_folder("C:\\Users\\me\\AppData\\Local"),
              "C:\\Users\\me\\AppData\\Local\\packvault\\");
    EXPECT_EQ(dos::windows_user_files_folder("C:\\Local\\"), "C:\\Local\\packvault\\");
    EXPECT_EQ(dos::windows_user_files_folder(""), "");
    EXPECT_EQ(dos::windows_user_files_folder(nullptr), "");
    EXPECT_EQ(dos::windows_shared_files_folder("C:\\Program Files\\PackVault\\pakdump.exe"),
              "C:\\Program Files\\PackVault\\");
    EXPECT_EQ(dos::windows_shared_files_folder("pakdump.exe"), "");
}

}  // namespace

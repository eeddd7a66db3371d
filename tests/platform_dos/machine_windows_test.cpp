// The Windows host's drive letters, its PATH in DOS form and the folders for the maker's
// files: plain text work that runs, and is tested, on every host.
#include "platform/dos/dos.h"

#include <gtest/gtest.h>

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
        {"drives on the layer's letters move down from the top", "CDSU",
         {{'C', 'Z'}, {'D', 'D'}, {'S', 'Y'}, {'U', 'X'}}},
        {"a moved drive skips letters already taken", "CXYZ",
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

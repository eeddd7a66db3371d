// Finding, loading and relocating the code file, on a machine whose drive C: is a fresh
// folder and whose PATH names folders below it through drive Z: (the host root).
#include "dumptool/link/boot.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/files.h"
#include "support/io.h"
#include "support/startup.h"
#include "tests/common/code_file.h"
#include "tests/common/dos_machine.h"
#include "tests/common/program_exit.h"
#include "tests/common/started_library.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

using test_common::code_file;

struct CodeFile : ::testing::Test {
    fs::path folder;
    dos::MachineConfig config;

    void SetUp() override {
        // Short, so that PATH candidates below it fit the 50-byte buffer.
        folder = test_common::make_temp_folder("/tmp/btXXXXXX");
        ASSERT_FALSE(folder.empty());
        fs::create_directories(folder / "work");
        config = test_common::machine_config((folder / "work").string());
        code_slot = -1;
        code_image = nullptr;
        code_length = 0;
    }
    void TearDown() override { fs::remove_all(folder); }

    // DOS form of a host folder below the test folder, through Z:.
    std::string dos_folder(const std::string& sub) const {
        std::string p = "Z:" + (folder / sub).string();
        for (char& c : p)
            if (c == '/') c = '\\';
        return p;
    }
    void start(const std::string& path = "") {
        if (!path.empty()) config.environment = {"PATH=" + path};
        test_common::start_library_with_files(config);
        dos::console_output().clear();
    }
    void put(const std::string& sub, const Bytes& data) const {
        fs::create_directories((folder / sub).parent_path());
        test_common::write_host_file(folder / sub, data);
    }
    // Loads the file and tells by its first image byte which copy was found.
    int found_copy() {
        if (code_load("PAKDUMP.BIN") == 0) return -1;
        int copy = code_image[0];
        code_relocate(0);
        return copy;
    }
    static int exit_code_of(const std::function<void()>& body) {
        return test_common::exit_code_of(body);
    }
    static std::string fatal(const std::string& message) {
        return test_common::fatal_console(message);
    }
};

TEST_F(CodeFile, FileInTheCurrentDirectoryWinsOverPathCopies) {
    put("work/PAKDUMP.BIN", code_file({1, 0, 0}, {}));
    put("a/PAKDUMP.BIN", code_file({2, 0, 0}, {}));
    start(dos_folder("a"));
    EXPECT_EQ(found_copy(), 1);
}

TEST_F(CodeFile, PathElementsAreTriedFromLeftToRight) {
    put("b/PAKDUMP.BIN", code_file({2, 0, 0}, {}));
    put("c/PAKDUMP.BIN", code_file({3, 0, 0}, {}));
    start(dos_folder("a") + ";" + dos_folder("b") + ";" + dos_folder("c"));
    EXPECT_EQ(found_copy(), 2);
}

TEST_F(CodeFile, ElementWithTrailingBackslashGetsNoSecondOne) {
    put("b/PAKDUMP.BIN", code_file({2, 0, 0}, {}));
    start(dos_folder("b") + "\\");
    EXPECT_EQ(found_copy(), 2);
}

TEST_F(CodeFile, EmptyAndOverlongElementsAreSkipped) {
    // A folder whose candidate would need more than the 50-byte buffer, then an empty element.
    std::string deep = "d/" + std::string(60, 'x');
    put(deep + "/PAKDUMP.BIN", code_file({4, 0, 0}, {}));
    put("b/PAKDUMP.BIN", code_file({2, 0, 0}, {}));
    start(dos_folder(deep) + ";;" + dos_folder("b"));
    EXPECT_EQ(found_copy(), 2);
    EXPECT_EQ(dos::console_output(), "");
}

TEST_F(CodeFile, NoCopyAnywhereLoadsNothing) {
    start(dos_folder("a"));
    EXPECT_EQ(code_load("PAKDUMP.BIN"), 0);
    start();
    EXPECT_EQ(code_load("PAKDUMP.BIN"), 0);
}

TEST_F(CodeFile, LoadChecksTheImageAndKeepsTheFileOpenUntilRelocated) {
    Bytes image(450);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = std::uint8_t(i * 7);
    put("work/PAKDUMP.BIN", code_file(image, {}));
    start();
    EXPECT_EQ(code_load("PAKDUMP.BIN"), 450);
    EXPECT_EQ(Bytes(code_image, code_image + 450), image);
    ASSERT_GE(code_slot, 0);
    std::int16_t slot = code_slot;
    EXPECT_NE(slot_channel(std::uint16_t(slot)), nullptr);
    code_relocate(0x1000);
    EXPECT_EQ(slot_channel(std::uint16_t(slot)), nullptr);
    EXPECT_EQ(code_slot, -1);
}

struct RelocationCase {
    std::uint16_t word, load_address, expected;
};

TEST_F(CodeFile, RelocationAddsTheLoadAddressModulo65536) {
    const RelocationCase cases[] = {
        {0x0123, 0x2000, 0x2123}, {0x0200, 0xFF00, 0x0100}, {0x0000, 0x0000, 0x0000}};
    for (const RelocationCase& c : cases) {
        // Words at 1 and at 4 (the image's last two bytes); the byte at 0 stays.
        Bytes image{0xAA, std::uint8_t(c.word >> 8), std::uint8_t(c.word & 0xFF),
                    0xBB, std::uint8_t(c.word >> 8), std::uint8_t(c.word & 0xFF)};
        put("work/PAKDUMP.BIN", code_file(image, {1, 4}));
        start();
        ASSERT_EQ(code_load("PAKDUMP.BIN"), 6);
        code_relocate(c.load_address);
        Bytes expected{0xAA, std::uint8_t(c.expected >> 8), std::uint8_t(c.expected & 0xFF),
                       0xBB, std::uint8_t(c.expected >> 8), std::uint8_t(c.expected & 0xFF)};
        EXPECT_EQ(Bytes(code_image, code_image + 6), expected);
    }
}

TEST_F(CodeFile, ChecksumIsTakenBeforeRelocation) {
    Bytes image{0x01, 0x23, 0x00};
    put("work/PAKDUMP.BIN", code_file(image, {0}));
    start();
    ASSERT_EQ(code_load("PAKDUMP.BIN"), 3);
    code_relocate(0x2000);
    EXPECT_EQ(code_image[0], 0x21);
}

struct RefusedCase {
    const char* what;
    Bytes file;
    bool in_relocation;  // refused only when the relocations are read
    const char* message;
};

TEST_F(CodeFile, DamagedFilesAreRefusedAndClosed) {
    Bytes good = code_file({1, 2, 3, 4}, {0, 2});
    const RefusedCase cases[] = {
        {"checksum", code_file({1, 2, 3, 4}, {}, 0x1234), false, "Checksum failure"},
        {"inside the image", Bytes(good.begin(), good.begin() + 4), false, "Premature end of file"},
        {"inside the checksum", Bytes(good.begin(), good.begin() + 7), false,
         "Premature end of file"},
        {"inside the length", Bytes{0x00}, false, "Premature end of file"},
        {"inside the count", Bytes(good.begin(), good.begin() + 9), true, "Premature end of file"},
        {"inside the relocations", Bytes(good.begin(), good.begin() + 13), true,
         "Premature end of file"},
        {"relocation past the image", code_file({1, 2, 3, 4}, {3}), true, "Checksum failure"},
    };
    for (const RefusedCase& c : cases) {
        put("work/PAKDUMP.BIN", c.file);
        start();
        int code = exit_code_of([&] {
            if (code_load("PAKDUMP.BIN") != 0 && c.in_relocation) code_relocate(0x100);
        });
        EXPECT_EQ(code, 131) << c.what;
        EXPECT_EQ(dos::console_output(), fatal(c.message)) << c.what;
        EXPECT_EQ(code_slot, -1) << c.what;
    }
}

TEST_F(CodeFile, ImageLargerThanTheHeapIsNoMemory) {
    Bytes image(20000, 1);
    put("work/PAKDUMP.BIN", code_file(image, {}));
    config.memory_paragraphs = 1024;  // a heap of about 11 KB
    start();
    EXPECT_EQ(exit_code_of([] { code_load("PAKDUMP.BIN"); }), 131);
    EXPECT_EQ(dos::console_output(), fatal("No memory available"));
    EXPECT_EQ(code_slot, -1);
}

TEST_F(CodeFile, ReadOnlyFileIsUsed) {
    // Read-only for the host and for DOS: opened for reading, it still loads.
    put("work/PAKDUMP.BIN", code_file({5, 0, 0}, {}));
    fs::permissions(folder / "work/PAKDUMP.BIN",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    start();
    EXPECT_EQ(dos::file_attributes("C:\\PAKDUMP.BIN") & 0x01, 0x01) << "DOS sees it read-only";
    EXPECT_EQ(found_copy(), 5);
    EXPECT_EQ(dos::console_output(), "");
}

TEST_F(CodeFile, PathFoldersAreSearchedUpToTheLongestDosPath) {
    // Host folders of these lengths on PATH (through Z:), each holding a copy, followed by a
    // short folder with another. A folder whose DOS path part ('\' included) passes 64
    // characters cannot be named and is passed over.
    const struct {
        std::size_t host_length;
        bool found;
    } cases[] = {{35, true}, {36, true}, {49, true}, {63, true}, {64, false}, {90, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host_length);
        const std::size_t base = folder.string().size() + 1;  // the test folder and '/'
        ASSERT_LT(base, c.host_length);
        const std::string sub =
            "l" + std::to_string(c.host_length) + std::string(c.host_length - base - 3, 'q');
        ASSERT_EQ((folder / sub).string().size(), c.host_length);
        put(sub + "/PAKDUMP.BIN", code_file({7, 0, 0}, {}));
        put("b/PAKDUMP.BIN", code_file({2, 0, 0}, {}));
        start(dos_folder(sub) + ";" + dos_folder("b"));
        EXPECT_EQ(found_copy(), c.found ? 7 : 2);
        fs::remove_all(folder / sub);
    }
}

TEST_F(CodeFile, PathOfAnyLengthIsSearchedInOrder) {
    // PATH values past the 768 bytes the tool once read, and one past the environment's
    // 2 KB: the first element always fits and wins; an element far along is still reached.
    std::string filler;
    for (int i = 0; filler.size() < 2100; ++i)
        filler += ";" + dos_folder("none" + std::to_string(i));
    put("first/PAKDUMP.BIN", code_file({8, 0, 0}, {}));
    put("late/PAKDUMP.BIN", code_file({9, 0, 0}, {}));
    const std::string late_filler = filler.substr(0, 1400);
    const struct {
        const char* what;
        std::string path;
        int copy;
    } cases[] = {
        {"2 KB with the file in its first element", dos_folder("first") + filler, 8},
        {"the file past the 767th byte", late_filler.substr(1) + ";" + dos_folder("late"), 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        config.environment = {"LS_COLORS=" + std::string(1500, 'c'), "PATH=" + c.path,
                              "SHELL=/bin/sh"};
        test_common::start_library_with_files(config);
        EXPECT_EQ(found_copy(), c.copy);
    }
}

TEST_F(CodeFile, MakersFoldersComeAfterPathTheUsersFirst) {
    // Which copies exist (current folder, PATH, U:, S:) and which one is opened.
    const struct {
        bool here, on_path, user, shared;
        int copy;
    } cases[] = {
        {true, true, true, true, 1},      {false, true, true, true, 2},
        {false, false, true, true, 3},    {false, false, false, true, 4},
        {false, false, false, false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.here << c.on_path << c.user << c.shared);
        fs::remove_all(folder / "work");
        fs::create_directories(folder / "work");
        fs::remove_all(folder / "p");
        fs::remove_all(folder / "user");
        fs::remove_all(folder / "shared");
        if (c.here) put("work/PAKDUMP.BIN", code_file({1, 0, 0}, {}));
        if (c.on_path) put("p/PAKDUMP.BIN", code_file({2, 0, 0}, {}));
        if (c.user) put("user/PAKDUMP.BIN", code_file({3, 0, 0}, {}));
        if (c.shared) put("shared/PAKDUMP.BIN", code_file({4, 0, 0}, {}));
        config.drive_u_root = (folder / "user").string();  // need not exist
        config.drive_s_root = (folder / "shared").string();
        start(dos_folder("p"));
        EXPECT_EQ(found_copy(), c.copy);
    }
}

TEST_F(CodeFile, MissingFileNamesThePlacesSearchedAndWhereTheMakersFileGoes) {
    const struct {
        const char* what;
        std::vector<std::string> environment;
        const char* user;
        const char* shared;
        std::string skipped;  // the lines naming the PATH folders that were not searched
    } cases[] = {
        {"folders from the environment",
         {"PATH=Z:\\NONE", "DRIVE_U=/home/me/.local/share/packvault/",
          "DRIVE_S=/usr/share/packvault/"},
         "/home/me/.local/share/packvault/",
         "/usr/share/packvault/",
         ""},
        {"no names in the environment",
         {"PATH=Z:\\NONE"},
         "~/.local/share/packvault/",
         "<prefix>/share/packvault/",
         ""},
        {"PATH folders that DOS could not name, as the layer left them",
         {"PATH=", "PATH_SKIPPED1=C:\\Program Files\\Tools (no short name)",
          "PATH_SKIPPED3=/home/me/.local/bin (a name DOS cannot write)", "PATH_SKIPPED5=not ours"},
         "~/.local/share/packvault/",
         "<prefix>/share/packvault/",
         "Not searched, as DOS cannot name them:\r\n"
         "  PATH folder C:\\Program Files\\Tools (no short name)\r\n"
         "  PATH folder /home/me/.local/bin (a name DOS cannot write)\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        config.environment = c.environment;
        test_common::start_library_with_files(config);
        dos::console_output().clear();
        EXPECT_EQ(exit_code_of([] { code_find_or_abort("PAKDUMP.BIN"); }), 131);
        EXPECT_EQ(dos::console_output(),
                  std::string("Looked for PAKDUMP.BIN in the current folder, along PATH,\r\n") +
                      "in " + c.user + " and in " + c.shared + ".\r\n" + c.skipped +
                      "Copy the maker's PAKDUMP.BIN (from its developer pack) into " + c.user +
                      "\r\n" + fatal("Unable to find PAKDUMP.BIN"));
        EXPECT_EQ(code_slot, -1);
    }
}

TEST_F(CodeFile, FoundBeforeTheDownloadStaysOpenForIt) {
    put("work/PAKDUMP.BIN", code_file({6, 0, 0}, {}));
    start();
    code_find_or_abort("PAKDUMP.BIN");
    ASSERT_GE(code_slot, 0);
    const std::int16_t slot = code_slot;
    fs::remove(folder / "work/PAKDUMP.BIN");  // the open file is what loads
    EXPECT_EQ(code_load("PAKDUMP.BIN"), 3);
    EXPECT_EQ(code_slot, slot);
    EXPECT_EQ(code_image[0], 6);
    code_relocate(0);
}

}  // namespace

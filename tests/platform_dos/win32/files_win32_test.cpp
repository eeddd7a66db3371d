// The file services over Win32: every file binary, names beyond ASCII through the wide
// calls, Windows device names and read-only files refused as DOS refuses them, and the
// replacing rename over an existing file.
#include "platform/dos/dos.h"
#include "platform/dos/files.h"
#include "tests/common/dos_machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Win32Files : ::testing::Test {
    fs::path root;
    void SetUp() override {
        root = test_common::fresh_test_folder("w32f");
        dos::machine_start(test_common::machine_config(test_common::host_text(root)));
    }
    void TearDown() override {
        for (const auto& e : fs::directory_iterator(root)) {
            std::error_code ignored;
            fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add, ignored);
        }
        fs::remove_all(root);
    }
    static pc::CpuRegs call(std::uint16_t ax, const char* name, pc::CpuRegs r = {}) {
        r.ax = ax;
        r.ptr = const_cast<char*>(name);
        pc::cpu_interrupt(0x21, r);
        return r;
    }
    static pc::CpuRegs on_handle(std::uint16_t ax, std::uint16_t handle, void* data = nullptr,
                                 std::uint16_t count = 0) {
        pc::CpuRegs r;
        r.ax = ax;
        r.bx = handle;
        r.cx = count;
        r.ptr = data;
        pc::cpu_interrupt(0x21, r);
        return r;
    }
    static std::uint16_t create(const char* name) {
        const pc::CpuRegs r = call(0x3C00, name);
        EXPECT_FALSE(r.carry()) << name << ": error " << r.ax;
        return r.ax;
    }
    static void write(std::uint16_t h, const std::string& bytes) {
        const pc::CpuRegs r =
            on_handle(0x4000, h, const_cast<char*>(bytes.data()), std::uint16_t(bytes.size()));
        EXPECT_FALSE(r.carry());
        EXPECT_EQ(r.ax, bytes.size());
    }
    static void close(std::uint16_t h) { EXPECT_FALSE(on_handle(0x3E00, h).carry()); }
};

TEST_F(Win32Files, FilesAreBinaryBothWays) {
    // LF, CR LF and Ctrl-Z: what a text-mode file would change or stop at.
    const std::string bytes(
        "a\nb\r\nc\x1A"
        "d\r",
        9);
    const std::uint16_t h = create("BIN.DAT");
    write(h, bytes);
    close(h);
    EXPECT_EQ(test_common::read_text_file(root / "BIN.DAT"), bytes);

    const pc::CpuRegs o = call(0x3D00, "BIN.DAT");
    ASSERT_FALSE(o.carry());
    char back[32] = {};
    const pc::CpuRegs r = on_handle(0x3F00, o.ax, back, sizeof back);
    ASSERT_FALSE(r.carry());
    EXPECT_EQ(std::string(back, r.ax), bytes);
    pc::CpuRegs end;
    end.ax = 0x4202;
    end.bx = o.ax;
    pc::cpu_interrupt(0x21, end);
    EXPECT_EQ(end.ax, bytes.size()) << "the size is the bytes written";
    close(o.ax);
}

TEST_F(Win32Files, NamesBeyondAsciiAreUtf8OnTheHost) {
    // Ä is 8Eh in code page 850; the host name is its UTF-8 form.
    const std::uint16_t h = create("\x8EPFEL.TXT");
    write(h, "apple");
    close(h);
    EXPECT_EQ(test_common::read_text_file(root / fs::path(u8"\u00C4PFEL.TXT")), "apple");

    // A host name made through the wide calls is found by its DOS name, without regard to case.
    test_common::write_text_file(root / fs::path(u8"gr\u00FCn.txt"), "green");
    const pc::CpuRegs o = call(0x3D00, "GR\x9AN.TXT");
    ASSERT_FALSE(o.carry()) << "error " << o.ax;
    char back[8] = {};
    EXPECT_EQ(on_handle(0x3F00, o.ax, back, sizeof back).ax, 5);
    EXPECT_EQ(std::string(back, 5), "green");
    close(o.ax);
}

TEST_F(Win32Files, WindowsDeviceNamesAreNoDosFiles) {
    for (const char* name : {"LPT1", "lpt2.txt", "COM9", "CONIN$"}) {
        SCOPED_TRACE(name);
        pc::CpuRegs r = call(0x3C00, name);
        EXPECT_TRUE(r.carry());
        EXPECT_EQ(r.ax, 5);
        r = call(0x3D00, name);
        EXPECT_TRUE(r.carry());
        EXPECT_EQ(r.ax, 5);
    }
    EXPECT_TRUE(test_common::folder_names(root).empty()) << "nothing made on the host";
}

TEST_F(Win32Files, AHostReadOnlyFileIsReadOnlyForDos) {
    test_common::write_text_file(root / "RO.TXT", "keep");
    fs::permissions(root / "RO.TXT",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_EQ(dos::file_attributes("RO.TXT") & 0x01, 0x01);
    pc::CpuRegs r = call(0x3D01, "RO.TXT");
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, 5);
    r = call(0x4100, "RO.TXT");
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, 5);
    EXPECT_EQ(test_common::read_text_file(root / "RO.TXT"), "keep");
    // Taking the attribute away through DOS gives the file back to writes.
    ASSERT_TRUE(dos::set_file_attributes("RO.TXT", 0x20));
    r = call(0x3D01, "RO.TXT");
    ASSERT_FALSE(r.carry());
    close(r.ax);
}

TEST_F(Win32Files, ReplacingRenameOverAnExistingFile) {
    test_common::write_text_file(root / "MyPack.tpk", "old");
    test_common::write_text_file(root / "NEW.TP$", "new");
    pc::CpuRegs r;
    r.ax = 0x5601;
    r.ptr = const_cast<char*>("NEW.TP$");
    r.ptr2 = const_cast<char*>("MYPACK.TPK");
    pc::cpu_interrupt(0x21, r);
    ASSERT_FALSE(r.carry()) << "error " << r.ax;
    EXPECT_EQ(test_common::folder_names(root), std::vector<std::string>{"MyPack.tpk"})
        << "the replaced file keeps its host spelling";
    EXPECT_EQ(test_common::read_text_file(root / "MyPack.tpk"), "new");
}

TEST_F(Win32Files, SearchListsEntriesWithSizeAndFolderBit) {
    test_common::write_text_file(root / "ONE.TXT", "12345");
    fs::create_directory(root / "SUB");
    std::uint8_t area[128] = {};
    pc::CpuRegs dta;
    dta.ax = 0x1A00;
    dta.ptr = area;
    pc::cpu_interrupt(0x21, dta);
    pc::CpuRegs r = call(0x4E00, "*.*");
    r.cx = 0x10;
    r = call(0x4E00, "*.*", r);
    std::vector<std::string> found;
    while (!r.carry()) {
        const std::string name(reinterpret_cast<const char*>(area + 30));
        found.push_back(name);
        if (name == "ONE.TXT") {
            EXPECT_EQ(area[26], 5);
            EXPECT_EQ(area[21] & 0x10, 0);
        }
        if (name == "SUB") {
            EXPECT_EQ(area[21] & 0x10, 0x10);
        }
        pc::CpuRegs next;
        next.ax = 0x4F00;
        pc::cpu_interrupt(0x21, next);
        r = next;
    }
    EXPECT_EQ(found, (std::vector<std::string>{"ONE.TXT", "SUB"}));
}

}  // namespace

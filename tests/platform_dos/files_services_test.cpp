// The DOS layer's file services on real files in a temporary folder, called through
// interrupt 21h the way the library calls them.
#include "platform/dos/dos.h"
#include "platform/dos/files.h"
#include "tests/common/dos_machine.h"
#include "tests/common/dos_calls.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using test_common::call;
using test_common::call_name;

namespace fs = std::filesystem;

struct DosFiles : ::testing::Test {
    dos::MachineConfig config;
    fs::path root;
    fs::path outside;

    void SetUp() override {
        root = test_common::make_temp_folder("/tmp/h5-dos-XXXXXX");
        outside = test_common::make_temp_folder("/tmp/h5-out-XXXXXX");
        ASSERT_FALSE(root.empty() || outside.empty());
        config = test_common::machine_config(root.string());
        dos::machine_start(config);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
        test_common::remove_drive_folder(root);
        test_common::remove_tree(outside);
    }

    static void put(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        test_common::write_text_file(p, text);
    }
    static std::string get(const fs::path& p) { return test_common::read_text_file(p); }

    // Opens (3Dh) with the given access code; returns the handle or -error.
    static int open(const char* name, std::uint8_t code) {
        auto r = call_name(std::uint16_t(0x3D00 | code), name);
        return r.carry() ? -int(r.ax) : int(r.ax);
    }
    static int create(const char* name, std::uint16_t function = 0x3C00) {
        auto r = call_name(function, name);
        return r.carry() ? -int(r.ax) : int(r.ax);
    }
    static int write(int handle, const std::string& data) {
        pc::CpuRegs r;
        r.bx = std::uint16_t(handle);
        r.cx = std::uint16_t(data.size());
        r.ptr = const_cast<char*>(data.data());
        r = call(0x4000, r);
        return r.carry() ? -int(r.ax) : int(r.ax);
    }
    static std::string read(int handle, std::uint16_t n, int* error = nullptr) {
        std::string buffer(n, '\0');
        pc::CpuRegs r;
        r.bx = std::uint16_t(handle);
        r.cx = n;
        r.ptr = buffer.data();
        r = call(0x3F00, r);
        if (error) *error = r.carry() ? r.ax : 0;
        if (r.carry()) return std::string();
        buffer.resize(r.ax);
        return buffer;
    }
    static void close(int handle) {
        pc::CpuRegs r;
        r.bx = std::uint16_t(handle);
        call(0x3E00, r);
    }
};

TEST_F(DosFiles, NamesAreFoundWithoutRegardToCaseAndCreatedInUpperCase) {
    put(root / "Work" / "Pack.tpk", "abc");
    const int h = open("C:\\WORK\\PACK.TPK", 0);
    ASSERT_GE(h, 5);
    EXPECT_EQ(read(h, 10), "abc");
    close(h);
    const int c = create("C:\\work\\NewFile.Txt");
    ASSERT_GE(c, 5);
    close(c);
    EXPECT_EQ(test_common::folder_names(root / "Work"),
              (std::vector<std::string>{"NEWFILE.TXT", "Pack.tpk"}));
}

TEST_F(DosFiles, MissingFileIsTwoAndMissingFolderIsThree) {
    EXPECT_EQ(open("C:\\NOFILE.DAT", 0), -2);
    EXPECT_EQ(open("C:\\NODIR\\FILE.DAT", 0), -3);
    EXPECT_EQ(create("C:\\NODIR\\FILE.DAT"), -3);
    EXPECT_EQ(open("Q:\\FILE.DAT", 0), -15);
}

TEST_F(DosFiles, DotDotAtTheRootStaysInsideTheDrive) {
    put(outside / "SECRET.TXT", "x");
    put(root / "INSIDE.TXT", "in");
    const std::string escape =
        "C:\\..\\..\\..\\..\\" + outside.filename().string() + "\\SECRET.TXT";
    EXPECT_LT(open(escape.c_str(), 0), 0);
    const int h = open("C:\\..\\..\\INSIDE.TXT", 0);
    ASSERT_GE(h, 0);
    close(h);
    EXPECT_EQ(dos::host_path("C:\\..\\X.TXT"), (root / "X.TXT").string());
}

TEST_F(DosFiles, LinksLeadingOutsideCountAsNotFound) {
    put(outside / "SECRET.TXT", "x");
    if (!test_common::make_symlink(outside / "SECRET.TXT", root / "LINK.TXT"))
        GTEST_SKIP() << "no symbolic links on this host";
    fs::create_directory_symlink(outside, root / "OUTDIR");
    EXPECT_EQ(open("C:\\LINK.TXT", 0), -2);
    EXPECT_EQ(open("C:\\OUTDIR\\SECRET.TXT", 0), -3);
    // A create through the link must not reach the file outside.
    EXPECT_EQ(create("C:\\LINK.TXT"), -5);
    EXPECT_EQ(get(outside / "SECRET.TXT"), "x");
}

TEST_F(DosFiles, CreateNewRefusesAnExistingFileWithEighty) {
    put(root / "OLD.DAT", "old");
    EXPECT_EQ(create("OLD.DAT", 0x5B00), -80);
    const int h = create("OLD.DAT");
    ASSERT_GE(h, 0);
    close(h);
    EXPECT_EQ(get(root / "OLD.DAT"), "");
}

TEST_F(DosFiles, ReadOnlyAttributeRefusesWritesAndDeletionWithFive) {
    put(root / "RO.DAT", "keep");
    ASSERT_TRUE(dos::set_file_attributes("C:\\RO.DAT", 0x01));
    EXPECT_EQ(open("RO.DAT", 2), -5);
    EXPECT_EQ(open("RO.DAT", 1), -5);
    EXPECT_EQ(create("RO.DAT"), -5);
    auto del = call_name(0x4100, "RO.DAT");
    EXPECT_TRUE(del.carry());
    EXPECT_EQ(del.ax, 5);
    const int h = open("RO.DAT", 0);
    ASSERT_GE(h, 0);
    EXPECT_EQ(write(h, "x"), -5);  // opened for reading only
    close(h);
    EXPECT_EQ(get(root / "RO.DAT"), "keep");
    // 43h reads what was set and clears it again.
    auto attributes = call_name(0x4300, "RO.DAT");
    EXPECT_EQ(attributes.cx & 0x01, 0x01);
    EXPECT_FALSE(call_name(0x4301, "RO.DAT", 0x20).carry());
    EXPECT_GE(open("RO.DAT", 2), 0);
}

TEST_F(DosFiles, DeviceNamesAreCharacterDevicesWithOrWithoutExtension) {
    for (const char* name :
         {"CON", "con.txt", "C:\\ANY\\NUL.DAT", "AUX", "PRN", "COM1", "COM4.X"}) {
        SCOPED_TRACE(name);
        const int h = open(name, 2);
        ASSERT_GE(h, 0);
        pc::CpuRegs r;
        r.bx = std::uint16_t(h);
        r = call(0x4400, r);
        EXPECT_FALSE(r.carry());
        EXPECT_TRUE(r.dx & 0x80);
        int error = -1;
        EXPECT_EQ(read(h, 10, &error), "");
        EXPECT_EQ(error, 0);
        close(h);
    }
    EXPECT_FALSE(fs::exists(root / "con.txt"));
}

TEST_F(DosFiles, WritesToConGoToTheConsole) {
    const int h = open("CON", 1);
    ASSERT_GE(h, 0);
    EXPECT_EQ(write(h, "hello"), 5);
    EXPECT_EQ(write(1, " world"), 6);
    EXPECT_EQ(dos::console_output(), "hello world");
}

TEST_F(DosFiles, RawModeIsSetOnDevicesAndRefusedOnFiles) {
    const int h = open("CON", 2);
    pc::CpuRegs r;
    r.bx = std::uint16_t(h);
    r = call(0x4400, r);
    pc::CpuRegs set;
    set.bx = std::uint16_t(h);
    set.dx = std::uint16_t((r.dx & 0xFF) | 0x20);
    EXPECT_FALSE(call(0x4401, set).carry());
    pc::CpuRegs again;
    again.bx = std::uint16_t(h);
    EXPECT_TRUE(call(0x4400, again).dx & 0x20);
    const int f = create("FILE.DAT");
    pc::CpuRegs info;
    info.bx = std::uint16_t(f);
    info = call(0x4400, info);
    EXPECT_FALSE(info.dx & 0x80);
    EXPECT_EQ(info.dx & 0x3F, 2);  // drive C:
}

TEST_F(DosFiles, SeekReportsTheNewPositionAndWriteOfZeroCutsTheFile) {
    const int h = create("CUT.DAT");
    EXPECT_EQ(write(h, "0123456789"), 10);
    pc::CpuRegs s;
    s.bx = std::uint16_t(h);
    s.cx = 0xFFFF;
    s.dx = 0xFFFC;  // -4 from the end
    s = call(0x4202, s);
    EXPECT_FALSE(s.carry());
    EXPECT_EQ(s.ax, 6);
    EXPECT_EQ(s.dx, 0);
    EXPECT_EQ(write(h, ""), 0);
    close(h);
    EXPECT_EQ(get(root / "CUT.DAT"), "012345");
}

TEST_F(DosFiles, FullDiskGivesAShortWrite) {
    const int h = create("FULL.DAT");
    dos::set_disk_space(4);
    EXPECT_EQ(write(h, "0123456789"), 4);
    EXPECT_EQ(write(h, "more"), 0);
    close(h);
    EXPECT_EQ(get(root / "FULL.DAT"), "0123");
}

TEST_F(DosFiles, HandleLimitIsTwentyUntilRaised) {
    put(root / "A.DAT", "a");
    std::vector<int> opened;
    for (;;) {
        const int h = open("A.DAT", 0x40);
        if (h < 0) {
            EXPECT_EQ(h, -4);
            break;
        }
        opened.push_back(h);
    }
    EXPECT_EQ(opened.size(), 15u);  // 20 less the five standard handles
    pc::CpuRegs r;
    r.bx = 50;
    EXPECT_FALSE(call(0x6700, r).carry());
    EXPECT_EQ(dos::handle_limit(), 50);
    EXPECT_GE(open("A.DAT", 0x40), 20);
}

TEST_F(DosFiles, SharingDenyWriteRefusesASecondWriter) {
    put(root / "S.DAT", "s");
    const int first = open("S.DAT", 0x20);  // read, deny write
    ASSERT_GE(first, 0);
    EXPECT_EQ(open("S.DAT", 0x42), -32);
    EXPECT_GE(open("S.DAT", 0x40), 0);
    EXPECT_EQ(open("S.DAT", 0x07), -12);  // no such access code
}

TEST_F(DosFiles, CurrentDriveAndDirectory) {
    fs::create_directories(root / "Work" / "Sub");
    EXPECT_EQ(call(0x1900).al(), 2);
    EXPECT_FALSE(call_name(0x3B00, "\\work\\sub").carry());
    char buffer[64];
    pc::CpuRegs r;
    r.ptr = buffer;
    EXPECT_FALSE(call(0x4700, r).carry());
    EXPECT_STREQ(buffer, "WORK\\SUB");
    put(root / "Work" / "Sub" / "F.TXT", "f");
    const int h = open("F.TXT", 0);
    EXPECT_GE(h, 0);
    EXPECT_FALSE(call_name(0x3B00, "..\\..\\..").carry());
    r.ptr = buffer;
    call(0x4700, r);
    EXPECT_STREQ(buffer, "");
}

TEST_F(DosFiles, RemoveDirectoryRefusesAFolderWithEntries) {
    put(root / "FULL" / "X.TXT", "x");
    fs::create_directories(root / "EMPTY");
    auto r = call_name(0x3A00, "FULL");
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, 5);
    EXPECT_FALSE(call_name(0x3A00, "EMPTY").carry());
    EXPECT_FALSE(fs::exists(root / "EMPTY"));
    r = call_name(0x3A00, "NONE");
    EXPECT_EQ(r.ax, 3);
}

struct SearchArea {
    std::uint8_t bytes[44];
    std::string name() const { return reinterpret_cast<const char*>(bytes + 30); }
    std::uint8_t attributes() const { return bytes[21]; }
    std::uint32_t size() const {
        return std::uint32_t(bytes[26] | (bytes[27] << 8) | (bytes[28] << 16) | (bytes[29] << 24));
    }
};

TEST_F(DosFiles, SearchFillsTheAreaAndSkipsHiddenEntriesUnlessAsked) {
    put(root / "D" / "b.txt", "12345");
    put(root / "D" / "A.TXT", "1");
    put(root / "D" / "C.DAT", "1");
    put(root / "D" / "VeryLongName.txt", "1");
    put(root / "D" / "H.TXT", "h");
    ASSERT_TRUE(dos::set_file_attributes("C:\\D\\H.TXT", 0x02));
    SearchArea area{};
    pc::CpuRegs set;
    set.ptr = area.bytes;
    call(0x1A00, set);
    auto r = call_name(0x4E00, "C:\\D\\*.TXT", 0);
    ASSERT_FALSE(r.carry());
    std::vector<std::string> names{area.name()};
    while (!call(0x4F00).carry()) names.push_back(area.name());
    EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "B.TXT"}));
    EXPECT_EQ(call(0x4F00).ax, 18);

    r = call_name(0x4E00, "C:\\D\\B.TXT", 0x16);
    ASSERT_FALSE(r.carry());
    EXPECT_EQ(area.size(), 5u);
    EXPECT_EQ(area.attributes(), 0x20);
    const std::uint16_t date = std::uint16_t(area.bytes[24] | (area.bytes[25] << 8));
    EXPECT_GE(date >> 9, 40);  // 2020 or later

    names.clear();
    r = call_name(0x4E00, "C:\\D\\*.*", 0x16);
    ASSERT_FALSE(r.carry());
    names.push_back(area.name());
    while (!call(0x4F00).carry()) names.push_back(area.name());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "A.TXT", "B.TXT", "C.DAT", "H.TXT"}));

    EXPECT_TRUE(call_name(0x4E00, "C:\\D\\*.XYZ", 0).carry());
    EXPECT_EQ(call_name(0x4E00, "C:\\NONE\\*.*", 0).ax, 3);
    pc::CpuRegs get = call(0x2F00);
    EXPECT_EQ(get.ptr, area.bytes);
}

TEST_F(DosFiles, DriveMapAndRemoteQueriesKnowOnlyMappedDrives) {
    dos::set_drive_root('A', root.string());
    dos::set_drive_root('D', root.string(), 1);
    pc::CpuRegs r;
    r.bx = 4;
    r = call(0x440E, r);
    EXPECT_FALSE(r.carry());
    EXPECT_EQ(r.al(), 1);
    r = pc::CpuRegs{};
    r.bx = 5;
    r = call(0x440E, r);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, 15);
    r = pc::CpuRegs{};
    r.bx = 5;
    EXPECT_EQ(call(0x4409, r).ax, 15);
    r = pc::CpuRegs{};
    r.bx = 1;
    EXPECT_FALSE(call(0x4409, r).carry());
}

TEST_F(DosFiles, InjectedCriticalErrorCallsInterrupt24AndFailsWith83) {
    static std::uint16_t seen_di;
    static std::uint16_t seen_ax;
    pc::set_vector(0x24, pc::code_token([](pc::CpuRegs& regs) {
                       seen_di = regs.di;
                       seen_ax = regs.ax;
                       regs.set_al(3);
                   }));
    const int h = create("CRIT.DAT");
    dos::inject_critical_error(0);
    EXPECT_EQ(write(h, "abc"), -83);
    EXPECT_EQ(seen_di, 0);
    EXPECT_EQ(seen_ax, 0x0102);     // writing, drive C:
    EXPECT_EQ(write(h, "abc"), 3);  // only the next operation
    close(h);

    pc::set_vector(0x24, pc::code_token([](pc::CpuRegs& regs) { regs.set_al(1); }));
    dos::inject_critical_error(2);
    EXPECT_GE(open("CRIT.DAT", 0), 0);  // retried
}

// A drive's folder that does not exist yet when the machine starts (the maker's folders
// are made later) is resolved once it does: named through a link, or in another case on a
// case-blind host, its files are inside the drive all the same.
TEST_F(DosFiles, ADriveFolderMadeLaterIsReachedThroughItsOtherNames) {
    const fs::path real = outside / "made";
    fs::path named = outside / "MADE";
    if (test_common::make_symlink(outside, root / "via")) named = root / "via" / "made";
    config.drive_u_root = test_common::host_text(named);
    dos::machine_start(config);
    put(real / "SUB" / "CODE.BIN", "code");
    const int h = open("U:\\SUB\\CODE.BIN", 0);
    ASSERT_GE(h, 0) << "error " << -h;
    EXPECT_EQ(read(h, 10), "code");
    close(h);
}

}  // namespace

// Host paths past MAX_PATH on Windows: the wide calls get them in the extended form, made
// whole, so that a current folder deep below the root (drive C:) still holds files DOS can
// create, find, read and rename.
#include <windows.h>

#include "platform/dos/dos.h"
#include "platform/dos/files.h"
#include "platform/dos/host_text_win32.h"
#include "tests/common/dos_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(WidePath, OnlyPathsAsLongAsMaxPathTakeTheExtendedFormMadeWhole) {
    const std::string part(60, 'p');
    const std::string deep = "C:\\" + part + "\\" + part + "\\" + part + "\\" + part + "\\" + part;
    const struct {
        const char* what;
        std::string path;
        std::wstring wide;
    } cases[] = {
        {"short: as it is", "C:/tools/../bin/x.dat", L"C:\\tools\\..\\bin\\x.dat"},
        {"long: extended", deep + "\\X.DAT", L"\\\\?\\" + dos::host::wide_of(deep) + L"\\X.DAT"},
        {"long with steps and slashes", "C:/" + part + "/./skip/../" + deep.substr(3) + "/X.DAT",
         L"\\\\?\\C:\\" + dos::host::wide_of(part) + L"\\" + dos::host::wide_of(deep.substr(3)) +
             L"\\X.DAT"},
        {"long network path", "\\\\server\\share\\" + deep.substr(3),
         L"\\\\?\\UNC\\server\\share\\" + dos::host::wide_of(deep.substr(3))},
        {"extended already", "\\\\?\\" + deep, L"\\\\?\\" + dos::host::wide_of(deep)},
    };
    for (const auto& c : cases) EXPECT_EQ(dos::host::wide_path(c.path), c.wide) << c.what;
}

// A current folder of some 330 characters: DOS makes, finds, reads and renames a file there.
TEST(LongPath, FilesInAFolderDeeperThanMaxPath) {
    const std::filesystem::path base = test_common::fresh_test_folder("w32l");
    std::wstring deep = L"\\\\?\\" + base.wstring();
    std::vector<std::wstring> made;
    for (int i = 0; i < 5; ++i) {
        deep += L"\\" + std::wstring(60, wchar_t(L'a' + i));
        ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr)) << GetLastError();
        made.push_back(deep);
    }
    const std::string root = dos::host::utf8_of(deep.substr(4));
    ASSERT_GT(root.size(), std::size_t(MAX_PATH));
    dos::machine_start(test_common::machine_config(root));

    pc::CpuRegs r;
    r.ax = 0x3C00;
    r.ptr = const_cast<char*>("PAKDUMP.BIN");
    pc::cpu_interrupt(0x21, r);
    ASSERT_FALSE(r.carry()) << "create: DOS error " << r.ax;
    const std::uint16_t handle = r.ax;
    char data[] = "code";
    r = {};
    r.ax = 0x4000;
    r.bx = handle;
    r.cx = 4;
    r.ptr = data;
    pc::cpu_interrupt(0x21, r);
    EXPECT_FALSE(r.carry());
    EXPECT_EQ(r.ax, 4);
    r = {};
    r.ax = 0x3E00;
    r.bx = handle;
    pc::cpu_interrupt(0x21, r);

    EXPECT_EQ(dos::file_attributes("C:\\PAKDUMP.BIN") & 0x10, 0) << "found, and a file";
    pc::CpuRegs rename;
    rename.ax = 0x5600;
    rename.ptr = const_cast<char*>("PAKDUMP.BIN");
    rename.ptr2 = const_cast<char*>("CODE.BIN");
    pc::cpu_interrupt(0x21, rename);
    EXPECT_FALSE(rename.carry()) << "rename: DOS error " << rename.ax;
    r = {};
    r.ax = 0x3D00;
    r.ptr = const_cast<char*>("C:\\CODE.BIN");
    pc::cpu_interrupt(0x21, r);
    ASSERT_FALSE(r.carry()) << "open: DOS error " << r.ax;
    char back[8] = {};
    pc::CpuRegs read;
    read.ax = 0x3F00;
    read.bx = r.ax;
    read.cx = sizeof back;
    read.ptr = back;
    pc::cpu_interrupt(0x21, read);
    EXPECT_EQ(std::string(back, read.ax), "code");
    dos::close_files();

    EXPECT_TRUE(DeleteFileW((deep + L"\\CODE.BIN").c_str())) << GetLastError();
    for (auto it = made.rbegin(); it != made.rend(); ++it) RemoveDirectoryW(it->c_str());
    std::filesystem::remove_all(base);
}

}  // namespace

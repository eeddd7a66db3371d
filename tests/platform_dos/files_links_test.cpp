// Files with a second host name (a hard link), a file open under another of its names, and
// what the file services hand to the disk: 68h commits a file, the atomic replace of 56h
// flushes the folder after the rename.
#include "platform/dos/dos.h"
#include "platform/dos/files.h"
#include "platform/dos/host_files.h"
#include "tests/common/dos_machine.h"
#include "tests/common/dos_calls.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

using test_common::call;
using test_common::call_name;

namespace fs = std::filesystem;

std::vector<dos::host::Call> host_calls;
void record_host_call(const dos::host::Call& call) { host_calls.push_back(call); }

struct FileLinks : ::testing::Test {
    fs::path root;

    void SetUp() override {
        root = test_common::make_temp_folder("/tmp/flXXXXXX");
        ASSERT_FALSE(root.empty());
        dos::machine_start(test_common::machine_config(root.string()));
        host_calls.clear();
    }
    void TearDown() override {
        dos::host::observe_calls(nullptr);
        test_common::remove_drive_folder(root);
    }
    void put(const std::string& name, const std::string& text) const {
        test_common::write_text_file(root / name, text);
    }
    std::string get(const std::string& name) const {
        return test_common::read_text_file(root / name);
    }
    // `second` becomes another name of `first`; false where the host has no hard links.
    bool link(const std::string& first, const std::string& second) const {
        std::error_code error;
        fs::create_hard_link(root / first, root / second, error);
        return !error;
    }

    static void close(std::uint16_t handle) {
        pc::CpuRegs r;
        r.bx = handle;
        call(0x3E00, r);
    }
    static pc::CpuRegs rename(const char* from, const char* to, std::uint8_t al) {
        pc::CpuRegs r;
        r.ptr = const_cast<char*>(from);
        r.ptr2 = const_cast<char*>(to);
        return call(std::uint16_t(0x5600 | al), r);
    }
};

// ---- A second name of a file ----------------------------------------------------------------

TEST_F(FileLinks, NothingIsCreatedOverASecondNameOfAFile) {
    struct Case {
        const char* what;
        std::uint16_t ax;
        std::uint16_t dx;  // 6Ch: what to do
    } cases[] = {
        {"3Ch create or truncate", 0x3C00, 0},
        {"5Bh create new", 0x5B00, 0},
        {"6Ch replace when there", 0x6C00, 0x12},
    };
    put("IMAGE.TPK", "the image");
    if (!link("IMAGE.TPK", "PROG.TB3")) GTEST_SKIP() << "no hard links here";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pc::CpuRegs r;
        if (c.ax == 0x6C00) {
            r.bx = 0x0002;
            r.dx = c.dx;
            r.ptr = const_cast<char*>("PROG.TB3");
            r = call(c.ax, r);
        } else {
            r = call_name(c.ax, "PROG.TB3");
        }
        EXPECT_TRUE(r.carry());
        EXPECT_EQ(r.ax, 5);
        EXPECT_EQ(get("IMAGE.TPK"), "the image");
        EXPECT_EQ(get("PROG.TB3"), "the image");
    }
}

TEST_F(FileLinks, ASecondNameOpensAndGoesOnItsOwnLeavingTheFileWhole) {
    put("IMAGE.TPK", "the image");
    put("NEW.TPK", "new");
    if (!link("IMAGE.TPK", "IMAGE.TP$") || !link("IMAGE.TPK", "PROG.TB3"))
        GTEST_SKIP() << "no hard links here";
    // An open for reading reaches the file.
    pc::CpuRegs r = call_name(0x3D00, "PROG.TB3");
    ASSERT_FALSE(r.carry());
    close(r.ax);
    // 41h removes the name only.
    EXPECT_FALSE(call_name(0x4100, "PROG.TB3").carry());
    EXPECT_FALSE(fs::exists(root / "PROG.TB3"));
    // The atomic replace puts another file under the name; the file keeps its other name.
    EXPECT_FALSE(rename("NEW.TPK", "IMAGE.TP$", 0x01).carry());
    EXPECT_EQ(get("IMAGE.TP$"), "new");
    EXPECT_EQ(get("IMAGE.TPK"), "the image");
}

// A file that a handle holds open is that file under any of its names: neither deleted nor
// replaced through another name while it is open.
TEST_F(FileLinks, AnOpenFileIsHeldUnderEveryNameItHas) {
    put("IMAGE.TPK", "the image");
    put("NEW.TPK", "new");
    if (!link("IMAGE.TPK", "ALIAS.TPK")) GTEST_SKIP() << "no hard links here";
    const pc::CpuRegs opened = call_name(0x3D02, "IMAGE.TPK");
    ASSERT_FALSE(opened.carry());
    pc::CpuRegs r = call_name(0x4100, "ALIAS.TPK");
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, 5);
    r = rename("NEW.TPK", "ALIAS.TPK", 0x01);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, 5);
    EXPECT_EQ(get("ALIAS.TPK"), "the image");
    close(opened.ax);
    EXPECT_FALSE(call_name(0x4100, "ALIAS.TPK").carry());
    EXPECT_EQ(get("IMAGE.TPK"), "the image");
}

// ---- What reaches the disk --------------------------------------------------------------------

TEST_F(FileLinks, CommitHandsTheFileToTheDiskAndADeviceHasNothingToCommit) {
    const pc::CpuRegs created = call_name(0x3C00, "DATA.BIN");
    ASSERT_FALSE(created.carry());
    dos::host::observe_calls(record_host_call);
    for (std::uint16_t ax : {std::uint16_t(0x6800), std::uint16_t(0x6A00)}) {
        pc::CpuRegs r;
        r.bx = created.ax;
        EXPECT_FALSE(call(ax, r).carry());
        r.bx = 1;  // CON
        EXPECT_FALSE(call(ax, r).carry());
        r.bx = 19;  // no handle
        r = call(ax, r);
        EXPECT_TRUE(r.carry());
        EXPECT_EQ(r.ax, 6);
    }
    dos::host::observe_calls(nullptr);
    close(created.ax);
    std::vector<std::string> seen;
    for (const dos::host::Call& c : host_calls) seen.push_back(c.what);
    EXPECT_EQ(seen, (std::vector<std::string>{"sync_file", "sync_file"}));
}

TEST_F(FileLinks, TheReplaceFlushesTheFoldersOfBothNamesAfterTheRenameAndThePlainRenameNot) {
    fs::create_directory(root / "SUB");
    put("A.TP$", "a");
    put("A.TPK", "earlier");
    put("SUB/B.TP$", "b");
    put("C.TP$", "c");
    dos::host::observe_calls(record_host_call);
    EXPECT_FALSE(rename("A.TP$", "A.TPK", 0x01).carry());
    EXPECT_FALSE(rename("SUB\\B.TP$", "B.TPK", 0x01).carry());
    EXPECT_FALSE(rename("C.TP$", "C.TPK", 0x00).carry());
    dos::host::observe_calls(nullptr);
    const auto where = [&](const std::string& path) {
        if (fs::equivalent(path, root)) return std::string("C:");
        if (fs::equivalent(path, root / "SUB")) return std::string("C:\\SUB");
        return path;
    };
    std::vector<std::string> seen;
    for (const dos::host::Call& c : host_calls) {
        const std::string what = c.what;
        if (what == "rename")
            seen.push_back("rename " + fs::path(c.path).filename().string() + " " +
                           fs::path(c.to).filename().string());
        else if (what == "sync_folder") seen.push_back("sync_folder " + where(c.path));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "rename A.TP$ A.TPK", "sync_folder C:", "rename B.TP$ B.TPK",
                        "sync_folder C:", "sync_folder C:\\SUB", "rename C.TP$ C.TPK"}));
    EXPECT_EQ(get("A.TPK"), "a");
    EXPECT_EQ(get("B.TPK"), "b");
}

}  // namespace

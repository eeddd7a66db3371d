// 56h rename file on drive C: mapped to a fresh folder.
#include "platform/dos/dos.h"
#include "platform/dos/files.h"
#include "tests/common/dos_machine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Rename : ::testing::Test {
    fs::path folder;
    bool host_lacks_it = false;  // a case's entry is not to be had on this host
    void SetUp() override {
        folder = test_common::make_temp_folder("/tmp/rnXXXXXX");
        ASSERT_FALSE(folder.empty());
        fs::create_directories(folder / "SUB");
        dos::MachineConfig config;
        config.capture_console = true;
        config.drive_c_root = folder.string();
        dos::machine_start(config);
    }
    void TearDown() override { test_common::remove_tree(folder); }
    void put(const std::string& name, const std::string& text) {
        test_common::write_text_file(folder / name, text);
    }
    std::string read(const std::string& name) { return test_common::read_text_file(folder / name); }
    pc::CpuRegs rename(const char* from, const char* to, std::uint8_t al = 0x00) {
        pc::CpuRegs r;
        r.ax = std::uint16_t(0x5600 | al);
        r.ptr = const_cast<char*>(from);
        r.ptr2 = const_cast<char*>(to);
        pc::cpu_interrupt(0x21, r);
        return r;
    }
};

TEST_F(Rename, MovesTheFileToItsNewName) {
    put("NAME.TP$", "image");
    pc::CpuRegs r = rename("name.tp$", "NAME.TPK");
    EXPECT_FALSE(r.carry());
    EXPECT_FALSE(fs::exists(folder / "NAME.TP$"));
    EXPECT_EQ(read("NAME.TPK"), "image");
}

TEST_F(Rename, RenamesIntoAnotherFolderOfTheDrive) {
    put("A.BIN", "x");
    EXPECT_FALSE(rename("C:\\A.BIN", "C:\\SUB\\B.BIN").carry());
    EXPECT_EQ(read("SUB/B.BIN"), "x");
}

struct FailureCase {
    const char* what;
    const char* from;
    const char* to;
    std::uint16_t error;
};

TEST_F(Rename, RefusalsCarryTheirDosErrors) {
    put("OLD.TPK", "old");
    put("NEW.TPK", "new");
    const FailureCase cases[] = {
        {"target exists", "NEW.TPK", "OLD.TPK", 5},
        {"source missing", "NONE.TPK", "X.TPK", 2},
        {"folder of the target missing", "NEW.TPK", "NOPE\\X.TPK", 3},
        {"other drive", "NEW.TPK", "Z:\\X.TPK", 17},
        {"device as target", "NEW.TPK", "CON", 5},
    };
    for (const FailureCase& c : cases) {
        pc::CpuRegs r = rename(c.from, c.to);
        EXPECT_TRUE(r.carry()) << c.what;
        EXPECT_EQ(r.ax, c.error) << c.what;
    }
    EXPECT_EQ(read("OLD.TPK"), "old");
    EXPECT_EQ(read("NEW.TPK"), "new");
}

TEST_F(Rename, ReadOnlyAttributeTravelsWithTheFile) {
    put("RO.TXT", "r");
    ASSERT_TRUE(dos::set_file_attributes("RO.TXT", 0x01));
    EXPECT_FALSE(rename("RO.TXT", "RW.TXT").carry());
    EXPECT_EQ(dos::file_attributes("RW.TXT") & 0x01, 0x01);
}

}  // namespace

namespace {

struct ReplaceCase {
    const char* what;
    std::function<void(Rename&)> prepare;  // NEW.TP$ holds "new"; this makes the target
    const char* to;
    std::uint16_t error;  // 0: replaced
};

TEST_F(Rename, ReplacingRenameTakesOnlyARegularWritableClosedFile) {
    const ReplaceCase cases[] = {
        {"no target yet", [](Rename&) {}, "MYPACK.TPK", 0},
        {"earlier file", [](Rename& t) { t.put("MYPACK.TPK", "old"); }, "MYPACK.TPK", 0},
        {"earlier file in another case", [](Rename& t) { t.put("MyPack.tpk", "old"); },
         "mypack.tpk", 0},
        {"read-only file",
         [](Rename& t) {
             t.put("MYPACK.TPK", "old");
             dos::set_file_attributes("MYPACK.TPK", 0x01);
         },
         "MYPACK.TPK", 5},
        {"folder", [](Rename& t) { fs::create_directory(t.folder / "MYPACK.TPK"); }, "MYPACK.TPK",
         5},
        {"FIFO",
         [](Rename& t) { t.host_lacks_it = !test_common::make_fifo(t.folder / "MYPACK.TPK"); },
         "MYPACK.TPK", 5},
        {"link to another file",
         [](Rename& t) {
             t.put("OTHER.TPK", "other");
             t.host_lacks_it = !test_common::make_symlink("OTHER.TPK", t.folder / "MYPACK.TPK");
         },
         "MYPACK.TPK", 5},
        {"device", [](Rename&) {}, "NUL", 5},
    };
    for (const ReplaceCase& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        put("NEW.TP$", "new");
        host_lacks_it = false;
        c.prepare(*this);
        if (host_lacks_it) continue;
        std::vector<std::pair<std::string, fs::file_type>> before;
        for (const auto& e : fs::directory_iterator(folder))
            before.emplace_back(e.path().filename().string(), fs::symlink_status(e.path()).type());
        pc::CpuRegs r = rename("NEW.TP$", c.to, 0x01);
        if (c.error != 0) {
            EXPECT_TRUE(r.carry());
            EXPECT_EQ(r.ax, c.error);
            EXPECT_EQ(read("NEW.TP$"), "new");
            for (const auto& [name, type] : before)
                EXPECT_EQ(fs::symlink_status(folder / name).type(), type) << name;
            if (fs::exists(folder / "OTHER.TPK")) {
                EXPECT_EQ(read("OTHER.TPK"), "other");
            }
            continue;
        }
        EXPECT_FALSE(r.carry());
        EXPECT_FALSE(fs::exists(folder / "NEW.TP$"));
        EXPECT_EQ(dos::host_path(c.to), dos::host_path("MYPACK.TPK"));
        EXPECT_EQ(test_common::read_text_file(dos::host_path(c.to)), "new");
        EXPECT_EQ(test_common::folder_names(folder).size(), 2u) << "SUB and the image alone";
    }
}

TEST_F(Rename, ReplacingRenameRefusesAnOpenTargetAndAFolderAsSource) {
    put("MYPACK.TPK", "old");
    put("NEW.TP$", "new");
    pc::CpuRegs o;
    o.ax = 0x3D00;
    o.ptr = const_cast<char*>("MYPACK.TPK");
    pc::cpu_interrupt(0x21, o);
    ASSERT_FALSE(o.carry());
    pc::CpuRegs r = rename("NEW.TP$", "MYPACK.TPK", 0x01);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, 5);
    pc::CpuRegs c;
    c.ax = 0x3E00;
    c.bx = o.ax;
    pc::cpu_interrupt(0x21, c);
    r = rename("SUB", "MYPACK.TPK", 0x01);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, 5);
    EXPECT_EQ(read("MYPACK.TPK"), "old");
    // Plain rename keeps DOS's answer for an existing target.
    r = rename("NEW.TP$", "MYPACK.TPK", 0x00);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, 5);
    EXPECT_FALSE(rename("NEW.TP$", "MYPACK.TPK", 0x01).carry());
    EXPECT_EQ(read("MYPACK.TPK"), "new");
}

TEST_F(Rename, ReplacedFileTakesTheAttributesOfTheFileThatReplacesIt) {
    put("MYPACK.TPK", "old");
    put("NEW.TP$", "new");
    ASSERT_TRUE(dos::set_file_attributes("MYPACK.TPK", 0x02));  // hidden
    ASSERT_TRUE(dos::set_file_attributes("NEW.TP$", 0x20));
    EXPECT_FALSE(rename("NEW.TP$", "MYPACK.TPK", 0x01).carry());
    EXPECT_EQ(dos::file_attributes("MYPACK.TPK"), 0x20);
}

}  // namespace

// 56h rename file on drive C: mapped to a fresh folder.
#include "platform/dos/dos.h"
#include "platform/dos/files.h"
#include "tests/common/dos_machine.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Rename : ::testing::Test {
    fs::path folder;
    void SetUp() override {
        folder = test_common::make_temp_folder("/tmp/rnXXXXXX");
        ASSERT_FALSE(folder.empty());
        fs::create_directories(folder / "SUB");
        dos::MachineConfig config;
        config.capture_console = true;
        config.drive_c_root = folder.string();
        dos::machine_start(config);
    }
    void TearDown() override { fs::remove_all(folder); }
    void put(const std::string& name, const std::string& text) {
        test_common::write_text_file(folder / name, text);
    }
    std::string read(const std::string& name) { return test_common::read_text_file(folder / name); }
    pc::CpuRegs rename(const char* from, const char* to) {
        pc::CpuRegs r;
        r.ax = 0x5600;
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

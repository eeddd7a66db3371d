// The check of the image name before a run opens the line: devices, folders in the way and a
// folder that cannot take the receiving file end the run with the reason; ordinary names
// pass and leave the folder as it was.
#include "dumptool/pack/transfer.h"

#include "dumptool/pack/image.h"
#include "platform/dos/files.h"
#include "tests/common/dos_machine.h"
#include "tests/common/program_exit.h"
#include "tests/common/started_library.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct ImageTarget : ::testing::Test {
    std::filesystem::path folder;

    void SetUp() override {
        folder = test_common::make_temp_folder("/tmp/itXXXXXX");
        ASSERT_FALSE(folder.empty());
        test_common::start_library_with_files(test_common::machine_config(folder.string()));
        dos::console_output().clear();
    }
    void TearDown() override { test_common::remove_drive_folder(folder); }

    // The exit code of the check for `name` (-1: it passed).
    static int check(const char* name) {
        std::strcpy(image_file_name, name);
        return test_common::exit_code_of([] { check_image_target(); });
    }
    static std::string console() { return dos::console_output(); }
    std::vector<std::string> files() const { return test_common::folder_names(folder); }
    void put(const std::string& name, const Bytes& data) const {
        test_common::write_host_file(folder / name, data);
    }
};

struct PassCase {
    const char* what;
    const char* name;
    std::vector<std::string> before;  // files there before the check, each holding "old"
};

TEST_F(ImageTarget, OrdinaryNamesPassAndLeaveTheFolderAsItWas) {
    const PassCase cases[] = {
        {"NothingThere", "NAME.TPK", {}},
        {"EarlierImage", "NAME.TPK", {"NAME.TPK"}},
        {"ReceivingFileOfAnEarlierRun", "NAME.TPK", {"NAME.TP$"}},
        {"ExtensionInTheWord", "NAME.TPK.TPK", {}},
        {"DeviceNameInsideALongerWord", "CONSOLE.TPK", {}},
    };
    for (const PassCase& c : cases) {
        test_common::remove_drive_folder(folder);
        std::filesystem::create_directory(folder);
        for (const std::string& f : c.before) put(f, {'o', 'l', 'd'});
        dos::console_output().clear();
        EXPECT_EQ(check(c.name), -1) << c.what << ": " << console();
        EXPECT_EQ(console(), "") << c.what;
        EXPECT_EQ(files(), c.before) << c.what << ": the probe leaves nothing behind";
        for (const std::string& f : c.before)
            EXPECT_EQ(test_common::read_host_file(folder / f), (Bytes{'o', 'l', 'd'})) << c.what;
    }
}

struct RefusalCase {
    const char* what;
    const char* name;
    std::function<void(const ImageTarget&)> setup;
    const char* message;
};
// Printed in the test list as its name, not as raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.what; }

class ImageTargetRefused : public ImageTarget, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ImageTargetRefused, EndsTheRunWithTheReasonAndCreatesNothing) {
    const RefusalCase& c = GetParam();
    if (c.setup) c.setup(*this);
    const std::vector<std::string> before = files();
    EXPECT_EQ(check(c.name), 131);
    EXPECT_EQ(console(), test_common::fatal_console(c.message));
    EXPECT_EQ(files(), before);
}

void folder_of(const ImageTarget& t, const char* name) {
    std::filesystem::create_directory(t.folder / name);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ImageTargetRefused,
    ::testing::Values(RefusalCase{"Nul", "NUL.TPK", nullptr,
                                  "Cannot create NUL.TPK: NUL is a device, not a file name"},
                      RefusalCase{"ConInLowerCase", "con.TPK", nullptr,
                                  "Cannot create con.TPK: con is a device, not a file name"},
                      RefusalCase{"AuxWithTheWordsExtension", "AUX.DAT.TPK", nullptr,
                                  "Cannot create AUX.DAT.TPK: AUX is a device, not a file name"},
                      RefusalCase{"Com4", "COM4.TPK", nullptr,
                                  "Cannot create COM4.TPK: COM4 is a device, not a file name"},
                      RefusalCase{"Lpt1", "LPT1.TPK", nullptr,
                                  "Cannot create LPT1.TPK: LPT1 is a device, not a file name"},
                      RefusalCase{"Clock", "CLOCK$.TPK", nullptr,
                                  "Cannot create CLOCK$.TPK: CLOCK$ is a device, not a file name"},
                      RefusalCase{"DeviceInAFolder", "SUB\\PRN.TPK",
                                  [](const ImageTarget& run) { folder_of(run, "SUB"); },
                                  "Cannot create SUB\\PRN.TPK: PRN is a device, not a file name"},
                      RefusalCase{"FolderOfTheImageName", "NAME.TPK",
                                  [](const ImageTarget& run) { folder_of(run, "NAME.TPK"); },
                                  "Cannot create NAME.TPK: the folder NAME.TPK is in the way"},
                      RefusalCase{"FolderOfTheImageNameInLowerCase", "NAME.TPK",
                                  [](const ImageTarget& run) { folder_of(run, "name.tpk"); },
                                  "Cannot create NAME.TPK: the folder NAME.TPK is in the way"},
                      RefusalCase{"FolderOfTheReceivingName", "NAME.TPK",
                                  [](const ImageTarget& run) { folder_of(run, "NAME.TP$"); },
                                  "Cannot create NAME.TPK: the folder NAME.TP$ is in the way"},
                      RefusalCase{"ReadOnlyReceivingFileOfAnEarlierRun", "NAME.TPK",
                                  [](const ImageTarget& run) {
                                      run.put("NAME.TP$", {'o', 'l', 'd'});
                                      ASSERT_TRUE(dos::set_file_attributes("C:\\NAME.TP$", 0x01));
                                  },
                                  "Cannot create NAME.TP$: access denied"},
                      RefusalCase{"MissingFolder", "NOSUCH\\NAME.TPK", nullptr,
                                  "Cannot create NOSUCH\\NAME.TPK: path not found"}),
    [](const ::testing::TestParamInfo<RefusalCase>& param_info) {
        return std::string(param_info.param.what);
    });

// A receiving name that an earlier run left as a second name of the earlier image (a hard
// link, which the DOS layer creates nothing over) passes: the transfer deletes it before it
// makes the receiving file anew. The check itself changes nothing.
TEST_F(ImageTarget, ReceivingNameThatIsASecondNameOfTheEarlierImagePassesUnchanged) {
    put("NAME.TPK", {'o', 'l', 'd'});
    std::error_code error;
    std::filesystem::create_hard_link(folder / "NAME.TPK", folder / "NAME.TP$", error);
    if (error) GTEST_SKIP() << "no hard links here: " << error.message();
    EXPECT_EQ(check("NAME.TPK"), -1) << console();
    EXPECT_EQ(console(), "");
    EXPECT_EQ(files(), (std::vector<std::string>{"NAME.TP$", "NAME.TPK"}));
    EXPECT_TRUE(std::filesystem::equivalent(folder / "NAME.TPK", folder / "NAME.TP$"));
    EXPECT_EQ(test_common::read_host_file(folder / "NAME.TPK"), (Bytes{'o', 'l', 'd'}));
}

TEST_F(ImageTarget, ReceivingFileOfAnEarlierRunIsNotChangedByARefusal) {
    put("NAME.TP$", {'k', 'e', 'p', 't'});
    folder_of(*this, "NAME.TPK");
    EXPECT_EQ(check("NAME.TPK"), 131);
    EXPECT_EQ(test_common::read_host_file(folder / "NAME.TP$"), (Bytes{'k', 'e', 'p', 't'}));
}

}  // namespace

// What the splitter does with entries that stand under a split file's name: an earlier plain
// file is replaced by a new one; a second name of the image or of another file (a hard
// link), a folder or a read-only file is refused by name and left as it was. A program that
// ends while a split file is written leaves no torn file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "dumptool/control/abort.h"
#include "dumptool/pack/image.h"
#include "dumptool/pack/split.h"
#include "pack_fixture.h"
#include "platform/dos/host_files.h"
#include "tests/common/fatal_stop.h"
#include "tests/common/pack_image.h"

namespace {

namespace fs = std::filesystem;

struct SplitTargets : PackFolder {
    void SetUp() override {
        PackFolder::SetUp();
        split_sources = 1;
        split_deleted_records = 0;
        split_deleted_blocks = 0;
    }
    // A procedure block with source (PROG.TB3, PROG.TPL) and a data file (DATA.TDB).
    static Bytes image() {
        PackImageBuilder pack;
        pack.block(0x83, "PROG", procedure_body({1, 2}, bytes_of(std::string("LINE\0", 5))));
        pack.data_header(0x81, "DATA", 0x90).record(0x90, bytes_of("row")).end();
        return pack.file();
    }
    std::string split() {
        std::strcpy(image_file_name, "A.TPK");
        try {
            pack_split();
        } catch (const FatalStop& stop) {
            return stop.message;
        }
        return "";
    }
    bool link(const std::string& first, const std::string& second) const {
        std::error_code error;
        fs::create_hard_link(folder / first, folder / second, error);
        return !error;
    }
};

const std::string object_file = std::string("TLN\x00\x0B\x83\x00\x02\x01\x02\x00\x05LINE\x00", 17);

TEST_F(SplitTargets, AnEarlierPlainFileIsReplacedByANewOne) {
    write_host_file("A.TPK", image());
    write_host_file("PROG.TB3", bytes_of(std::string(500, 'x')));
    write_host_file("PROG.TPL", bytes_of("old source"));
    write_host_file("DATA.TDB", bytes_of("old rows"));
    ASSERT_EQ(split(), "");
    EXPECT_EQ(content("PROG.TB3"), object_file);
    EXPECT_EQ(content("PROG.TPL"), "LINE\r\n");
    EXPECT_EQ(content("DATA.TDB"), "row\r\n");
}

struct RefusalCase {
    const char* what;
    const char* target;                       // the split file's name taken by the entry
    std::function<bool(SplitTargets&)> make;  // false: the host cannot make it
    const char* line;                         // the console's line that names it
    const char* message;                      // the last line
};

TEST_F(SplitTargets, AnEntryThatIsNoFileOfItsOwnIsRefusedByNameAndLeftAsItWas) {
    const RefusalCase cases[] = {
        {"object file, a second name of the image", "PROG.TB3",
         [](SplitTargets& t) { return t.link("A.TPK", "PROG.TB3"); },
         "Cannot create PROG.TB3: the name is a link or a device, not a file of its own",
         "Unable to create .TB file"},
        {"source file, a second name of another file", "PROG.TPL",
         [](SplitTargets& t) {
             t.write_host_file("OTHER.TXT", bytes_of("other"));
             return t.link("OTHER.TXT", "PROG.TPL");
         },
         "Cannot create PROG.TPL: the name is a link or a device, not a file of its own",
         "Unable to create .TPL file"},
        {"data file, a second name of the image", "DATA.TDB",
         [](SplitTargets& t) { return t.link("A.TPK", "DATA.TDB"); },
         "Cannot create DATA.TDB: the name is a link or a device, not a file of its own",
         "Unable to create .TDB file"},
        {"object file, a folder", "PROG.TB3",
         [](SplitTargets& t) { return fs::create_directory(t.folder / "PROG.TB3"); },
         "Cannot create PROG.TB3: the folder PROG.TB3 is in the way", "Unable to create .TB file"},
        {"data file, read-only", "DATA.TDB",
         [](SplitTargets& t) {
             t.write_host_file("DATA.TDB", bytes_of("kept"));
             return dos::set_file_attributes("C:\\DATA.TDB", 0x01);
         },
         "Cannot create DATA.TDB: the file of that name is read-only",
         "Unable to create .TDB file"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        const Bytes file = image();
        write_host_file("A.TPK", file);
        if (!c.make(*this)) GTEST_SKIP() << "this host cannot make: " << c.what;
        const auto read_entry = [&] {
            return fs::is_directory(folder / c.target)
                       ? std::optional<Bytes>()
                       : test_common::read_host_file(folder / c.target);
        };
        const auto before = read_entry();
        EXPECT_EQ(split(), c.message);
        EXPECT_NE(console().find(std::string(c.line) + "\r\n"), std::string::npos) << console();
        EXPECT_EQ(console().find("Creating file " + std::string(12 - 8, ' ') + c.target),
                  std::string::npos)
            << "nothing is announced for it";
        EXPECT_EQ(test_common::read_host_file(folder / "A.TPK"), file) << "the image is whole";
        EXPECT_EQ(read_entry(), before);
        EXPECT_TRUE(fs::exists(folder / c.target));
        if (fs::exists(folder / "OTHER.TXT")) {
            EXPECT_EQ(content("OTHER.TXT"), "other");
        }
        dos::set_file_attributes("C:\\DATA.TDB", 0x00);
    }
}

// ---- The program ends while a split file is written -------------------------------------------

// The test's stand-in for a signal: it ends the program (the exit list runs) in the middle of
// the first write to the data file, and the split with it.
struct ProgramEnded {};
int data_file = -1;
bool ending = false;
void end_in_the_data_file(const dos::host::Call& call) {
    const std::string what = call.what;
    if (what == "open" && fs::path(call.path).filename() == "DATA.TDB") data_file = call.fd;
    if (ending || what != "write" || call.fd != data_file) return;
    ending = true;
    run_exit_handlers();
    throw ProgramEnded{};
}

TEST_F(SplitTargets, ProgramThatEndsWhileAFileIsWrittenLeavesNoTornFile) {
    write_host_file("A.TPK", image());
    data_file = -1;
    ending = false;
    dos::host::observe_calls(end_in_the_data_file);
    std::strcpy(image_file_name, "A.TPK");
    EXPECT_THROW(pack_split(), ProgramEnded);
    dos::host::observe_calls(nullptr);
    ASSERT_TRUE(ending) << "the data file was written";
    EXPECT_EQ(content("PROG.TB3"), object_file) << "whole files stay";
    EXPECT_EQ(content("PROG.TPL"), "LINE\r\n");
    EXPECT_FALSE(content("DATA.TDB").has_value()) << files().size();
}

}  // namespace

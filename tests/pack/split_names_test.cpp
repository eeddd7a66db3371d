// Names from a pack that the library's file names refuse: the splitter still writes every
// file, under a name it can create. Found by the splitter's fuzz target, where a block named
// with code page graphic bytes stopped the split with "Unable to create .TB file".
//
// Every file of a split gets a name of its own, visible and shown on the console: an empty
// name becomes NONAME, and names that come out as one DOS name get "~" and a number.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dumptool/control/abort.h"
#include "dumptool/pack/image.h"
#include "dumptool/pack/split.h"
#include "pack_fixture.h"
#include "tests/common/fatal_stop.h"
#include "tests/common/pack_image.h"

namespace {

TEST_F(PackFolder, GraphicBytesInPackNamesBecomeUnderscores) {
    PackImageBuilder pack;
    for (const std::string& n : {std::string("PR\xB2\xB8\xDF\xDF", 6), std::string("\xC4\xFE", 2)})
        pack.header(0x82, n).long_record({0x55});
    pack.header(0x81, "D\xB3T", 0x90).record(0x90, bytes_of("row")).end();
    write_host_file("A.TPK", pack.file());
    std::strcpy(image_file_name, "A.TPK");
    split_sources = split_deleted_records = split_deleted_blocks = 0;
    try {
        pack_split();
    } catch (const FatalStop& stop) {
        FAIL() << stop.message;
    }
    // The host name is UTF-8: code page 850 0xB8 is the copyright sign.
    EXPECT_EQ(content("PR_\xC2\xA9__.TB2"), std::string("TLN\x00\x01\x82\x55", 7));
    EXPECT_EQ(content("__.TB2"), std::string("TLN\x00\x01\x82\x55", 7));
    EXPECT_EQ(content("D_T.TDB"), "row\r\n");
}

// The names of the "Creating file" lines, in order.
std::vector<std::string> shown_names(const std::string& console) {
    std::vector<std::string> names;
    for (std::size_t at = 0; (at = console.find("Creating file ", at)) != std::string::npos;) {
        at += 14;
        std::string name = console.substr(at, console.find("\r\n", at) - at);
        name.erase(0, name.find_first_not_of(' '));
        names.push_back(name);
    }
    return names;
}

std::string object(std::uint8_t kind, const Bytes& body) {
    return "TLN" + std::string{char(body.size() >> 8), char(body.size() & 0xFF), char(kind)} +
           std::string(body.begin(), body.end());
}

struct NameCase {
    const char* what;
    std::function<void(PackImageBuilder&)> records;
    // The files in the order the console shows them: the name shown, the content.
    std::vector<std::pair<std::string, std::string>> files;
};

TEST_F(PackFolder, EveryFileOfASplitHasAVisibleNameOfItsOwnAsTheConsoleShowsIt) {
    const Bytes with_source = procedure_body({9}, bytes_of(std::string("S\0", 2)));
    const NameCase cases[] = {
        {"an empty block name",
         [](PackImageBuilder& p) { p.block(0x86, "", {1}); },
         {{"NONAME.TB6", object(0x86, {1})}}},
        {"an empty procedure name, its source file too",
         [&](PackImageBuilder& p) { p.block(0x83, "", with_source); },
         {{"NONAME.TB3", object(0x83, with_source)}, {"NONAME.TPL", "S\r\n"}}},
        {"an empty data file name",
         [](PackImageBuilder& p) { p.data_header(0x81, "", 0x90).record(0x90, bytes_of("r")); },
         {{"NONAME.TDB", "r\r\n"}}},
        {"a device name in two cases",
         [](PackImageBuilder& p) { p.block(0x82, "CON", {1}).block(0x82, "con", {2}); },
         {{"CON_.TB2", object(0x82, {1})}, {"con_~1.TB2", object(0x82, {2})}}},
        {"two data files of one name",
         [](PackImageBuilder& p) {
             p.data_header(0x81, "SAME", 0x90).data_header(0x81, "SAME", 0x91);
             p.record(0x91, bytes_of("second")).record(0x90, bytes_of("first"));
         },
         {{"SAME.TDB", "first\r\n"}, {"SAME~1.TDB", "second\r\n"}}},
        {"a pack name that a number would give",
         [](PackImageBuilder& p) {
             p.block(0x82, "SAME", {1}).block(0x82, "SAME~1", {2}).block(0x82, "SAME", {3});
         },
         {{"SAME.TB2", object(0x82, {1})},
          {"SAME~1.TB2", object(0x82, {2})},
          {"SAME~2.TB2", object(0x82, {3})}}},
        {"eight characters make room for the number",
         [](PackImageBuilder& p) { p.block(0x82, "ABCDEFGH", {1}).block(0x82, "abcdefgh", {2}); },
         {{"ABCDEFGH.TB2", object(0x82, {1})}, {"abcdef~1.TB2", object(0x82, {2})}}},
        {"a letter that folds to its plain capital",
         [](PackImageBuilder& p) { p.block(0x82, "B\x84R", {1}).block(0x82, "BAR", {2}); },
         {{"B\x84R.TB2", object(0x82, {1})}, {"BAR~1.TB2", object(0x82, {2})}}},
        {"a source file takes its object file's name",
         [&](PackImageBuilder& p) {
             p.block(0x83, "P", procedure_body({1}, {})).block(0x83, "P", with_source);
         },
         {{"P.TB3", object(0x83, procedure_body({1}, {}))},
          {"P~1.TB3", object(0x83, with_source)},
          {"P~1.TPL", "S\r\n"}}},
        {"other extensions do not clash",
         [](PackImageBuilder& p) {
             p.block(0x82, "X", {1}).block(0x83, "X", procedure_body({}, {}));
             p.data_header(0x81, "X", 0x90).record(0x90, bytes_of("x"));
         },
         {{"X.TB2", object(0x82, {1})},
          {"X.TB3", object(0x83, procedure_body({}, {}))},
          {"X.TDB", "x\r\n"}}},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        PackImageBuilder pack;
        c.records(pack);
        pack.end();
        write_host_file("A.TPK", pack.file());
        std::strcpy(image_file_name, "A.TPK");
        split_sources = 1;
        split_deleted_records = split_deleted_blocks = 0;
        try {
            pack_split();
        } catch (const FatalStop& stop) {
            ADD_FAILURE() << stop.message;
            continue;
        }
        std::vector<std::string> names;
        for (const auto& [name, text] : c.files) {
            names.push_back(name);
            // The host name is the DOS name (upper case) in UTF-8.
            std::string host = name == "B\x84R.TB2" ? "BAR.TB2" : name;
            EXPECT_EQ(content(host), text) << name;
        }
        EXPECT_EQ(shown_names(console()), names);
        EXPECT_EQ(files().size(), c.files.size() + 1) << "A.TPK and one file for each";
    }
}

// Past the table's size a name that the folder holds counts as taken: names still never
// meet, and a file of an earlier split stays rather than risk one of this split.
TEST_F(PackFolder, BeyondTheNameTableTheFolderSaysWhatIsTaken) {
    write_host_file("PROG.TB2", bytes_of("earlier split"));
    PackImageBuilder pack;
    pack.block(0x82, "PROG", {1}).block(0x82, "SAME", {2}).block(0x82, "SAME", {3}).end();
    write_host_file("A.TPK", pack.file());
    std::strcpy(image_file_name, "A.TPK");
    split_sources = split_deleted_records = split_deleted_blocks = 0;
    split_name_limit_for_tests(0);
    try {
        pack_split();
    } catch (const FatalStop& stop) {
        ADD_FAILURE() << stop.message;
    }
    split_name_limit_for_tests(-1);
    EXPECT_EQ(shown_names(console()),
              (std::vector<std::string>{"PROG~1.TB2", "SAME.TB2", "SAME~1.TB2"}));
    EXPECT_EQ(content("PROG.TB2"), "earlier split");
    EXPECT_EQ(content("PROG~1.TB2"), object(0x82, {1}));
    EXPECT_EQ(content("SAME.TB2"), object(0x82, {2}));
    EXPECT_EQ(content("SAME~1.TB2"), object(0x82, {3}));
}

TEST(PackImageNames, BytesTheCodePageDoesNotPrintAreReplaced) {
    // Letters and signs of the code page stay; its graphic bytes go.
    char name[10] = "\x80\x9A\xB0\xC9\xDB";
    EXPECT_EQ(pack_image::make_name_safe(name, 5), 5);
    EXPECT_EQ(std::string(name), "\x80\x9A___");
}

}  // namespace

// The driver's own routines: the image name, the keep-alive wait and the Y/N questions.
#include "dumptool/driver/run_dump.h"

#include "tests/common/message_handheld.h"
#include "dumptool/control/keys.h"
#include "dumptool/pack/image.h"
#include "platform/pc/cpu.h"
#include "support/names.h"
#include "support/startup.h"

#include <cstring>
#include "tests/common/tool_texts.h"

namespace {

using handheld_test::Bytes;
using handheld_test::HandheldLink;

struct NameCase {
    const char* word;
    const char* name;
};

TEST(ImageName, WordIsUpperCasedAndGetsTpk) {
    const NameCase cases[] = {{"name", "NAME.TPK"},
                              {"name.tpk", "NAME.TPK.TPK"},
                              {"MyPack1", "MYPACK1.TPK"},
                              {"abcdefghijklmno", "ABCDEFGHIJKLMNO.TPK"}};
    for (const NameCase& c : cases) {
        std::memset(image_file_name, 'x', image_file_name_size);
        build_image_name(c.word);
        EXPECT_STREQ(image_file_name, c.name);
    }
}

TEST(ImageName, AccentedLettersTakeTheLibrarysCapitalsAsFileNamesDo) {
    const NameCase cases[] = {
        {"b\x84r", "BAR.TPK"},           // a-umlaut: the plain capital
        {"\x87\x82\x86", "CE\x8f.TPK"},  // c-cedilla, e-acute; a-ring has its own capital
        {"\xe1\x98", "\xe1Y.TPK"},       // sharp s stays, y-diaeresis gives Y
        {"A_1-$", "A_1-$.TPK"},          // nothing else changes
    };
    for (const NameCase& c : cases) {
        build_image_name(c.word);
        EXPECT_STREQ(image_file_name, c.name) << c.word;
        // The library's expansion of the name, which every open goes through, keeps it.
        char parsed[parsed_name_size];
        ASSERT_EQ(name_parse(image_file_name, nullptr, parsed, nullptr), 0) << c.word;
        EXPECT_STREQ(parsed + node_prefix_length + 3, c.name) << c.word;  // after "C:\\"
    }
}

// A whole run of run_dump whose image name DOS cannot create: the message comes at once,
// before the break handlers and before the port; nothing is created.
struct RefusedNameCase {
    const char* what;
    std::vector<std::string> words;
    std::vector<std::string> folders;  // folders there beforehand
    const char* message;
};

struct RefusedName : ::testing::Test {
    std::filesystem::path folder;
    pc::FarPtr ctrl_c_before = 0;
    pc::FarPtr com1_before = 0;

    // Runs the tool with `c.words` on a fresh C: holding `c.folders`; the exit code.
    int run(const RefusedNameCase& c) {
        TearDown();
        folder = test_common::make_temp_folder("/tmp/rdXXXXXX");
        if (folder.empty()) return -2;
        for (const std::string& f : c.folders) std::filesystem::create_directory(folder / f);
        dos::MachineConfig config = test_common::machine_config(folder.string());
        config.arguments = c.words;
        dos::machine_start(config);
        library_start();
        io_reset_for_tests();
        ctrl_c_before = pc::get_vector(0x23);
        com1_before = pc::get_vector(0x0C);
        return test_common::exit_code_of([] { run_dump(); });
    }
    void TearDown() override {
        if (!folder.empty()) std::filesystem::remove_all(folder);
        folder.clear();
    }
};

TEST_F(RefusedName, EndsBeforeThePortWithTheNamesReason) {
    const std::string& banner = test_common::pakdump_banner;
    const RefusedNameCase cases[] = {
        {"NineCharacters",
         {"abcdefghi"},
         {},
         "Cannot create ABCDEFGHI.TPK: the name has more than 8 characters before .TPK"},
        {"FifteenCharacters",
         {"abcdefghijklmno", "9600", "2"},
         {},
         "Cannot create ABCDEFGHIJKLMNO.TPK: the name has more than 8 characters before .TPK"},
        {"Nul", {"NUL"}, {}, "Cannot create NUL.TPK: NUL is a device, not a file name"},
        {"LowerCaseCon", {"con"}, {}, "Cannot create CON.TPK: CON is a device, not a file name"},
        {"MixedCaseAux", {"Aux"}, {}, "Cannot create AUX.TPK: AUX is a device, not a file name"},
        {"WindowsPort", {"COM5"}, {}, "Cannot create COM5.TPK: COM5 is a device, not a file name"},
        {"WindowsPrinter",
         {"lpt9", "9600"},
         {},
         "Cannot create LPT9.TPK: LPT9 is a device, not a file name"},
        {"DeviceBeforeABadPort",
         {"prn", "9600", "0"},
         {},
         "Cannot create PRN.TPK: PRN is a device, not a file name"},
        {"Folder",
         {"mypack"},
         {"MYPACK.TPK"},
         "Cannot create MYPACK.TPK: the folder MYPACK.TPK is in the way"},
    };
    for (const RefusedNameCase& c : cases) {
        EXPECT_EQ(run(c), 131) << c.what;
        EXPECT_EQ(dos::console_output(), banner + test_common::fatal_console(c.message)) << c.what;
        EXPECT_EQ(pc::get_vector(0x23), ctrl_c_before) << c.what << ": no break handler installed";
        EXPECT_EQ(pc::get_vector(0x0C), com1_before) << c.what << ": the port was not opened";
        EXPECT_EQ(test_common::folder_names(folder), c.folders) << c.what << ": nothing is created";
    }
}

struct Driver : HandheldLink {
    void push_keys(const std::string& keys) {
        for (char k : keys) dos::scripted_keys().push_back(std::uint8_t(k));
    }
};

TEST_F(Driver, KeepAliveEchoesUntilAKeyAndDropsTheLastMessage) {
    handheld.reply({0xAA, 1});
    handheld.on_message = [this](const Bytes& m) {
        // The third echo: the user presses a key; one more keep-alive still comes.
        if (handheld.received.size() == 3) push_keys("k");
        handheld.reply({0xAA, std::uint8_t(m[1] + 1)});
    };
    EXPECT_EQ(keepalive_until_key(), 'k');
    handheld.read_line();
    EXPECT_EQ(handheld.received, (std::vector<Bytes>{{0xAA, 1}, {0xAA, 2}, {0xAA, 3}}));
    EXPECT_TRUE(handheld.outbox.empty()) << "the fourth keep-alive was received";
}

struct AnswerCase {
    const char* what;
    std::string keys;
    bool yes;
};

TEST_F(Driver, QuestionTakesYOrNInEitherCaseAndIgnoresOtherKeys) {
    const AnswerCase cases[] = {
        {"Y", "Y", true},
        {"lower n", "n", false},
        {"lower y after others",
         "q1 \r"
         "y",
         true},
        {"function key first", std::string("\0\x3B", 2) + "N", false},
        {"cursor key first", std::string("\0\x48", 2) + "y", true},
    };
    for (const AnswerCase& c : cases) {
        dos::console_output().clear();
        push_keys(c.keys);
        EXPECT_EQ(ask_yes_no("\nDo you want to break the pack image into parts (Y/N) ?"), c.yes)
            << c.what;
        EXPECT_EQ(console(), "\nDo you want to break the pack image into parts (Y/N) ?\r\n")
            << "the answer is not echoed: " << c.what;
        EXPECT_TRUE(dos::scripted_keys().empty()) << c.what;
    }
}

TEST_F(Driver, EscAtAQuestionAborts) {
    push_keys("x\x1b");
    EXPECT_EQ(exit_code_of([] { ask_yes_no("\nQ (Y/N) ?"); }), 131);
    EXPECT_EQ(console(), "\nQ (Y/N) ?\r\nESC pressed\r\n\nFatal error - Aborting\r\n");
}

}  // namespace

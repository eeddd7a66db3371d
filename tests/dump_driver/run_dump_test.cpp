// The driver's own routines: the image name, the keep-alive wait and the Y/N questions.
#include "dumptool/driver/run_dump.h"

#include "tests/common/message_handheld.h"
#include "dumptool/driver/keys.h"
#include "dumptool/pack/image.h"

#include <cstring>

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
        {"lower y after others", "q1 \r" "y", true},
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

// The simulator's stand-in code file against a boot service on the in-process line: it goes
// out only after a boot reply that says the peer is the simulator; otherwise not one byte of
// the download reaches the line. The maker's file goes whatever the reply was.
#include "dumptool/link/boot.h"

#include <cstring>

#include "peers/codefile/codeimage.h"
#include "tests/common/code_file.h"
#include "tests/common/message_handheld.h"

namespace {

using handheld_test::Bytes;
using handheld_test::HandheldLink;

const std::string fatal_tail = "\r\n\nFatal error - Aborting\r\n";

Bytes simulator_reply() {
    Bytes reply{0x00, 0x01};
    reply.insert(reply.end(), boot_simulator_mark,
                 boot_simulator_mark + std::strlen(boot_simulator_mark));
    return reply;
}

TEST(BootReply, OnlyTheSimulatorsMarkAfterTheTwoBytesNamesTheSimulator) {
    const Bytes mark(boot_simulator_mark, boot_simulator_mark + std::strlen(boot_simulator_mark));
    Bytes at_start = mark;
    at_start.insert(at_start.end(), {0x00, 0x01});
    Bytes cut = simulator_reply();
    cut.pop_back();
    Bytes longer = simulator_reply();
    longer.push_back('!');
    Bytes changed = simulator_reply();
    changed[5] ^= 0x20;
    const struct {
        const char* what;
        Bytes reply;
        bool simulator;
    } cases[] = {
        {"the simulator's reply", simulator_reply(), true},
        {"with more after the mark", longer, true},
        {"a handheld's two bytes", {0x00, 0x01}, false},
        {"nothing", {}, false},
        {"the mark without the two bytes", at_start, false},
        {"the mark cut short", cut, false},
        {"one letter in another case", changed, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(boot_reply_names_simulator(c.reply.data(), std::uint16_t(c.reply.size())),
                  c.simulator)
            << c.what;
}

struct StandIn : HandheldLink {
    void SetUp() override {
        HandheldLink::SetUp();
        code_slot = -1;
        code_image = nullptr;
        code_length = 0;
        // The boot service: the load address, then "stored" for every chunk.
        handheld.on_message = [this](const Bytes&) {
            handheld.reply(handheld.received.size() == 1 ? Bytes{0x20, 0x00} : Bytes{0x00});
        };
    }
    static Bytes stand_in() { return codefile::code_file(codefile::build_code_image()); }
};

TEST_F(StandIn, GoesOnlyToAPeerThatSaidItIsTheSimulator) {
    const codefile::CodeImage generated = codefile::build_code_image();
    Bytes makers(600);
    for (std::size_t i = 0; i < makers.size(); ++i) makers[i] = std::uint8_t(i * 29 + 3);
    const struct {
        const char* what;
        Bytes file;
        bool peer_is_simulator;
        bool sent;
    } cases[] = {
        {"stand-in to the simulator", stand_in(), true, true},
        {"stand-in to a handheld", stand_in(), false, false},
        {"maker's file to a handheld", test_common::code_file(makers, {}), false, true},
        {"maker's file to the simulator", test_common::code_file(makers, {}), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (&c != &cases[0]) {  // a fresh machine, line and handheld for each case
            TearDown();
            handheld = handheld_test::Handheld{};
            SetUp();
        }
        put_file("PAKDUMP.BIN", c.file);
        code_peer_is_simulator = c.peer_is_simulator;
        const int code = exit_code_of([] { code_download("PAKDUMP.BIN"); });
        handheld.read_line();
        if (c.sent) {
            EXPECT_EQ(code, -1) << console();
            EXPECT_EQ(console(), "");
            ASSERT_FALSE(handheld.received.empty());
            const std::size_t n =
                c.file.size() == stand_in().size() ? generated.image.size() : makers.size();
            EXPECT_EQ(handheld.received[0], (Bytes{std::uint8_t(n >> 8), std::uint8_t(n & 0xFF)}));
            EXPECT_EQ(handheld.received.size(), 1 + (n + 199) / 200);
        } else {
            EXPECT_EQ(code, 131);
            EXPECT_EQ(console(),
                      "This PAKDUMP.BIN (in the current folder) is the simulator's stand-in, not "
                      "the handheld's "
                      "dump code:\r\n"
                      "it goes only to tabulon-sim, and the device on the line is not it.\r\n"
                      "Copy the maker's PAKDUMP.BIN (from its developer pack) into "
                      "~/.local/share/packvault/\r\n"
                      "and take the stand-in out of the folders searched before it.\r\n"
                      "Stand-in PAKDUMP.BIN not sent" +
                          fatal_tail);
            EXPECT_TRUE(handheld.received.empty())
                << "no byte of the download, not even its length";
            EXPECT_EQ(code_slot, -1) << "the file is closed";
        }
    }
    code_peer_is_simulator = false;
}

TEST_F(StandIn, RefusalNamesTheUsersFolderFromTheEnvironment) {
    config.environment = {"DRIVE_U=/home/zo\xC3\xAB/.local/share/packvault/"};
    handheld = handheld_test::Handheld{};
    test_common::start_library_with_files(config);
    ASSERT_NO_FATAL_FAILURE(test_common::attach_handheld(handheld));
    handheld.on_message = [this](const Bytes&) { handheld.reply(Bytes{0x20, 0x00}); };
    ASSERT_EQ(link_connect(), 0);
    dos::console_output().clear();
    put_file("PAKDUMP.BIN", stand_in());
    code_peer_is_simulator = false;
    EXPECT_EQ(exit_code_of([] { code_download("PAKDUMP.BIN"); }), 131);
    EXPECT_NE(console().find("into /home/zo\x89/.local/share/packvault/\r\n"), std::string::npos)
        << console();
    handheld.read_line();
    EXPECT_TRUE(handheld.received.empty());
}

}  // namespace

// The tool's key routines over scripted DOS keys.
#include "dumptool/control/keys.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/dos/dos.h"
#include "tests/common/dos_machine.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Keys : ::testing::Test {
    int halts = 0;
    void SetUp() override {
        dos::machine_start(test_common::machine_config());
        // Counts every wait for a key; none of the cases below has a key to wait for.
        pc::set_idle_routine([this] { ++halts; });
    }
    void TearDown() override { pc::set_idle_routine(nullptr); }
    void keys(const Bytes& bytes) {
        dos::scripted_keys().insert(dos::scripted_keys().end(), bytes.begin(), bytes.end());
    }
    std::size_t waiting() const { return dos::scripted_keys().size(); }
};

struct KeyCase {
    Bytes dos_bytes;
    int code;
};

TEST_F(Keys, ReadKeyTranslatesByTheKeyTable) {
    const KeyCase cases[] = {
        {{'a'}, 'a'},
        {{27}, 27},
        {{13}, 13},
        {{8}, 0x7F},        // backspace
        {{0, 0x3B}, 0xB0},  // F1
        {{0, 0x44}, 0xB9},  // F10
        {{0, 0x54}, 0xBA},  // Shift-F1
        {{0, 0x5D}, 0xC3},  // Shift-F10
        {{0, 0x49}, 0xC4},
        {{0, 0x51}, 0xC5},
        {{0, 0x47}, 0xC6},  // PgUp PgDn Home
        {{0, 0x4F}, 0xC7},
        {{0, 0x53}, 0xC8},
        {{0, 0x4B}, 0xC9},  // End Del Left
        {{0, 0x4D}, 0xCA},
        {{0, 0x48}, 0xCB},
        {{0, 0x50}, 0xCC},                        // Right Up Down
        {{0, 0x2D, 'q'}, 'q'},                    // Alt-X is skipped, the next key is read
        {{0, 0x45, 0, 0x52, 0, 0x85, 'z'}, 'z'},  // Num Lock, Ins, F11 skipped
    };
    for (const KeyCase& c : cases) {
        keys(c.dos_bytes);
        EXPECT_EQ(read_key(), c.code) << "first DOS byte " << int(c.dos_bytes[0]);
        EXPECT_EQ(waiting(), 0u);
    }
    EXPECT_EQ(halts, 0);
}

TEST_F(Keys, ReadKeyWaitsForAKey) {
    pc::set_idle_routine([this] {
        if (++halts == 2) dos::scripted_keys().push_back('w');
    });
    EXPECT_EQ(read_key(), 'w');
    EXPECT_EQ(halts, 2);
}

TEST_F(Keys, PollKeyReturnsZeroWhenNoKeyWaits) {
    EXPECT_EQ(poll_key(), 0);
    EXPECT_EQ(halts, 0);
}

TEST_F(Keys, PollKeyReadsTheWaitingKey) {
    keys({0, 0x3B, 'y'});
    EXPECT_EQ(poll_key(), 0xB0);
    EXPECT_EQ(poll_key(), 'y');
    EXPECT_EQ(poll_key(), 0);
}

TEST_F(Keys, PollKeyDoesNotWaitBehindASkippedKey) {
    keys({0, 0x2D});  // Alt-X alone
    EXPECT_EQ(poll_key(), 0);
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(halts, 0);
}

TEST_F(Keys, FlushKeysReturnsAtOnceWithNoKeyWaiting) {
    flush_keys();
    EXPECT_EQ(halts, 0);
}

TEST_F(Keys, FlushKeysDiscardsTheWaitingKeysWithoutWaitingForAnother) {
    keys({'a', 0, 0x3B, 8});
    flush_keys();
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(halts, 0);
    keys({0, 0x2D});  // a key that reading would skip
    flush_keys();
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(halts, 0);
}

}  // namespace

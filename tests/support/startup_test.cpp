// The library's start-up: the data group and its minimum sizes, the DOS version check, the
// layout of guard word, heap and stack, and the copy of the environment.
#include "startup_fixture.h"

#include <cstring>
#include <vector>

namespace {

using Startup = StartedLibrary;

// Starts the library on differently configured machines and checks its memory layout, its copy of
// the environment and the ways a program ends. start reads config, so a test fills that in first;
// exit_code_of then gives -1 if start returned. The data group holds the static data, the heap
// with its guard word, and the stack, from bottom to top. Exit handlers record into the shared
// calls list, which each test that reads it clears first.
constexpr std::uint32_t smallest_group = static_data_size + stack_size + minimum_heap_size;
// The cases below divide by 16; a remainder would be dropped, and the case that should just fit
// would come out too small.
static_assert(smallest_group % 16 == 0, "the smallest data group is a whole number of paragraphs");

struct MemoryCase {
    std::uint32_t paragraphs;
    bool runs;
};

TEST_F(Startup, DataGroupNeedsStaticDataStackAndTheMinimumHeap) {
    const MemoryCase cases[] = {
        {smallest_group / 16, true},
        {smallest_group / 16 - 1, false},               // the heap would be 16 bytes short
        {(static_data_size + stack_size) / 16, false},  // no room above the static data
        {0, false},
        {4095, true},
    };
    for (const MemoryCase& c : cases) {
        config.memory_paragraphs = c.paragraphs;
        int code = exit_code_of([&] { start(); });
        if (c.runs) {
            EXPECT_EQ(code, -1) << c.paragraphs;
            EXPECT_EQ(console(), "") << c.paragraphs;
            EXPECT_EQ(data_group_size, c.paragraphs * 16);
        } else {
            EXPECT_EQ(code, 1) << c.paragraphs;
            EXPECT_EQ(console(), "\r\nINSUFFICIENT MEMORY\r\n") << c.paragraphs;
        }
    }
}

TEST_F(Startup, DosOlderThan320IsRefusedLikeLackOfMemory) {
    // The minor version counts in hundredths, so 3.20 is major 3 and minor 20. The major version
    // goes first: 2.99 is refused and 4.0 runs.
    struct {
        std::uint8_t major, minor;
        bool runs;
    } cases[] = {
        {3, 10, false}, {3, 19, false}, {2, 99, false}, {3, 20, true}, {4, 0, true}, {5, 0, true},
    };
    for (const auto& c : cases) {
        config.version_major = c.major;
        config.version_minor = c.minor;
        int code = exit_code_of([&] { start(); });
        EXPECT_EQ(code, c.runs ? -1 : 1) << int(c.major) << "." << int(c.minor);
        EXPECT_EQ(console(), c.runs ? "" : "\r\nINSUFFICIENT MEMORY\r\n");
        if (c.runs) {
            // The major version is in the low byte and the minor in the high byte: 3.20 is stored
            // as 0x1403.
            EXPECT_EQ(dos_version, c.major | (c.minor << 8));
        }
    }
}

TEST_F(Startup, MoreThan4095ParagraphsStillGiveA65520ByteGroupAndTheRestGoesBack) {
    config.memory_paragraphs = 0x9000;
    start();
    // 4095 paragraphs of 16 bytes are 65520; one more would make 65536, which no longer fits in 16
    // bits.
    EXPECT_EQ(data_group_size, 65520u);
    // The program's memory block starts at the PSP, so what it keeps is the distance from there to
    // the data group plus the group's 4095 paragraphs.
    EXPECT_EQ(dos::memory_block_paragraphs(),
              dos::data_group_segment() + 4095 - dos::psp_segment());
}

TEST_F(Startup, LaysOutGuardWordHeapAndStack) {
    config.memory_paragraphs = 2048;  // 32 KB
    start();
    EXPECT_EQ(psp_segment, dos::psp_segment());
    EXPECT_EQ(data_group_base[0], 0x55);
    EXPECT_EQ(data_group_base[1], 0x55);
    std::uint32_t stack_base = 32768 - stack_size;
    for (std::uint32_t i = stack_base; i < 32768; ++i) ASSERT_EQ(data_group_base[i], 0x55) << i;
    EXPECT_EQ(heap_start, static_data_size);
    // The two bytes between heap and stack hold the guard word, so the heap ends 2 below the stack
    // and both 0xA5 bytes start at heap_end.
    EXPECT_EQ(heap_end, stack_base - 2);
    EXPECT_EQ(data_group_base[heap_end], 0xA5);
    EXPECT_EQ(data_group_base[heap_end + 1], 0xA5);
    // One free block filling the heap.
    std::vector<std::pair<int, int>> blocks;
    // The lambda captures nothing; the vector it fills comes in through the context pointer.
    heap_walk(
        [](void* ctx, int used, std::uint16_t size) {
            static_cast<std::vector<std::pair<int, int>>*>(ctx)->emplace_back(used, size);
        },
        &blocks);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0], std::make_pair(0, int(heap_end - heap_start)));
}

TEST_F(Startup, EnvironmentIsCopiedWithItsEndingEmptyString) {
    config.environment = {"PATH=Z:\\BIN", "TEMP=C:\\TMP"};
    start();
    const char expected[] = "PATH=Z:\\BIN\0TEMP=C:\\TMP\0";
    // sizeof counts the literal's own zero too, so the comparison covers the empty string that
    // ends the list.
    EXPECT_EQ(std::memcmp(environment_copy, expected, sizeof expected), 0);
}

TEST_F(Startup, EmptyEnvironmentIsCopiedAsTwoZeroBytes) {
    // Filled with another value first, so zeros found afterwards must have been written by start.
    std::memset(environment_copy, 'x', sizeof environment_copy);
    start();
    EXPECT_EQ(environment_copy[0], 0);
    EXPECT_EQ(environment_copy[1], 0);
}

TEST_F(Startup, EnvironmentLargerThanTheCopyIsCutAtAStringBoundary) {
    // 21 strings of 100 bytes (99 + NUL): 20 fit with the final empty string, the 21st not.
    for (int i = 0; i < 21; ++i) {
        std::string s = "V" + std::to_string(100 + i) + "=";
        s.resize(99, 'x');
        config.environment.push_back(s);
    }
    start();
    std::size_t used = 0, strings = 0;
    // Steps from string to string until an empty one; the check inside stops the walk if that
    // ending is missing.
    while (environment_copy[used]) {
        used += std::strlen(environment_copy + used) + 1;
        ++strings;
        ASSERT_LT(used, sizeof environment_copy);
    }
    EXPECT_EQ(strings, 20u);
    EXPECT_EQ(used, 2000u);
    // The 20th string starts at 19 * 100 = 1900, and counting from V100 it is V119.
    EXPECT_EQ(std::string(environment_copy + 1900, 5), "V119=");
}

TEST_F(Startup, EnvironmentExactlyFillingTheCopyIsKeptWhole) {
    std::string s = "A=";
    s.resize(2046, 'y');  // 2046 + NUL + final NUL = 2048
    config.environment = {s};
    start();
    EXPECT_EQ(std::strlen(environment_copy), 2046u);
    EXPECT_EQ(environment_copy[2047], 0);
}

// The exit handler list.
std::vector<int> calls;
void first() { calls.push_back(1); }
void second() { calls.push_back(2); }
void third() { calls.push_back(3); }
// Ends the program from inside the exit run, to show that the handlers still waiting run once and
// that the later exit code wins.
void exits_again() {
    calls.push_back(9);
    library_exit(7);
}

TEST_F(Startup, ExitHandlersRunOnceInTheOrderOfAdding) {
    start();
    calls.clear();
    // The list links these nodes themselves, so they are static and outlive the test body.
    static ExitNode a, b, c;
    exit_list_add(&a, first);
    exit_list_add(&b, second);
    exit_list_add(&c, third);
    exit_list_add(&b, second);  // already linked: stays where it is
    // Only the low byte of the code reaches DOS: 0x1235 ends as 0x35.
    EXPECT_EQ(exit_code_of([] { library_exit(0x1235); }), 0x35);
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 3}));
}

TEST_F(Startup, HandlerThatEndsTheProgramAgainDoesNotRunTwice) {
    start();
    calls.clear();
    static ExitNode a, b, c;
    exit_list_add(&a, first);
    exit_list_add(&b, exits_again);
    exit_list_add(&c, third);
    EXPECT_EQ(exit_code_of([] { library_exit(35); }), 7);
    // first records 1, then exits_again records 9 and calls library_exit(7). That inner call goes
    // on with third and ends the program, so the outer 35 is never used.
    EXPECT_EQ(calls, (std::vector<int>{1, 9, 3}));
}

TEST_F(Startup, MemoryFailureRunsTheEmptyList) {
    config.memory_paragraphs = 10;
    // 10 paragraphs are just 160 bytes, so start fails before this test has added a handler, and
    // the exit has to work with none.
    EXPECT_EQ(exit_code_of([&] { start(); }), 1);
}

TEST_F(Startup, ExitMessageIsWrittenWithoutItsDollar) {
    start();
    // The dollar sign marks the end of the text, as in DOS function 09h, and is not printed.
    EXPECT_EQ(exit_code_of([] { library_exit_message("bye\r\n$", 3); }), 3);
    EXPECT_EQ(console(), "bye\r\n");
}

struct UnrecoverableCase {
    std::uint16_t code;
    const char* shown;
};

TEST_F(Startup, UnrecoverableErrorShowsTheCodeInTwoHexadecimalParts) {
    // The first number is the upper 6 bits of the code and the second the lower 10, both without
    // leading zeros: 0x8410 gives 0x21 and 0x10.
    const UnrecoverableCase cases[] = {
        {0x8410, "21 10"}, {0x8020, "20 20"}, {0x8001, "20 1"},
        {0x8429, "21 29"}, {0x0000, "0 0"},   {0xFFFF, "3F 3FF"},
    };
    for (const UnrecoverableCase& c : cases) {
        start();
        EXPECT_EQ(exit_code_of([&] { unrecoverable_error(c.code); }), 1);
        EXPECT_EQ(console(), std::string("\r\nQLIB UNRECOVERABLE ERROR ") + c.shown);
        dos::console_output().clear();
    }
}

}  // namespace

namespace {

TEST_F(Startup, AbandonPrintsItsThreeLinesAndEnds4) {
    start();
    calls.clear();
    static ExitNode a;
    exit_list_add(&a, first);
    EXPECT_EQ(exit_code_of([] { library_abandon("NO SLOT FREE", nullptr); }), 4);
    // Without a detail nothing stands before the " ***" that closes the second line.
    EXPECT_EQ(console(), "\n*** NO SLOT FREE\r\n ***\n\r\n*** PAKDUMP - ABANDONED ***\n\r\n");
    // Abandoning the program still runs the exit handlers.
    EXPECT_EQ(calls, (std::vector<int>{1}));
}

TEST_F(Startup, AbandonWithDetailPutsItOnTheSecondLine) {
    start();
    EXPECT_EQ(exit_code_of([] { library_abandon("OUT OF CHANNELS", "FIL"); }), 4);
    EXPECT_EQ(console(), "\n*** OUT OF CHANNELS\r\nFIL ***\n\r\n*** PAKDUMP - ABANDONED ***\n\r\n");
}

}  // namespace

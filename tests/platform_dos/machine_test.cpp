#include "platform/dos/dos.h"
#include "tests/common/dos_machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Machine : ::testing::Test {
    dos::MachineConfig config = test_common::machine_config();
    void start() { dos::machine_start(config); }
    pc::CpuRegs call(std::uint16_t ax, pc::CpuRegs regs = {}) {
        regs.ax = ax;
        pc::cpu_interrupt(0x21, regs);
        return regs;
    }
    const std::uint8_t* psp() {
        return static_cast<const std::uint8_t*>(dos::segment_pointer(dos::psp_segment()));
    }
    std::uint16_t psp_word(std::size_t at) { return std::uint16_t(psp()[at] | (psp()[at + 1] << 8)); }
    std::string tail() {
        return std::string(reinterpret_cast<const char*>(psp() + 0x81), psp()[0x80]);
    }
};

TEST_F(Machine, UnknownFunctionReturnsInvalidFunctionWithCarry) {
    start();
    pc::CpuRegs r = call(0x7700);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, 1);
    EXPECT_EQ(dos::function_name(0x77), nullptr);
    EXPECT_STREQ(dos::function_name(0x30), "30h get version");
}

TEST_F(Machine, VersionComesFromTheConfiguration) {
    config.version_major = 3;
    config.version_minor = 20;
    start();
    pc::CpuRegs r = call(0x3000);
    EXPECT_FALSE(r.carry());
    EXPECT_EQ(r.al(), 3);
    EXPECT_EQ(r.ah(), 20);
}

TEST_F(Machine, CommandTailJoinsWordsWithSingleBlanksAndEndsWithCr) {
    config.arguments = {"NAME", "9600", "2"};
    start();
    EXPECT_EQ(tail(), "NAME 9600 2");
    EXPECT_EQ(psp()[0x81 + 11], '\r');
}

TEST_F(Machine, EmptyCommandTailHoldsOnlyCr) {
    start();
    EXPECT_EQ(psp()[0x80], 0);
    EXPECT_EQ(psp()[0x81], '\r');
}

TEST_F(Machine, LongCommandTailIsCutAt127BytesInsideThePsp) {
    config.arguments = {std::string(100, 'a'), std::string(100, 'b')};
    start();
    EXPECT_EQ(psp()[0x80], 127);
    EXPECT_EQ(tail(), std::string(100, 'a') + " " + std::string(26, 'b'));
    // 126 bytes still leave room for the CR in the PSP's last byte.
    config.arguments = {std::string(126, 'c')};
    start();
    EXPECT_EQ(psp()[0x80], 126);
    EXPECT_EQ(psp()[0xFF], '\r');
}

TEST_F(Machine, PspCarriesTopOfMemoryAndEnvironmentSegment) {
    config.memory_paragraphs = 0x0380;
    start();
    EXPECT_EQ(psp_word(2), dos::data_group_segment() + 0x0380);
    EXPECT_EQ(psp_word(0x2C), dos::environment_segment());
    pc::CpuRegs r = call(0x6200);
    EXPECT_EQ(r.bx, dos::psp_segment());
}

TEST_F(Machine, DefaultMemoryEndsAt640Kilobytes) {
    start();
    EXPECT_EQ(psp_word(2), 0xA000);
}

TEST_F(Machine, EnvironmentBlockHoldsTheStringsThenAnEmptyOne) {
    config.environment = {"PATH=Z:\\USR\\BIN", "A=1"};
    start();
    const char* env = static_cast<const char*>(dos::segment_pointer(dos::environment_segment()));
    const char expected[] = "PATH=Z:\\USR\\BIN\0A=1\0";
    EXPECT_EQ(std::memcmp(env, expected, sizeof expected), 0);  // the last NUL ends the block
}

TEST_F(Machine, EmptyEnvironmentIsTwoZeroBytes) {
    start();
    const char* env = static_cast<const char*>(dos::segment_pointer(dos::environment_segment()));
    EXPECT_EQ(env[0], 0);
    EXPECT_EQ(env[1], 0);
}

TEST_F(Machine, ResizeIsCheckedAgainstTheMemoryBlock) {
    config.memory_paragraphs = 0x1000;
    start();
    std::uint16_t largest = std::uint16_t(dos::data_group_segment() + 0x1000 - dos::psp_segment());
    EXPECT_EQ(dos::memory_block_paragraphs(), largest);

    pc::CpuRegs r;
    r.es = dos::psp_segment();
    r.bx = std::uint16_t(largest + 1);
    r = call(0x4A00, r);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, 8);
    EXPECT_EQ(r.bx, largest);

    r = {};
    r.es = dos::psp_segment();
    r.bx = 0x0900;
    r = call(0x4A00, r);
    EXPECT_FALSE(r.carry());
    EXPECT_EQ(dos::memory_block_paragraphs(), 0x0900);

    r = {};
    r.es = 0x1234;
    r.bx = 0x10;
    r = call(0x4A00, r);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, 9);
}

TEST_F(Machine, SetVectorThenGetVectorGivesTheTokenBack) {
    start();
    int ran = 0;
    pc::FarPtr token = pc::code_token([&](pc::CpuRegs&) { ++ran; });
    pc::CpuRegs r;
    r.ds = pc::far_segment(token);
    r.dx = pc::far_offset(token);
    call(0x2523, r);
    r = call(0x3523);
    EXPECT_EQ(pc::make_far(r.es, r.bx), token);
    pc::CpuRegs any;
    pc::cpu_interrupt(0x23, any);
    EXPECT_EQ(ran, 1);
}

TEST_F(Machine, WriteStringStopsAtDollar) {
    start();
    pc::CpuRegs r;
    char text[] = "\r\nHELLO\r\n$junk";
    r.ptr = text;
    r = call(0x0900, r);
    EXPECT_EQ(dos::console_output(), "\r\nHELLO\r\n");
    EXPECT_EQ(r.al(), '$');
}

TEST_F(Machine, WriteToConsoleHandlesReturnsTheCount) {
    start();
    for (std::uint16_t handle : {1, 2}) {
        pc::CpuRegs r;
        char text[] = "abc";
        r.bx = handle;
        r.cx = 3;
        r.ptr = text;
        r = call(0x4000, r);
        EXPECT_FALSE(r.carry());
        EXPECT_EQ(r.ax, 3);
    }
    EXPECT_EQ(dos::console_output(), "abcabc");
    pc::CpuRegs r;
    r.bx = 7;
    r.cx = 1;
    r.ptr = const_cast<char*>("x");
    r = call(0x4000, r);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, 6);
}

TEST_F(Machine, TerminateRunsHooksLastFirstThenEndsWithTheCode) {
    start();
    std::vector<int> order;
    dos::on_terminate([&] { order.push_back(1); });
    dos::on_terminate([&] { order.push_back(2); });
    try {
        call(0x4C00 | 240);
        FAIL() << "4Ch returned";
    } catch (const dos::ProgramExit& e) {
        EXPECT_EQ(e.code, 240);
    }
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

struct VersionCase {
    const char* text;
    bool ok;
    int major, minor;
};

TEST(MachineConfigText, DosVersionTexts) {
    const VersionCase cases[] = {
        {"3.10", true, 3, 10}, {"3.20", true, 3, 20}, {"3.2", true, 3, 20},
        {"5.0", true, 5, 0},   {"6", true, 6, 0},     {"", false, 0, 0},
        {"3.", false, 0, 0},   {"x.1", false, 0, 0},  {"3.100", false, 0, 0},
        {"256.0", false, 0, 0}, {"3.1a", false, 0, 0}, {"-3.1", false, 0, 0},
    };
    for (const VersionCase& c : cases) {
        std::uint8_t major = 99, minor = 99;
        EXPECT_EQ(dos::parse_dos_version(c.text, major, minor), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(major, c.major) << c.text;
            EXPECT_EQ(minor, c.minor) << c.text;
        }
    }
}

TEST(MachineConfigText, MemoryParagraphTexts) {
    std::uint32_t p = 0;
    EXPECT_TRUE(dos::parse_paragraphs("832", p));
    EXPECT_EQ(p, 832u);
    EXPECT_TRUE(dos::parse_paragraphs("0x9000", p));
    EXPECT_EQ(p, 0x9000u);
    EXPECT_TRUE(dos::parse_paragraphs("0", p));
    EXPECT_EQ(p, 0u);
    for (const char* bad : {"", "12k", "-1", "0x", "0x1FFFF", "99999999", "0xF000"})
        EXPECT_FALSE(dos::parse_paragraphs(bad, p)) << bad;
}

TEST(MachineConfigText, PathIsRewrittenIntoDosForm) {
    EXPECT_EQ(dos::dos_path_from_host("/usr/bin:/opt/Tools/bin"), "Z:\\USR\\BIN;Z:\\OPT\\TOOLS\\BIN");
    EXPECT_EQ(dos::dos_path_from_host("/"), "Z:\\");
    EXPECT_EQ(dos::dos_path_from_host("bin:/x"), "C:\\BIN;Z:\\X");
    EXPECT_EQ(dos::dos_path_from_host("/a::/b"), "Z:\\A;;Z:\\B");
}

TEST(MachineConfigHost, ArgumentsAndPathComeFromTheHost) {
    setenv("PATH", "/usr/local/bin:/bin", 1);
    setenv("PAKDUMP_DOS_VERSION", "3.10", 1);
    setenv("PAKDUMP_DOS_MEMORY", "1000", 1);
    char prog[] = "pakdump", a[] = "NAME", b[] = "9600";
    char* argv[] = {prog, a, b, nullptr};
    dos::MachineConfig c = dos::config_from_host(3, argv);
    EXPECT_EQ(c.arguments, (std::vector<std::string>{"NAME", "9600"}));
    EXPECT_EQ(c.version_major, 3);
    EXPECT_EQ(c.version_minor, 10);
    EXPECT_EQ(c.memory_paragraphs, 1000u);
    bool found = false;
    for (const std::string& s : c.environment)
        if (s.rfind("PATH=", 0) == 0) {
            EXPECT_EQ(s, "PATH=Z:\\USR\\LOCAL\\BIN;Z:\\BIN");
            found = true;
        }
    EXPECT_TRUE(found);
}

TEST(MachineConfigHost, BadValuesKeepTheDefaults) {
    setenv("PAKDUMP_DOS_VERSION", "three", 1);
    setenv("PAKDUMP_DOS_MEMORY", "lots", 1);
    char prog[] = "pakdump";
    char* argv[] = {prog, nullptr};
    testing::internal::CaptureStderr();
    dos::MachineConfig c = dos::config_from_host(1, argv);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.version_major, 5);
    EXPECT_EQ(c.version_minor, 0);
    EXPECT_EQ(c.memory_paragraphs, dos::MachineConfig{}.memory_paragraphs);
    EXPECT_NE(err.find("PAKDUMP_DOS_VERSION \"three\""), std::string::npos) << err;
    EXPECT_NE(err.find("PAKDUMP_DOS_MEMORY \"lots\""), std::string::npos) << err;
    unsetenv("PAKDUMP_DOS_VERSION");
    unsetenv("PAKDUMP_DOS_MEMORY");
}

}  // namespace

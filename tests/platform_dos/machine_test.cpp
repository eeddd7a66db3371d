// The DOS machine itself: unknown functions, the version, the command tail and PSP, the
// memory size and the environment block the program is started with.
#include "platform/dos/dos.h"
#include "platform/dos/files.h"
#include "tests/common/dos_machine.h"
#include "tests/common/dos_calls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using test_common::call;
using test_common::call_name;

struct Machine : ::testing::Test {
    dos::MachineConfig config = test_common::machine_config();
    void start() { dos::machine_start(config); }
    const std::uint8_t* psp() {
        return static_cast<const std::uint8_t*>(dos::segment_pointer(dos::psp_segment()));
    }
    std::uint16_t psp_word(std::size_t at) {
        return std::uint16_t(psp()[at] | (psp()[at + 1] << 8));
    }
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
        {"3.10", true, 3, 10},  {"3.20", true, 3, 20}, {"3.2", true, 3, 20},
        {"5.0", true, 5, 0},    {"6", true, 6, 0},     {"", false, 0, 0},
        {"3.", false, 0, 0},    {"x.1", false, 0, 0},  {"3.100", false, 0, 0},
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
    EXPECT_EQ(dos::dos_path_from_host("/usr/bin:/opt/Tools/bin"),
              "Z:\\USR\\BIN;Z:\\OPT\\TOOLS\\BIN");
    EXPECT_EQ(dos::dos_path_from_host("/"), "Z:\\");
    EXPECT_EQ(dos::dos_path_from_host("bin:/x"), "C:\\BIN;Z:\\X");
    EXPECT_EQ(dos::dos_path_from_host("/a::/b"), "Z:\\A;;Z:\\B");
}

TEST(MachineConfigHost, BadValuesKeepTheDefaults) {
    test_common::set_env("PAKDUMP_DOS_VERSION", "three");
    test_common::set_env("PAKDUMP_DOS_MEMORY", "lots");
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
    test_common::unset_env("PAKDUMP_DOS_VERSION");
    test_common::unset_env("PAKDUMP_DOS_MEMORY");
}

// ---- Text at the layer's edges ------------------------------------------------------------

// The strings of the environment block, up to the empty string that ends them.
std::vector<std::string> environment_strings() {
    const char* env = static_cast<const char*>(dos::segment_pointer(dos::environment_segment()));
    std::vector<std::string> out;
    for (const char* p = env; *p; p += std::strlen(p) + 1) out.emplace_back(p);
    return out;
}

std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    while (n-- > 0) out += s;
    return out;
}

TEST_F(Machine, CommandTailIsCodePage850CutAtAWholeCharacter) {
    struct Case {
        const char* what;
        std::vector<std::string> words;
        std::string tail;
    };
    const Case cases[] = {
        {"small a umlaut", {"b\xC3\xA4r"}, "b\x84r"},
        {"not UTF-8 passes", {"b\xE4r"}, "b\xE4r"},
        {"no code page form", {"\xE2\x82\xAC", "9600"}, "? 9600"},
        {"127 two-byte characters fit whole", {repeat("\xC3\xA4", 130)}, std::string(127, '\x84')},
        {"a character that would pass 127 stays out",
         {std::string(126, 'a') + "\xC3\xA4\xC3\xA4"},
         std::string(126, 'a') + "\x84"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        config.arguments = c.words;
        start();
        EXPECT_EQ(tail(), c.tail);
        EXPECT_LE(psp()[0x80], 127);
    }
}

TEST_F(Machine, EnvironmentIsCodePage850WithPathFirstInTwoKilobytes) {
    const std::string long_value(1000, 'x');
    config.environment = {
        "HOME=/home/j\xC3\xBCrgen", "RAW=\xFC",           "PATH=C:\\J\xC3\xBCRGEN;Z:\\BIN",
        "BIG1=" + long_value,       "BIG2=" + long_value, "SMALL=1"};
    start();
    EXPECT_EQ(environment_strings(),
              (std::vector<std::string>{"PATH=C:\\J\x81RGEN;Z:\\BIN", "HOME=/home/j\x81rgen",
                                        "RAW=\xFC", "BIG1=" + long_value, "SMALL=1"}))
        << "BIG2 does not fit whole and stays out; SMALL after it still fits";
}

TEST_F(Machine, PathLongerThanTheBlockIsCutAfterAWholeElement) {
    std::string path = "PATH=";
    while (path.size() < 3000) path += "Z:\\" + std::string(20, 'D') + ";";
    config.environment = {"A=1", path};
    start();
    const std::vector<std::string> strings = environment_strings();
    ASSERT_EQ(strings.size(), 1u) << "PATH fills the block";
    const std::string& cut = strings[0];
    EXPECT_LE(cut.size() + 2, dos::environment_size);
    EXPECT_EQ(path.compare(0, cut.size() + 1, cut + ";"), 0) << "cut where an element ends";
    EXPECT_GT(cut.size() + 2 + 24, dos::environment_size) << "as much as fits";
}

TEST_F(Machine, CapturedConsoleKeepsTheProgramsBytes) {
    start();
    dos::console_write("B\x8ER", 3);
    EXPECT_EQ(dos::console_output(), "B\x8ER");
}

// ---- A disk that fills up -------------------------------------------------------------------

TEST(MachineConfigText, DiskFreeIsADecimalByteCount) {
    struct Case {
        const char* text;
        bool ok;
        long long bytes;
    };
    const Case cases[] = {{"0", true, 0},
                          {"4096", true, 4096},
                          {"123456789012345678", true, 123456789012345678LL},
                          {"1234567890123456789", false, 0},
                          {"", false, 0},
                          {"-1", false, 0},
                          {"12k", false, 0},
                          {"0x10", false, 0}};
    for (const Case& c : cases) {
        long long bytes = -7;
        EXPECT_EQ(dos::parse_byte_count(c.text, bytes), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
}

TEST(MachineConfigHost, DiskFreeComesFromTheHostAndABadValueIsReported) {
    char prog[] = "pakdump";
    char* argv[] = {prog, nullptr};
    test_common::set_env("PAKDUMP_DOS_DISK_FREE", "5000");
    EXPECT_EQ(dos::config_from_host(1, argv).disk_free, 5000);
    test_common::set_env("PAKDUMP_DOS_DISK_FREE", "full");
    testing::internal::CaptureStderr();
    EXPECT_EQ(dos::config_from_host(1, argv).disk_free, -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("pakdump: PAKDUMP_DOS_DISK_FREE \"full\": not a number of bytes; the disk "
                       "has no limit"),
              std::string::npos)
        << err;
    test_common::unset_env("PAKDUMP_DOS_DISK_FREE");
    EXPECT_EQ(dos::config_from_host(1, argv).disk_free, -1);
}

TEST_F(Machine, DiskFreeIsSharedByEveryFileWrittenDuringTheRun) {
    const auto folder = test_common::make_temp_folder("/tmp/dfXXXXXX");
    ASSERT_FALSE(folder.empty());
    config.drive_c_root = folder.string();
    config.disk_free = 10;
    start();
    auto create = [this](const char* name) {
        pc::CpuRegs r;
        r.ptr = const_cast<char*>(name);
        return call(0x3C00, r).ax;
    };
    auto write = [this](std::uint16_t handle, const char* text) {
        pc::CpuRegs r;
        r.bx = handle;
        r.cx = std::uint16_t(std::strlen(text));
        r.ptr = const_cast<char*>(text);
        r = call(0x4000, r);
        EXPECT_FALSE(r.carry());
        return r.ax;
    };
    const std::uint16_t a = create("A.DAT");
    const std::uint16_t b = create("B.DAT");
    EXPECT_EQ(write(a, "123456"), 6);
    EXPECT_EQ(write(b, "abcdef"), 4) << "the disk is full after ten bytes in all";
    EXPECT_EQ(write(a, "x"), 0);
    EXPECT_EQ(std::filesystem::file_size(folder / "A.DAT"), 6u);
    EXPECT_EQ(std::filesystem::file_size(folder / "B.DAT"), 4u);
    for (std::uint16_t h : {a, b}) {
        pc::CpuRegs r;
        r.bx = h;
        EXPECT_FALSE(call(0x3E00, r).carry());
    }
    std::filesystem::remove_all(folder);
}

// ---- The environment the program gets ------------------------------------------------------

// What the block must hold for one host environment: the strings in order, or, for the
// large ones, the strings it must start with and the checks that every string is whole.
struct EnvironmentCase {
    const char* what;
    std::vector<std::string> host;
    std::vector<std::string> expected;  // empty with `check_whole`: see below
    bool check_whole = false;           // every string is one of the host's, none cut
    std::string first;                  // with check_whole: the first string's beginning
};

std::vector<std::string> many_strings(std::size_t count, std::size_t size) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) {
        std::string name = "V" + std::to_string(i) + "=";
        out.push_back(name + std::string(size - name.size(), char('a' + i % 26)));
    }
    return out;
}

// Bytes the strings take in the block, each with its zero, and the closing empty string.
std::size_t block_bytes(const std::vector<std::string>& strings) {
    std::size_t n = 1;
    for (const std::string& s : strings) n += s.size() + 1;
    return n;
}

TEST_F(Machine, EnvironmentFitsDosWithPathFirstAndWholeStrings) {
    std::string two_kb_path = "PATH=Z:\\CODE";
    while (two_kb_path.size() < 2100) two_kb_path += ";Z:\\" + std::string(30, 'E');
    std::vector<std::string> sixty_four_kb = many_strings(64, 1024);
    sixty_four_kb.insert(sixty_four_kb.begin() + 40, "PATH=Z:\\USR\\BIN");
    std::vector<std::string> desktop = many_strings(3, 1500);  // LS_COLORS and its kind
    desktop.push_back("PATH=Z:\\HOME\\ME\\BIN;Z:\\USR\\BIN");
    desktop.push_back("SHORT=1");

    const EnvironmentCase cases[] = {
        {"empty", {}, {}},
        {"PATH first", {"PATH=Z:\\BIN", "A=1", "B=2"}, {"PATH=Z:\\BIN", "A=1", "B=2"}},
        {"PATH last", {"A=1", "B=2", "PATH=Z:\\BIN"}, {"PATH=Z:\\BIN", "A=1", "B=2"}},
        {"no PATH", {"A=1"}, {"A=1"}},
        {"only the first PATH", {"PATH=Z:\\A", "PATH=Z:\\B", "A=1"}, {"PATH=Z:\\A", "A=1"}},
        {"strings no search could pass are left out", {"NOEQUALS", "=ODD", "", "A=1"}, {"A=1"}},
        {"non-ASCII text in code page 850",
         {"PATH=Z:\\J\xC3\x9CRGEN;Z:\\BIN", "NAME=Zo\xC3\xAB", "EURO=\xE2\x82\xAC"},
         {"PATH=Z:\\J\x9ARGEN;Z:\\BIN", "NAME=Zo\x89", "EURO=?"}},
        {"a desktop's large strings crowd out neither PATH nor what still fits",
         desktop,
         {"PATH=Z:\\HOME\\ME\\BIN;Z:\\USR\\BIN", desktop[0], "SHORT=1"}},
        {"64 KB of strings", sixty_four_kb, {}, true, "PATH=Z:\\USR\\BIN"},
        {"PATH of 2 KB keeps its first element", {"A=1", two_kb_path}, {}, true, "PATH=Z:\\CODE;"},
    };
    for (const EnvironmentCase& c : cases) {
        SCOPED_TRACE(c.what);
        config.environment = c.host;
        start();
        const std::vector<std::string> strings = environment_strings();
        EXPECT_LE(block_bytes(strings), dos::environment_size);
        if (!c.check_whole) {
            EXPECT_EQ(strings, c.expected);
            continue;
        }
        ASSERT_FALSE(strings.empty());
        EXPECT_EQ(strings[0].rfind(c.first, 0), 0u) << strings[0].substr(0, 40);
        for (std::size_t i = 1; i < strings.size(); ++i)
            EXPECT_NE(std::find(c.host.begin(), c.host.end(), strings[i]), c.host.end())
                << "string " << i << " is not one of the host's, whole";
        // PATH is cut only where an element ends.
        const std::string& path = strings[0];
        const std::string& host_path =
            *std::find_if(c.host.begin(), c.host.end(),
                          [](const std::string& s) { return s.rfind("PATH=", 0) == 0; });
        EXPECT_TRUE(path == host_path || host_path.compare(0, path.size() + 1, path + ";") == 0);
    }
    // An empty environment is two zero bytes.
    config.environment = {};
    start();
    const char* env = static_cast<const char*>(dos::segment_pointer(dos::environment_segment()));
    EXPECT_EQ(env[0], 0);
    EXPECT_EQ(env[1], 0);
}

TEST(MachineConfigText, PathElementsThatDosCannotNameAreLeftOut) {
    const std::string long_folder = "/" + std::string(70, 'x');
    const std::string longest = "/" + std::string(62, 'x');  // with '\' 64 characters
    const struct {
        const char* what;
        std::string host;
        std::string dos;
    } cases[] = {
        {"plain", "/usr/local/bin", "Z:\\USR\\LOCAL\\BIN"},
        {"a dot folder", "/home/me/.local/bin:/usr/bin", "Z:\\USR\\BIN"},
        {"a blank", "/opt/my tools:/bin", "Z:\\BIN"},
        {"characters DOS refuses", "/a+b:/c[1]:/d;e:/bin", "Z:\\BIN"},
        {"no code page 850 form", "/home/\xE7\x94\xB0\xE4\xB8\xAD/bin:/bin", "Z:\\BIN"},
        {"accented letters have one", "/home/j\xC3\xBCrgen/bin", "Z:\\HOME\\J\xC3\x9CRGEN\\BIN"},
        {"long names are matched by the file services", "/work/build-code/bin",
         "Z:\\WORK\\BUILD-CODE\\BIN"},
        {"a path past 64 characters", long_folder + ":/bin", "Z:\\BIN"},
        {"the longest path that fits", longest, "Z:\\" + std::string(62, 'X')},
        {"one character more", longest + "y:/bin", "Z:\\BIN"},
        {"dots inside", "/usr/./bin", "Z:\\USR\\BIN"},
        {"a parent step", "/usr/../bin:/bin", "Z:\\BIN"},
        {"relative on C:", "bin:.", "C:\\BIN;C:\\"},
        {"nothing left", "/home/me/.cargo/bin", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(dos::dos_path_from_host(c.host), c.dos) << c.what;
}

TEST(MachineConfigText, PathElementsLeftOutAreNamedWithTheReason) {
    std::vector<dos::PathLeftOut> left_out;
    const std::string long_folder = "/" + std::string(70, 'x');
    EXPECT_EQ(dos::dos_path_from_host("/home/me/.local/bin:/opt/my tools:" + long_folder + "::/bin",
                                      &left_out),
              ";Z:\\BIN");
    std::vector<std::string> named;
    for (const auto& l : left_out) named.push_back(l.folder + " (" + l.why + ")");
    EXPECT_EQ(named, (std::vector<std::string>{"/home/me/.local/bin (a name DOS cannot write)",
                                               "/opt/my tools (a name DOS cannot write)",
                                               long_folder + " (too long for DOS)"}));
}

TEST(MachineConfigText, FoldersForTheMakersFiles) {
    EXPECT_EQ(dos::user_files_folder("/x/data", "/home/me"), "/x/data/packvault/");
    EXPECT_EQ(dos::user_files_folder("/x/data/", "/home/me"), "/x/data/packvault/");
    EXPECT_EQ(dos::user_files_folder(nullptr, "/home/me"), "/home/me/.local/share/packvault/");
    EXPECT_EQ(dos::user_files_folder("", "/home/me"), "/home/me/.local/share/packvault/");
    EXPECT_EQ(dos::user_files_folder("relative", "/home/me"), "/home/me/.local/share/packvault/")
        << "a relative XDG_DATA_HOME is not used";
    EXPECT_EQ(dos::user_files_folder(nullptr, nullptr), "");
    EXPECT_EQ(dos::shared_files_folder("/usr/bin/pakdump"), "/usr/share/packvault/");
    EXPECT_EQ(dos::shared_files_folder("/opt/pv/bin/pakdump"), "/opt/pv/share/packvault/");
    EXPECT_EQ(dos::shared_files_folder(""), "");
}

}  // namespace

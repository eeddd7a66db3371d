// The machine on a Windows host: its configuration from the Windows environment and drives,
// console output on a pipe, and keys from a pipe.
#include <windows.h>

#include "platform/dos/dos.h"
#include "platform/dos/files.h"
#include "tests/common/dos_machine.h"
#include "tests/common/keyboard_calls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::string variable(const char* name) {
    char buffer[4096];
    const DWORD n = GetEnvironmentVariableA(name, buffer, sizeof buffer);
    return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

TEST(Win32Config, DrivesPathAndTheMakersFoldersComeFromWindows) {
    const std::string saved_path = variable("PATH");
    SetEnvironmentVariableA("PATH", "C:\\windows\\system32;C:\\Program Files\\x;C:\\Tools");
    SetEnvironmentVariableA("LOCALAPPDATA", "C:\\users\\me\\Local");
    SetEnvironmentVariableA("DRIVE_S", "C:\\elsewhere");  // the host's own gives way
    char prog[] = "pakdump", word[] = "NAME";
    char* argv[] = {prog, word, nullptr};
    const dos::MachineConfig c = dos::config_from_host(2, argv);
    SetEnvironmentVariableA("PATH", saved_path.c_str());
    SetEnvironmentVariableA("DRIVE_S", nullptr);

    EXPECT_EQ(c.arguments, std::vector<std::string>{"NAME"});
    EXPECT_EQ(c.drive_z_root, "C:\\") << "the real C: is Z:";
    EXPECT_EQ(c.drive_u_root, "C:\\users\\me\\Local\\packvault\\");
    // S: is the folder of the program itself.
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring folder(self, n);
    folder.resize(folder.find_last_of(L"\\/") + 1);
    EXPECT_EQ(c.drive_s_root, test_common::host_text(std::filesystem::path(folder)));
    ASSERT_GE(c.environment.size(), 2u);
    EXPECT_EQ(c.environment[0], "DRIVE_U=C:\\users\\me\\Local\\packvault\\");
    EXPECT_EQ(c.environment[1], "DRIVE_S=" + c.drive_s_root);
    const auto path = std::find_if(c.environment.begin(), c.environment.end(),
                                   [](const std::string& s) { return s.rfind("PATH=", 0) == 0; });
    ASSERT_NE(path, c.environment.end());
    EXPECT_EQ(*path, "PATH=Z:\\WINDOWS\\SYSTEM32;Z:\\TOOLS");
    EXPECT_EQ(std::count_if(c.environment.begin(), c.environment.end(),
                            [](const std::string& s) {
                                return s.rfind("DRIVE_S=", 0) == 0 || s.rfind("Drive_S=", 0) == 0;
                            }),
              1);

    dos::MachineConfig run = c;
    run.capture_console = true;
    dos::machine_start(run);
    EXPECT_EQ(dos::drive_root('Z'), "C:\\");
    EXPECT_NE(dos::drive_root('C'), "C:\\") << "C: is the start folder, not the real C:";
    // Every other real drive keeps a letter, none of them C:, S: or U:.
    for (const auto& [letter, root] : c.other_drives) {
        EXPECT_NE(letter, 'C');
        EXPECT_NE(letter, 'S');
        EXPECT_NE(letter, 'U');
        EXPECT_EQ(dos::drive_root(letter), root);
    }
    // The real C:'s folders are reached through Z:.
    const std::string windows = dos::host_path("Z:\\WINDOWS");
    EXPECT_FALSE(windows.empty());
}

TEST(Win32Config, StartFolderIsDriveC) {
    dos::MachineConfig config;
    config.capture_console = true;
    dos::machine_start(config);
    wchar_t here[MAX_PATH];
    const DWORD n = GetCurrentDirectoryW(MAX_PATH, here);
    EXPECT_EQ(dos::drive_root('C'), test_common::host_text(std::filesystem::path(std::wstring(here, n))));
}

// Standard output replaced by a pipe for the time of `run`; what came through it.
template <typename Run>
std::string through_stdout_pipe(Run run) {
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, nullptr, 1 << 16)) return "(no pipe)";
    HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, write_end);
    run();
    SetStdHandle(STD_OUTPUT_HANDLE, saved);
    CloseHandle(write_end);
    std::string out;
    char buffer[256];
    DWORD n = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
    CloseHandle(read_end);
    return out;
}

TEST(Win32Console, OutputOnAPipeIsUtf8WithLineEndsAsTheProgramWroteThem) {
    dos::MachineConfig config;
    config.exit_throws = true;
    dos::machine_start(config);
    const std::string out = through_stdout_pipe([] {
        dos::console_write("B\x8ER\r\n\xC9\xCD", 7);
        dos::console_write("one\ntwo", 7);
    });
    EXPECT_EQ(out, "B\xC3\x84R\r\n\xE2\x95\x94\xE2\x95\x90one\ntwo");
}

// Keys from a pipe: bytes as they are, then ESC for ever once it ends. The reader of
// standard input is made once for the process, so this is the one test that reads it.
TEST(Win32Keyboard, PipeGivesBytesAsTheyAreThenEscAtItsEnd) {
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(write_end, "a\x03" "b\r\x80", 5, &n, nullptr));
    CloseHandle(write_end);
    HANDLE saved = GetStdHandle(STD_INPUT_HANDLE);
    SetStdHandle(STD_INPUT_HANDLE, read_end);
    dos::MachineConfig config;
    config.exit_throws = true;
    dos::machine_start(config);
    int breaks = 0;
    static int* counter = nullptr;
    counter = &breaks;
    pc::set_vector(0x23, pc::code_token([](pc::CpuRegs&) { ++*counter; }));
    std::vector<int> keys;
    for (int i = 0; i < 6; ++i) keys.push_back(test_common::direct_input());
    SetStdHandle(STD_INPUT_HANDLE, saved);
    EXPECT_EQ(keys, (std::vector<int>{'a', 'b', '\r', 0x80, 27, 27}));
    EXPECT_EQ(breaks, 1) << "Ctrl-C from the input reaches interrupt 23h";
}

}  // namespace

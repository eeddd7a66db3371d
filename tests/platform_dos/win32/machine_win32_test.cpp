// The machine on a Windows host: its configuration from the Windows environment and drives,
// the program's words from the wide command line, console output on a pipe, and keys from a
// pipe.
#include <windows.h>

#include "platform/dos/dos.h"
#include "platform/dos/files.h"
#include "tests/common/dos_machine.h"
#include "tests/common/keyboard_calls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// As a child of CommandTailIsTheWideCommandLineInCodePage850 (PV_PRINT_TAIL set): before
// the tests start, the PSP's command tail of a machine configured from this process, in
// hex on standard output, and the end of the process.
[[maybe_unused]] const bool printed_tail = [] {
    if (GetEnvironmentVariableW(L"PV_PRINT_TAIL", nullptr, 0) == 0) return false;
    dos::MachineConfig config = dos::config_from_host(0, nullptr);
    config.capture_console = true;
    dos::machine_start(config);
    const auto* psp = static_cast<const std::uint8_t*>(dos::segment_pointer(dos::psp_segment()));
    std::string hex;
    for (std::size_t i = 0; i < psp[dos::psp::tail_length]; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", psp[dos::psp::tail_text + i]);
        hex += two;
    }
    DWORD n = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), hex.data(), DWORD(hex.size()), &n, nullptr);
    ExitProcess(0);
}();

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

    // The words are this process's own, whatever argv says.
    EXPECT_EQ(std::find(c.arguments.begin(), c.arguments.end(), "NAME"), c.arguments.end());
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

// PATH folders that DOS cannot name as they are: one with a blank is taken by the short name
// the volume keeps for it, and the file services open the code file through it; those that
// DOS cannot reach at all are left out and named with the reason, right after the folders of
// the maker's files; a folder that is not there is left out without a word.
TEST(Win32Config, PathFolderWithABlankIsTakenByItsShortNameAndTheUnreachableAreNamed) {
    const std::filesystem::path root = test_common::fresh_test_folder("w32p");
    const std::filesystem::path blank = root / "Code Files";
    std::filesystem::create_directories(blank);
    { std::ofstream(blank / "PAKDUMP.BIN") << "code"; }
    const std::string saved_path = variable("PATH");
    const std::string element = test_common::host_text(blank);
    const std::string path = element + ";" + test_common::host_text(root / "not here x") +
                             ";\\\\server\\share\\bin;tools";
    SetEnvironmentVariableA("PATH", path.c_str());
    SetEnvironmentVariableA("PATH_SKIPPED2", "the host's own, which gives way");
    const dos::MachineConfig c = dos::config_from_host(0, nullptr);
    SetEnvironmentVariableA("PATH", saved_path.c_str());
    SetEnvironmentVariableA("PATH_SKIPPED2", nullptr);

    const auto dos_path =
        std::find_if(c.environment.begin(), c.environment.end(),
                     [](const std::string& s) { return s.rfind("PATH=", 0) == 0; });
    ASSERT_NE(dos_path, c.environment.end());
    EXPECT_EQ(dos_path->find(' '), std::string::npos) << *dos_path;
    EXPECT_EQ(dos_path->find(';'), std::string::npos) << "one folder is reached: " << *dos_path;
    ASSERT_GE(c.environment.size(), 4u);
    EXPECT_EQ(c.environment[2],
              "PATH_SKIPPED1=\\\\server\\share\\bin (a network folder, on no drive letter)");
    EXPECT_EQ(c.environment[3], "PATH_SKIPPED2=tools (not a full path with a drive letter)");
    EXPECT_EQ(std::count_if(c.environment.begin(), c.environment.end(),
                            [](const std::string& s) { return s.rfind("PATH_SKIPPED", 0) == 0; }),
              2);

    dos::MachineConfig run = c;
    run.capture_console = true;
    dos::machine_start(run);
    const std::string file = dos_path->substr(5) + "\\PAKDUMP.BIN";
    pc::CpuRegs r;
    r.ax = 0x3D00;
    r.ptr = const_cast<char*>(file.c_str());
    pc::cpu_interrupt(0x21, r);
    EXPECT_FALSE(r.carry()) << file << ": DOS error " << r.ax;
    dos::close_files();
    std::filesystem::remove_all(root);
}

// This program started again with words beyond ASCII on its wide command line: the tail
// holds them in code page 850 (ä 0x84, é 0x82), a character the code page lacks as '?', and
// the words joined by one blank, whatever the ANSI code page makes of them.
TEST(Win32Config, CommandTailIsTheWideCommandLineInCodePage850) {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, DWORD(MAX_PATH));
    std::wstring line =
        L"\"" + std::wstring(self, length) + L"\" b\u00E4r \u00E9 \u03A9mega \"a b\"";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = write_end;
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child{};
    SetEnvironmentVariableW(L"PV_PRINT_TAIL", L"1");
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &start, &child);
    SetEnvironmentVariableW(L"PV_PRINT_TAIL", nullptr);
    CloseHandle(write_end);
    ASSERT_TRUE(started) << GetLastError();
    std::string out;
    char buffer[256];
    DWORD n = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
    CloseHandle(read_end);
    EXPECT_EQ(WaitForSingleObject(child.hProcess, 30000), DWORD(WAIT_OBJECT_0));
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    // "b\x84r \x82 ?mega a b"
    EXPECT_EQ(out,
              "628472208220"
              "3F6D656761"
              "20612062");
}

TEST(Win32Config, StartFolderIsDriveC) {
    dos::MachineConfig config;
    config.capture_console = true;
    dos::machine_start(config);
    wchar_t here[MAX_PATH];
    const DWORD n = GetCurrentDirectoryW(MAX_PATH, here);
    EXPECT_EQ(dos::drive_root('C'),
              test_common::host_text(std::filesystem::path(std::wstring(here, n))));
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
    ASSERT_TRUE(WriteFile(write_end,
                          "a\x03"
                          "b\r\x80",
                          5, &n, nullptr));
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

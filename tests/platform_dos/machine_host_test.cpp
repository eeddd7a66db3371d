// The machine's configuration from a POSIX host (the program's words, PATH in DOS form, the
// folders for the maker's files, the standard descriptors made valid) and its console output
// on the host's stdout.
#include "platform/dos/dos.h"
#include "platform/dos/files.h"
#include "tests/common/dos_machine.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Machine : ::testing::Test {
    dos::MachineConfig config = test_common::machine_config();
    void start() { dos::machine_start(config); }
};

// The strings of the environment block, up to the empty string that ends them.
std::vector<std::string> environment_strings() {
    const char* env = static_cast<const char*>(dos::segment_pointer(dos::environment_segment()));
    std::vector<std::string> out;
    for (const char* p = env; *p; p += std::strlen(p) + 1) out.emplace_back(p);
    return out;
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

TEST_F(Machine, ConsoleOutputReachesTheHostAsUtf8) {
    config.capture_console = false;
    start();
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(pipe_ends[1], STDOUT_FILENO);
    dos::console_write("B\x8ER\r\n\xC9\xCD", 7);
    dos::console_write("plain", 5);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(pipe_ends[1]);
    char buffer[64];
    const ssize_t n = ::read(pipe_ends[0], buffer, sizeof buffer);
    ::close(pipe_ends[0]);
    EXPECT_EQ(std::string(buffer, n > 0 ? std::size_t(n) : 0),
              "B\xC3\x84R\r\n\xE2\x95\x94\xE2\x95\x90plain");
}

TEST(MachineConfigHost, MakersFoldersAreDrivesNamedRightAfterPath) {
    setenv("XDG_DATA_HOME", "/srv/data", 1);
    setenv("DRIVE_U", "/elsewhere", 1);  // the host's own string of that name gives way
    setenv("PATH", "/bin", 1);
    char prog[] = "pakdump";
    char* argv[] = {prog, nullptr};
    dos::MachineConfig c = dos::config_from_host(1, argv);
    unsetenv("XDG_DATA_HOME");
    unsetenv("DRIVE_U");
    EXPECT_EQ(c.drive_u_root, "/srv/data/packvault/");
    EXPECT_TRUE(c.drive_s_root.ends_with("/share/packvault/")) << c.drive_s_root;
    ASSERT_GE(c.environment.size(), 2u);
    EXPECT_EQ(c.environment[0], "DRIVE_U=/srv/data/packvault/");
    EXPECT_EQ(c.environment[1], "DRIVE_S=" + c.drive_s_root);
    EXPECT_EQ(std::count_if(c.environment.begin(), c.environment.end(),
                            [](const std::string& s) { return s.rfind("DRIVE_U=", 0) == 0; }),
              1);
    dos::machine_start(c);
    EXPECT_EQ(dos::drive_root('U'), "/srv/data/packvault");
    const std::vector<std::string> strings = environment_strings();
    ASSERT_GE(strings.size(), 3u);
    EXPECT_EQ(strings[0], "PATH=Z:\\BIN");
    EXPECT_EQ(strings[1], "DRIVE_U=/srv/data/packvault/");
}

// Descriptors 0, 1 and 2 that the caller closed come up on /dev/null (input for reading,
// output for writing) before anything else takes their numbers; open ones are kept as they
// are. Each case runs in a child, whose exit code names the first thing found wrong.
TEST(MachineConfigHost, ClosedStandardDescriptorsAreOpenedOnDevNullAndOpenOnesKept) {
    const std::vector<std::vector<int>> cases = {{0}, {1}, {2}, {0, 2}, {0, 1, 2}};
    for (const std::vector<int>& closed : cases) {
        std::string what = "closed:";
        for (int fd : closed) what += " " + std::to_string(fd);
        SCOPED_TRACE(what);
        std::fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A pipe of its own on every open one, to tell it from /dev/null afterwards.
            int ends[2];
            if (pipe(ends) != 0) _exit(90);
            struct stat kept {};
            if (fstat(ends[0], &kept) != 0) _exit(91);
            for (int fd = 0; fd <= 2; ++fd) dup2(fd == 0 ? ends[0] : ends[1], fd);
            close(ends[0]);
            close(ends[1]);
            for (int fd : closed) close(fd);
            char prog[] = "pakdump";
            char* argv[] = {prog, nullptr};
            dos::config_from_host(1, argv);
            struct stat null {};
            if (stat("/dev/null", &null) != 0) _exit(92);
            for (int fd = 0; fd <= 2; ++fd) {
                struct stat now {};
                if (fstat(fd, &now) != 0) _exit(10 + fd);  // still closed
                const bool was_closed = std::find(closed.begin(), closed.end(), fd) != closed.end();
                if (was_closed && now.st_rdev != null.st_rdev) _exit(20 + fd);  // not /dev/null
                if (!was_closed && now.st_ino != kept.st_ino) _exit(30 + fd);   // replaced
                const int mode = fcntl(fd, F_GETFL) & O_ACCMODE;
                if (was_closed && mode != (fd == 0 ? O_RDONLY : O_WRONLY)) _exit(40 + fd);
            }
            int later[2];
            if (pipe(later) != 0 || later[0] <= 2) _exit(50);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

}  // namespace

// The serial device after each way a run of the dump tool ends: whole, a fatal error, an
// ending signal, a crash, the far end hanging up. However it ended, the next run must be able
// to open the device at once, and find it with the settings it had before.
#include "backup_fixture.h"
#include "tests/common/next_open.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

using e2e::BackupRun;

constexpr int end_deadline_ms = 10000;

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && cfgetospeed(&a) == cfgetospeed(&b) &&
           cfgetispeed(&a) == cfgetispeed(&b) && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

using test_common::open_as_next_program;

struct PortRelease : BackupRun {
    int device_view = -1;  // the test's own descriptor: keeps the device and shows its settings
    termios before{};

    void SetUp() override {
        BackupRun::SetUp();
        rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);  // the crashes leave no core file
    }
    void TearDown() override {
        if (device_view >= 0) close(device_view);
        device_view = -1;
    }

    // The simulator, and settings of the device's own that the tool changes (a slower rate,
    // reads that wait, a hang-up on close), so that putting them back is seen.
    void start(std::vector<std::string> sim_args) {
        ASSERT_NO_FATAL_FAILURE(start_simulator(std::move(sim_args)));
        device_view = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(device_view, 0) << device;
        ASSERT_EQ(tcgetattr(device_view, &before), 0);
        cfsetispeed(&before, B2400);
        cfsetospeed(&before, B2400);
        before.c_cflag |= HUPCL;
        before.c_cc[VMIN] = 7;
        before.c_cc[VTIME] = 3;
        ASSERT_EQ(tcsetattr(device_view, TCSANOW, &before), 0);
        ASSERT_EQ(tcgetattr(device_view, &before), 0);
    }

    // Reads the tool's output until `text` has appeared on stderr (the tool's own notes).
    bool wait_for_note(const std::string& text) {
        const double deadline = test_common::now_s() + end_deadline_ms / 1000.0;
        while (tool->errors().find(text) == std::string::npos) {
            if (test_common::now_s() >= deadline) return false;
            tool->wait_for("\x01 never printed", 50);
        }
        return true;
    }
};

struct Ending {
    const char* how;
    std::vector<std::string> sim_args;
    // Brings the run to the moment and ends it there; false when the moment never came.
    bool (*end)(PortRelease& run);
    int code;           // exit status, or 128 + the signal that killed it
    bool through_exit;  // ended through exit rather than killed by a signal
    bool device_stays;  // false: the far end took the pseudo-terminal with it
};

const std::vector<std::string> short_pack = {"--generate", "1500"};
// At the line rate a 64 KB pack takes over a minute: the end finds the transfer under way.
const std::vector<std::string> paced_pack = {"--generate", "65536", "--pace"};

template <int Signal>
bool signal_mid_transfer(PortRelease& run) {
    if (!run.press_key_until_transfer("Loading pack data block 2\r")) return false;
    run.tool->send_signal(Signal);
    return true;
}

const Ending endings[] = {
    {"a whole run", short_pack,
     [](PortRelease& run) {
         return run.press_key_until_transfer() &&
                run.answer("break the pack image into parts (Y/N) ?", "N");
     },
     35, true, true},
    {"a fatal error (Esc at a question)", short_pack,
     [](PortRelease& run) {
         return run.press_key_until_transfer() &&
                run.answer("break the pack image into parts (Y/N) ?", "\x1b");
     },
     131, true, true},
    {"SIGHUP", paced_pack, signal_mid_transfer<SIGHUP>, 128 + SIGHUP, true, true},
    {"SIGTERM", paced_pack, signal_mid_transfer<SIGTERM>, 128 + SIGTERM, true, true},
    {"SIGQUIT", paced_pack, signal_mid_transfer<SIGQUIT>, 128 + SIGQUIT, true, true},
    {"SIGPIPE", paced_pack, signal_mid_transfer<SIGPIPE>, 128 + SIGPIPE, true, true},
    {"SIGSEGV", paced_pack, signal_mid_transfer<SIGSEGV>, 128 + SIGSEGV, false, true},
    {"SIGBUS", paced_pack, signal_mid_transfer<SIGBUS>, 128 + SIGBUS, false, true},
    {"SIGFPE", paced_pack, signal_mid_transfer<SIGFPE>, 128 + SIGFPE, false, true},
    {"SIGILL", paced_pack, signal_mid_transfer<SIGILL>, 128 + SIGILL, false, true},
    {"SIGABRT", paced_pack, signal_mid_transfer<SIGABRT>, 128 + SIGABRT, false, true},
    // A line the host reports gone ends the run at once, through the abort path.
    {"the simulator hanging up mid-transfer", paced_pack,
     [](PortRelease& run) {
         if (!run.press_key_until_transfer("Loading pack data block 2\r")) return false;
         run.sim->kill_now();
         return run.wait_for_note("lost " + run.device + ": hung up");
     },
     131, true, false},
};

TEST_F(PortRelease, DeviceOpensAgainAtOnceWithItsSettingsAfterEveryEndOfARun) {
    for (const Ending& e : endings) {
        SCOPED_TRACE(e.how);
        ASSERT_NO_FATAL_FAILURE(start(e.sim_args));
        start_tool({"NAME"});
        ASSERT_TRUE(e.end(*this)) << tool->output() << tool->errors();
        EXPECT_EQ(tool->finish(end_deadline_ms), e.code) << tool->output() << tool->errors();
        EXPECT_EQ(tool->exited(), e.through_exit);
        if (e.device_stays) {
            const int opened = open_as_next_program(device);
            EXPECT_EQ(opened, 0) << "the next run cannot have " << device << ": "
                                 << (opened > 0 ? std::strerror(opened) : "no answer");
            termios now{};
            ASSERT_EQ(tcgetattr(device_view, &now), 0);
            EXPECT_TRUE(same_settings(now, before)) << "the settings were not put back";
        }
        TearDown();
        tool.reset();
        sim.reset();
    }
}

}  // namespace

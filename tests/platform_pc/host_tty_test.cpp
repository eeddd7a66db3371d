// The host tty line backend on a pseudo-terminal: raw mode at the divisor's rate, bytes both
// ways, exclusive use of the device, and the device free again with its original settings
// after every end of the line or of the program.
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/serial.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "board_fixture.h"
#include "platform/pc/host_signal.h"
#include "platform/pc/host_tty.h"
#include "platform/pc/host_wait.h"
#include "platform/pc/uart.h"
#include "tests/common/next_open.h"

namespace {

namespace reg = pc::uart_reg;

// A pseudo-terminal as a serial device: the test holds the master (the far end of the wire)
// and a descriptor of the slave of its own to look at the settings.
struct HostTtyFixture : ::testing::Test {
    int master = -1;
    int slave_view = -1;
    std::string slave;
    termios before{};

    void SetUp() override {
        pc::cpu_reset();
        pc::board_reset();
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        slave = ptsname(master);
        slave_view = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(slave_view, 0);
        // A cooked terminal at 1200 baud, as a user might have left it.
        ASSERT_EQ(tcgetattr(slave_view, &before), 0);
        before.c_lflag |= ICANON | ECHO;
        cfsetispeed(&before, B1200);
        cfsetospeed(&before, B1200);
        ASSERT_EQ(tcsetattr(slave_view, TCSANOW, &before), 0);
        setenv("PAKDUMP_COM1", slave.c_str(), 1);
        unsetenv("PAKDUMP_COM2");
    }

    void TearDown() override {
        pc::cpu_reset();
        pc::board_reset();
        if (slave_view >= 0) close(slave_view);
        if (master >= 0) close(master);
        unsetenv("PAKDUMP_COM1");
    }

    // The driver's programming of COM1 at 9600 baud, 8N1, DTR, RTS and OUT2.
    static void program_com1() {
        pc::port_out(0x3FB, 0x83);
        pc::port_out(0x3F8, 12);
        pc::port_out(0x3F9, 0);
        pc::port_out(0x3FB, 0x03);
        pc::port_out(0x3FC, 0x0B);
    }

    termios settings() const {
        termios t{};
        tcgetattr(slave_view, &t);
        return t;
    }

    // Reads n bytes from the far end, waiting on the descriptor.
    std::string read_master(std::size_t n) {
        std::string got;
        while (got.size() < n) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) break;
            char buf[64];
            ssize_t r = read(master, buf, sizeof buf);
            if (r <= 0) break;
            got.append(buf, std::size_t(r));
        }
        return got;
    }

    pc::HostTty* tty() const { return dynamic_cast<pc::HostTty*>(pc::line_of(0).get()); }
};

TEST_F(HostTtyFixture, NamedDeviceIsOpenedRawAtTheDivisorsRateAndCarriesBytesBothWays) {
    testing::internal::CaptureStderr();
    program_com1();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "COM1 on " + slave + "\n");
    ASSERT_NE(tty(), nullptr);
    EXPECT_TRUE(tty()->is_open());

    termios t = settings();
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_EQ(cfgetispeed(&t), B9600);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
    EXPECT_EQ(t.c_oflag & OPOST, 0u);

    for (char c : std::string("AB\x10\x0d")) pc::port_out(0x3F8, std::uint8_t(c));
    pc::host_wait(0);  // the program waits: what it sent goes out
    EXPECT_EQ(read_master(4), std::string("AB\x10\x0d"));

    ASSERT_EQ(write(master, "x\ry\0", 4), 4);
    std::string got;
    for (int halts = 0; got.size() < 4 && halts < 200; ++halts) {
        if (pc::port_in(0x3FD) & 0x01) got.push_back(char(pc::port_in(0x3F8)));
        else pc::cpu_halt();
    }
    EXPECT_EQ(got, std::string("x\ry\0", 4));
}

// True when the far end has something to read right now.
bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

TEST_F(HostTtyFixture, BytesSentBetweenWaitsLeaveTogetherAtTheNextWaitOrLineChange) {
    struct Case {
        const char* when;
        void (*then)();
    };
    const Case cases[] = {
        {"the program waits", [] { pc::host_wait(0); }},
        {"DTR drops", [] { pc::port_out(0x3FC, 0x0A); }},
        {"the rate changes",
         [] {
             pc::port_out(0x3FB, 0x83);
             pc::port_out(0x3F8, 6);
             pc::port_out(0x3FB, 0x03);
         }},
        {"the line is closed", [] { pc::detach_line(0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        testing::internal::CaptureStderr();
        program_com1();
        testing::internal::GetCapturedStderr();
        for (char ch : std::string("frame")) pc::port_out(0x3F8, std::uint8_t(ch));
        EXPECT_FALSE(readable(master));
        c.then();
        EXPECT_EQ(read_master(5), "frame");
        pc::detach_line(0);
        pc::board_reset();
    }
}

TEST_F(HostTtyFixture, ManyBytesSentWithoutAWaitAllArriveInOrder) {
    // More than is gathered at once and more than the device buffers: the far end reads
    // only later, so the writer meets a full device and waits for room.
    testing::internal::CaptureStderr();
    program_com1();
    constexpr std::size_t n = 100000;
    std::string sent;
    for (std::size_t i = 0; i < n; ++i) sent.push_back(char((i * 7 + i / 251) & 0xFF));
    std::string got;
    std::thread far_end([&] { got = read_master(n); });
    for (char ch : sent) pc::port_out(0x3F8, std::uint8_t(ch));
    pc::host_wait(0);
    far_end.join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "COM1 on " + slave + "\n");
    EXPECT_EQ(got.size(), n);
    EXPECT_TRUE(got == sent);
}

TEST_F(HostTtyFixture, InputThatTricklesInOrComesInBurstsIsAllDelivered) {
    // A byte at a time puts the line on the timer; a burst while it is there, and a lone byte
    // after that, must still arrive.
    testing::internal::CaptureStderr();
    program_com1();
    testing::internal::GetCapturedStderr();
    std::string got;
    auto take = [&](std::size_t n) {
        for (int halts = 0; got.size() < n && halts < 500; ++halts) {
            if (pc::port_in(0x3FD) & 0x01) got.push_back(char(pc::port_in(0x3F8)));
            else pc::cpu_halt();
        }
    };
    const std::string burst(40, 'B');
    std::string expected;
    for (const std::string& piece : {std::string("a"), std::string("b"), std::string("cd"), burst,
                                     std::string("z"), std::string("y")}) {
        ASSERT_EQ(write(master, piece.data(), piece.size()), ssize_t(piece.size()));
        expected += piece;
        take(expected.size());
        ASSERT_EQ(got, expected);
    }
}

TEST_F(HostTtyFixture, RateFollowsTheDivisorAtEveryChange) {
    testing::internal::CaptureStderr();
    program_com1();
    testing::internal::GetCapturedStderr();
    pc::port_out(0x3FB, 0x83);
    pc::port_out(0x3F8, 0x80);
    pc::port_out(0x3F9, 0x01);  // 384: 300 baud
    pc::port_out(0x3FB, 0x03);
    termios t = settings();
    EXPECT_EQ(cfgetospeed(&t), B300);
}

TEST_F(HostTtyFixture, OriginalSettingsComeBackWhenTheLineIsClosed) {
    testing::internal::CaptureStderr();
    program_com1();
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(settings().c_lflag & ICANON, 0u);
    pc::board_reset();
    termios t = settings();
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), tcflag_t(ICANON | ECHO));
    EXPECT_EQ(cfgetospeed(&t), B1200);
}

TEST_F(HostTtyFixture, DeviceIsHeldForExclusiveUse) {
    testing::internal::CaptureStderr();
    program_com1();
    testing::internal::GetCapturedStderr();
    int other = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (other >= 0) {
        // Only root gets past the exclusive mode; the lock still stands.
        EXPECT_EQ(geteuid(), 0u);
        EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), -1);
        close(other);
    } else {
        EXPECT_EQ(errno, EBUSY);
    }
}

TEST_F(HostTtyFixture, LockedDeviceIsReportedBusyAndThePortHasNoLine) {
    int holder = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    testing::internal::CaptureStderr();
    program_com1();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "cannot open " + slave + ": Device or resource busy (set PAKDUMP_COM1)\n");
    EXPECT_EQ(pc::line_of(0), nullptr);
    pc::port_out(0x3F8, 0x41);  // goes nowhere
    EXPECT_EQ(pc::port_in(0x3FD) & 0x60, 0x60);
    close(holder);
}

TEST_F(HostTtyFixture, DeviceThatCannotBeOpenedGivesOneLineNamingTheVariable) {
    struct Case {
        int com;
        const char* variable;
        const char* device;
        const char* reason;
    };
    for (Case c : {Case{1, "PAKDUMP_COM2", "/nonexistent/ttyUSB9", "No such file or directory"},
                   Case{0, "PAKDUMP_COM1", "/dev/null", "Inappropriate ioctl for device"}}) {
        SCOPED_TRACE(c.device);
        pc::board_reset();
        setenv(c.variable, c.device, 1);
        testing::internal::CaptureStderr();
        pc::port_out(pc::com_base[c.com] + reg::lcr, 0x83);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("cannot open ") + c.device +
                                                              ": " + c.reason + " (set " +
                                                              c.variable + ")\n");
        EXPECT_EQ(pc::line_of(c.com), nullptr);
    }
    unsetenv("PAKDUMP_COM2");
}

// The far end goes (the master closed, as when the simulator ends or an adapter is pulled),
// found by the wait's hang-up or by the next write: the port is left without a line, which
// keeps the host's reason and drops its modem inputs, so that the UART raises its modem
// status interrupt with the carrier fallen.
TEST_F(HostTtyFixture, VanishingDeviceLeavesThePortWithoutALine) {
    struct Case {
        const char* what;
        bool write_first;  // a byte waits to be written when the wait begins
        std::string reason;
    };
    const Case cases[] = {{"a write finds the line gone", true, std::strerror(EIO)},
                          {"the wait sees the hang-up", false, "hung up"}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        if (i > 0) {
            TearDown();
            ASSERT_NO_FATAL_FAILURE(SetUp());
        }
        testing::internal::CaptureStderr();
        program_com1();
        pc::port_out(0x3F9, 0x08);  // the modem status interrupt
        pc::port_in(0x3FE);         // no delta from the start
        ASSERT_EQ(pc::port_in(0x3FE), 0xB0);
        close(master);
        master = -1;
        if (c.write_first) pc::port_out(0x3F8, 0x55);
        for (int halts = 0; tty()->is_open() && halts < 100; ++halts) pc::cpu_halt();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(tty()->is_open());
        EXPECT_EQ(err, "COM1 on " + slave + "\nlost " + slave + ": " + c.reason + "\n");
        ASSERT_NE(tty()->lost_reason(), nullptr);
        EXPECT_EQ(tty()->lost_reason(), c.reason);
        EXPECT_EQ(pc::port_in(0x3FA), pc::uart_bit::iir_modem);
        EXPECT_EQ(pc::port_in(0x3FE), pc::uart_bit::msr_deltas & ~pc::uart_bit::msr_teri);
        EXPECT_EQ(pc::port_in(0x3FA), pc::uart_bit::iir_none);
    }
    pc::port_out(0x3F8, 0x41);  // goes nowhere
    EXPECT_EQ(pc::port_in(0x3FD) & 0x61, 0x60);
    // Waiting goes on at the pace of the clock, not spinning on a dead descriptor.
    std::uint32_t ticks = pc::bios_tick_count();
    int halts = 0;
    while (pc::bios_tick_count() < ticks + 2) {
        pc::cpu_halt();
        ++halts;
    }
    EXPECT_LE(halts, 4);
}

// Runs `body` in a child that ends without closing the line; returns its wait status.
template <typename Body>
int in_child(Body body) {
    pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(99);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST_F(HostTtyFixture, BytesSentJustBeforeTheProgramExitsStillLeave) {
    int status = in_child([] {
        program_com1();
        for (char ch : std::string("bye")) pc::port_out(0x3F8, std::uint8_t(ch));
        std::exit(35);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(read_master(3), "bye");
}

using test_common::open_as_next_program;

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && cfgetospeed(&a) == cfgetospeed(&b) &&
           cfgetispeed(&a) == cfgetispeed(&b) && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

void end_at_once(int sig) { std::exit(128 + sig); }

struct ProgramEnd {
    const char* how;
    bool in_child;
    void (*end)();
    int status;  // the child's exit code, or 128 + the signal that killed it
};
const ProgramEnd program_ends[] = {
    {"the line is closed", false, [] { pc::detach_line(0); }, 0},
    {"the program exits", true, [] { std::exit(35); }, 35},
    {"SIGHUP with nobody above to end the program", true, [] { raise(SIGHUP); }, 128 + SIGHUP},
    {"SIGTERM with nobody above to end the program", true, [] { raise(SIGTERM); }, 128 + SIGTERM},
    {"SIGTERM taken up at a safe point, through exit", true,
     [] {
         pc::set_signal_end(end_at_once);
         raise(SIGTERM);
         pc::signal_safe_point();
     },
     128 + SIGTERM},
    {"SIGSEGV", true, [] { raise(SIGSEGV); }, 128 + SIGSEGV},
    {"SIGBUS", true, [] { raise(SIGBUS); }, 128 + SIGBUS},
    {"SIGFPE", true, [] { raise(SIGFPE); }, 128 + SIGFPE},
    {"SIGILL", true, [] { raise(SIGILL); }, 128 + SIGILL},
    {"abort()", true, [] { std::abort(); }, 128 + SIGABRT},
};

TEST_F(HostTtyFixture, DeviceIsFreeWithItsSettingsAfterEveryEndOfTheProgram) {
    const std::string device = slave;
    const termios found = settings();
    for (const ProgramEnd& e : program_ends) {
        SCOPED_TRACE(e.how);
        pc::board_reset();
        int code = 0;
        if (e.in_child) {
            int status = in_child([&e, &device] {
                rlimit none{0, 0};
                setrlimit(RLIMIT_CORE, &none);  // the crashes leave no core file
                testing::internal::CaptureStderr();
                program_com1();
                // Held while the line is open, or a free device afterwards would prove nothing.
                if (open_as_next_program(device) != EBUSY) _exit(98);
                e.end();
            });
            code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            ASSERT_NE(code, 98) << "the device was not held while the line was open";
        } else {
            testing::internal::CaptureStderr();
            program_com1();
            testing::internal::GetCapturedStderr();
            ASSERT_EQ(open_as_next_program(device), EBUSY);
            e.end();
        }
        EXPECT_EQ(code, e.status);
        const int opened = open_as_next_program(device);
        EXPECT_EQ(opened, 0) << "the next program cannot have the device: "
                             << (opened > 0 ? std::strerror(opened) : "no answer");
        EXPECT_TRUE(same_settings(settings(), found)) << "the settings were not put back";
    }
}

TEST(HostDevice, VariableNamesTheDeviceElseAdaptersElseBuiltInPorts) {
    setenv("PAKDUMP_COM2", "/dev/serial/by-id/usb-Some_Cable-if00-port0", 1);
    EXPECT_EQ(pc::host_device_for(1), "/dev/serial/by-id/usb-Some_Cable-if00-port0");
    EXPECT_EQ(pc::host_device_for(5), "/dev/serial/by-id/usb-Some_Cable-if00-port0");
    unsetenv("PAKDUMP_COM2");
    setenv("PAKDUMP_COM1", "", 1);  // empty counts as not set
    std::error_code ec;
    if (!std::filesystem::exists("/dev/serial/by-id", ec)) {
        EXPECT_EQ(pc::host_device_for(0), "/dev/ttyS0");
        EXPECT_EQ(pc::host_device_for(1), "/dev/ttyS1");
    }
    unsetenv("PAKDUMP_COM1");
    EXPECT_STREQ(pc::host_device_variable(0), "PAKDUMP_COM1");
    EXPECT_STREQ(pc::host_device_variable(1), "PAKDUMP_COM2");
}

}  // namespace

namespace {

void other_layers_handler(int sig) {
    signal(sig, SIG_DFL);
    raise(sig);
}

TEST_F(HostTtyFixture, SettingsComeBackWhenAnotherLayerTookTheSignalLater) {
    int status = in_child([] {
        program_com1();
        // A layer that installs its own handler afterwards and does not chain.
        signal(SIGTERM, other_layers_handler);
        pc::port_out(0x3F8, 0x41);  // the line is used again
        raise(SIGTERM);
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(settings().c_lflag & (ICANON | ECHO), tcflag_t(ICANON | ECHO));
}

}  // namespace

// ---- The adapter's low-latency flag ---------------------------------------------------------

namespace {

// An adapter whose driver knows the serial flags, kept in memory that a forked child shares,
// so that the flags left after the child's end can be looked at.
struct FakeAdapter {
    int flags;
    int sets;  // TIOCSSERIAL requests
};
FakeAdapter* adapter = nullptr;

int adapter_ioctl(int, unsigned long request, void* arg) {
    auto* ss = static_cast<serial_struct*>(arg);
    if (request == TIOCGSERIAL) {
        *ss = serial_struct{};
        ss->flags = adapter->flags;
        return 0;
    }
    if (request == TIOCSSERIAL) {
        adapter->flags = ss->flags;
        ++adapter->sets;
        return 0;
    }
    errno = ENOTTY;
    return -1;
}

struct LowLatency : HostTtyFixture {
    pc::SerialIoctl before_call = nullptr;
    void SetUp() override {
        HostTtyFixture::SetUp();
        void* shared = mmap(nullptr, sizeof(FakeAdapter), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(shared, MAP_FAILED);
        adapter = static_cast<FakeAdapter*>(shared);
        before_call = pc::set_serial_ioctl(adapter_ioctl);
    }
    void TearDown() override {
        HostTtyFixture::TearDown();
        pc::set_serial_ioctl(before_call);
        munmap(adapter, sizeof(FakeAdapter));
        adapter = nullptr;
    }
};

constexpr int other_flag = ASYNC_SPD_HI;  // a flag of the user's that must stay as it is

struct Ending {
    const char* how;
    bool in_child;
    void (*end)();
};
const Ending endings[] = {
    {"the line is closed", false, [] { pc::board_reset(); }},
    {"the program exits", true, [] { std::exit(35); }},
    {"a signal ends it", true, [] { raise(SIGTERM); }},
    {"it crashes", true,
     [] {
         rlimit none{0, 0};
         setrlimit(RLIMIT_CORE, &none);
         raise(SIGABRT);
     }},
};

TEST_F(LowLatency, FlagAddedAtOpenIsTakenAwayAtEveryEndAndTheOthersStay) {
    for (const Ending& e : endings) {
        SCOPED_TRACE(e.how);
        pc::board_reset();
        adapter->flags = other_flag;
        adapter->sets = 0;
        if (e.in_child) {
            int status = in_child([&e] {
                testing::internal::CaptureStderr();
                program_com1();
                if (!(adapter->flags & ASYNC_LOW_LATENCY)) _exit(98);
                e.end();
            });
            EXPECT_NE(WIFEXITED(status) ? WEXITSTATUS(status) : 0, 98) << "low latency not set";
        } else {
            testing::internal::CaptureStderr();
            program_com1();
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(adapter->flags, other_flag | ASYNC_LOW_LATENCY);
            e.end();
        }
        EXPECT_EQ(adapter->flags, other_flag);
        EXPECT_EQ(adapter->sets, 2);
    }
}

TEST_F(LowLatency, FlagThatWasAlreadySetIsLeftAlone) {
    for (const Ending& e : endings) {
        SCOPED_TRACE(e.how);
        pc::board_reset();
        adapter->flags = other_flag | ASYNC_LOW_LATENCY;
        adapter->sets = 0;
        if (e.in_child) {
            in_child([&e] {
                testing::internal::CaptureStderr();
                program_com1();
                e.end();
            });
        } else {
            testing::internal::CaptureStderr();
            program_com1();
            testing::internal::GetCapturedStderr();
            e.end();
        }
        EXPECT_EQ(adapter->flags, other_flag | ASYNC_LOW_LATENCY);
        EXPECT_EQ(adapter->sets, 0);
    }
}

}  // namespace

// A COM port as the line, under Wine against a pseudo-terminal whose far end answers each byte
// b with b + 1 and 'S' with the line's rate (com_port_peer.py sets it up and names the port in
// PV_WINE_COM); without it only the tests of a port that cannot be opened run.
#include "platform/pc/host_tty.h"
#include "platform/pc/host_wait.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The host's own words for an error, as the line reports them ("Access is denied." on
// Windows, "Access denied." under Wine).
std::string host_reason(DWORD code) {
    char buf[256];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, buf, sizeof buf, nullptr);
    std::string text(buf, n < sizeof buf ? n : 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

const char* peer_port() {
    const char* p = std::getenv("PV_WINE_COM");
    return p && *p ? p : nullptr;
}

struct ComPort : ::testing::Test {
    std::shared_ptr<pc::HostTty> line;
    std::vector<std::uint8_t> got;

    void SetUp() override {
        pc::clear_waits();
        if (!peer_port()) GTEST_SKIP() << "no port with a peer (PV_WINE_COM)";
        open_line();
    }
    void TearDown() override {
        if (line) line->close();
        line.reset();
        pc::clear_waits();
    }
    void open_line() {
        std::string error;
        line = pc::HostTty::open(peer_port(), error);
        ASSERT_TRUE(line) << error;
        got.clear();
    }
    void send(const std::string& bytes) {
        for (char c : bytes) line->transmit(std::uint8_t(c));
    }
    // Waits (in host waits) until `n` bytes have come; gives up after 20 s of silence.
    void take(std::size_t n) {
        std::int64_t quiet_since = pc::monotonic_ns();
        while (got.size() < n && line->is_open()) {
            pc::host_wait(200);
            std::uint8_t b;
            bool any = false;
            while (line->receive(b)) {
                got.push_back(b);
                any = true;
            }
            if (any) quiet_since = pc::monotonic_ns();
            if (pc::monotonic_ns() - quiet_since > 20'000'000'000) break;
        }
    }
    // The rate the far end sees, in decimal.
    std::string far_rate() {
        got.clear();
        send("S");
        while (got.empty() || got.back() != '\n') {
            const std::size_t before = got.size();
            take(before + 1);
            if (got.size() == before) return "(no answer)";
        }
        return std::string(got.begin(), got.end() - 1);
    }
};

TEST_F(ComPort, BytesGoBothWaysAtTheDivisorsRate) {
    line->configure(12, 0x03);
    EXPECT_EQ(far_rate(), "9600");
    got.clear();
    send("hello");
    take(5);
    EXPECT_EQ(std::string(got.begin(), got.end()), "ifmmp");
    line->configure(1, 0x03);
    EXPECT_EQ(far_rate(), "115200");
}

TEST_F(ComPort, ManyBytesSentWithoutAWaitAllArriveInOrder) {
    line->configure(1, 0x03);
    std::string sent;
    for (int i = 0; i < 10000; ++i) sent.push_back(char('a' + i % 20));
    send(sent);
    take(sent.size());
    ASSERT_EQ(got.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i)
        ASSERT_EQ(got[i], std::uint8_t(sent[i] + 1)) << "at byte " << i;
}

TEST_F(ComPort, OriginalRateComesBackWhenTheLineIsClosed) {
    const std::string before = far_rate();
    line->configure(before == "2400" ? 48 : 96, 0x03);
    EXPECT_NE(far_rate(), before);
    line->close();
    EXPECT_FALSE(line->is_open());
    open_line();
    EXPECT_EQ(far_rate(), before);
}

TEST_F(ComPort, PortIsHeldForExclusiveUseAlsoUnderAnotherSpellingOfItsName) {
    std::string lower = peer_port();
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string& name : {std::string(peer_port()), lower, "\\\\.\\" + lower}) {
        SCOPED_TRACE(name);
        std::string error;
        EXPECT_FALSE(pc::HostTty::open(name, error));
        EXPECT_EQ(error, host_reason(ERROR_ACCESS_DENIED));
    }
    // The line in use goes on working.
    got.clear();
    send("a");
    take(1);
    EXPECT_EQ(std::string(got.begin(), got.end()), "b");
}

// Last of the peer's tests: the far end is gone for good afterwards. The line keeps the
// handle's error for the program and drops its modem inputs, so that the UART sees its
// carrier fall.
TEST_F(ComPort, PortWhoseFarEndHangsUpIsLostWithOneLineAndCarriesNothingMore) {
    EXPECT_EQ(line->lost_reason(), nullptr);
    EXPECT_EQ(line->modem_status(), 0xB0);
    testing::internal::CaptureStderr();
    send("H");
    take(1);
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(line->is_open());
    const std::string note = std::string("lost ") + peer_port() + ": ";
    EXPECT_EQ(text.rfind(note, 0), 0u) << text;
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    ASSERT_NE(line->lost_reason(), nullptr);
    EXPECT_EQ(note + line->lost_reason() + "\n", text);
    EXPECT_EQ(line->modem_status(), 0x00);
    EXPECT_TRUE(line->transmit('x')) << "a byte without a line goes nowhere";
    std::uint8_t b;
    EXPECT_FALSE(line->receive(b));
}

TEST(ComPortNames, PortThatCannotBeOpenedGivesTheHostsReasonOnOneLine) {
    for (const char* name : {"COM231", "com231", "\\\\.\\COM231"}) {
        SCOPED_TRACE(name);
        std::string error;
        EXPECT_FALSE(pc::HostTty::open(name, error));
        EXPECT_EQ(error, host_reason(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(error.find_first_of("\r\n"), std::string::npos);
    }
}

TEST(ComPortNames, VariableNamesThePortElseCom1AndCom2) {
    _putenv_s("PAKDUMP_COM1", "");
    _putenv_s("PAKDUMP_COM2", "");
    EXPECT_EQ(pc::host_device_for(0), "COM1");
    EXPECT_EQ(pc::host_device_for(1), "COM2");
    _putenv_s("PAKDUMP_COM2", "\\\\.\\COM12");
    EXPECT_EQ(pc::host_device_for(1), "\\\\.\\COM12");
    _putenv_s("PAKDUMP_COM2", "");
}

TEST(ComPortNames, MissingPortLeavesOneStderrLineNamingTheVariable) {
    _putenv_s("PAKDUMP_COM2", "COM231");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(pc::attach_host_line(1));
    const std::string text = testing::internal::GetCapturedStderr();
    _putenv_s("PAKDUMP_COM2", "");
    EXPECT_EQ(text.rfind("cannot open COM231: ", 0), 0u) << text;
    EXPECT_NE(text.find(" (set PAKDUMP_COM2)\n"), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
}

}  // namespace

// Function 57h, a file's date and time by handle: get (AL 0) into CX and DX, set (AL 1)
// from them, in the DOS packed form, on real files in a temporary folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <ostream>
#include <string>

#include "platform/dos/dos.h"
#include "tests/common/dos_machine.h"
#include "tests/common/dos_calls.h"

namespace {

using test_common::call;
using test_common::call_name;

namespace fs = std::filesystem;

std::uint16_t packed_date(int year, int month, int day) {
    return std::uint16_t(((year - 1980) << 9) | (month << 5) | day);
}
std::uint16_t packed_time(int hour, int minute, int second) {
    return std::uint16_t((hour << 11) | (minute << 5) | (second / 2));
}

// The host's modification time of `p`, as a local calendar time.
std::tm host_mtime(const fs::path& p) {
    const std::time_t t = test_common::modified_time(p);
    EXPECT_NE(t, 0);
    return test_common::local_time(t);
}

struct FileDateTime : ::testing::Test {
    fs::path root;

    void SetUp() override {
        root = test_common::make_temp_folder("/tmp/pv-57h-XXXXXX");
        ASSERT_FALSE(root.empty());
        dos::machine_start(test_common::machine_config(root.string()));
    }
    void TearDown() override { fs::remove_all(root); }

    static int handle_of(std::uint16_t function, const char* name) {
        pc::CpuRegs r;
        r.ptr = const_cast<char*>(name);
        r = call(function, r);
        EXPECT_FALSE(r.carry()) << name << ": error " << r.ax;
        return r.carry() ? -1 : int(r.ax);
    }
    static int create(const char* name) { return handle_of(0x3C00, name); }
    static int open(const char* name) { return handle_of(0x3D02, name); }
    static void close(int handle) {
        pc::CpuRegs r;
        r.bx = std::uint16_t(handle);
        EXPECT_FALSE(call(0x3E00, r).carry());
    }
    static void write(int handle, const std::string& data) {
        pc::CpuRegs r;
        r.bx = std::uint16_t(handle);
        r.cx = std::uint16_t(data.size());
        r.ptr = const_cast<char*>(data.data());
        EXPECT_FALSE(call(0x4000, r).carry());
    }
    static pc::CpuRegs get(int handle) {
        pc::CpuRegs r;
        r.bx = std::uint16_t(handle);
        return call(0x5700, r);
    }
    static pc::CpuRegs set(int handle, std::uint16_t date, std::uint16_t time) {
        pc::CpuRegs r;
        r.bx = std::uint16_t(handle);
        r.cx = time;
        r.dx = date;
        return call(0x5701, r);
    }
};

struct Stamp {
    const char* what;
    int year, month, day, hour, minute, second;
};
void PrintTo(const Stamp& s, std::ostream* os) { *os << s.what; }

struct FileDateTimeStamps : FileDateTime, ::testing::WithParamInterface<Stamp> {};

TEST_P(FileDateTimeStamps, SetIsReportedByTheHandleKeptByTheFileAndReadAfterReopening) {
    const Stamp& s = GetParam();
    const std::uint16_t date = packed_date(s.year, s.month, s.day);
    const std::uint16_t time = packed_time(s.hour, s.minute, s.second);
    const int h = create("STAMP.TXT");
    ASSERT_GE(h, 0);
    write(h, "before");
    pc::CpuRegs r = set(h, date, time);
    ASSERT_FALSE(r.carry()) << "error " << r.ax;
    r = get(h);
    ASSERT_FALSE(r.carry());
    EXPECT_EQ(r.dx, date);
    EXPECT_EQ(r.cx, time);
    write(h, " and after: a write does not move a date that was set");
    close(h);

    const std::tm tm = host_mtime(root / "STAMP.TXT");
    EXPECT_EQ(tm.tm_year + 1900, s.year);
    EXPECT_EQ(tm.tm_mon + 1, s.month);
    EXPECT_EQ(tm.tm_mday, s.day);
    EXPECT_EQ(tm.tm_hour, s.hour);
    EXPECT_EQ(tm.tm_min, s.minute);
    EXPECT_EQ(tm.tm_sec, s.second);

    const int again = open("STAMP.TXT");
    ASSERT_GE(again, 0);
    r = get(again);
    ASSERT_FALSE(r.carry());
    EXPECT_EQ(r.dx, date);
    EXPECT_EQ(r.cx, time);
    close(again);
}

INSTANTIATE_TEST_SUITE_P(Packed, FileDateTimeStamps,
                         ::testing::Values(Stamp{"FirstDayOf1980", 1980, 1, 1, 0, 0, 0},
                                           Stamp{"LeapDayLastSecond", 2024, 2, 29, 23, 59, 58},
                                           Stamp{"MorningInSummer", 2026, 7, 15, 8, 5, 42},
                                           Stamp{"LastDayOf2107", 2107, 12, 31, 12, 30, 0}),
                         [](const ::testing::TestParamInfo<Stamp>& p) {
                             return std::string(p.param.what);
                         });

TEST_F(FileDateTime, GetReportsTheHostModificationTimeInThePackedForm) {
    const int h = create("HOST.TXT");
    ASSERT_GE(h, 0);
    std::tm tm{};
    tm.tm_year = 2001 - 1900;
    tm.tm_mon = 9 - 1;
    tm.tm_mday = 9;
    tm.tm_hour = 17;
    tm.tm_min = 45;
    tm.tm_sec = 31;  // odd seconds: the packed form keeps them halved
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    ASSERT_TRUE(test_common::set_modified(root / "HOST.TXT", t));
    const pc::CpuRegs r = get(h);
    ASSERT_FALSE(r.carry());
    EXPECT_EQ(r.dx, packed_date(2001, 9, 9));
    EXPECT_EQ(r.cx, packed_time(17, 45, 30));
    close(h);
}

TEST_F(FileDateTime, HostTimeBefore1980IsReportedAsItsFirstDay) {
    const int h = create("OLD.TXT");
    ASSERT_GE(h, 0);
    ASSERT_TRUE(test_common::set_modified(root / "OLD.TXT", 86400 * 365));  // early 1971
    const pc::CpuRegs r = get(h);
    ASSERT_FALSE(r.carry());
    EXPECT_EQ(r.dx, packed_date(1980, 1, 1));
    EXPECT_EQ(r.cx, 0);
    close(h);
}

struct Refusal {
    const char* what;
    std::uint16_t ax;
    int handle;  // -1: a handle that was opened and closed again
    std::uint16_t error;
};
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.what; }

struct FileDateTimeRefusals : FileDateTime, ::testing::WithParamInterface<Refusal> {};

TEST_P(FileDateTimeRefusals, FailWithTheirError) {
    const Refusal& c = GetParam();
    int handle = c.handle;
    if (handle < 0) {
        handle = create("GONE.TXT");
        close(handle);
    }
    pc::CpuRegs r;
    r.bx = std::uint16_t(handle);
    r.cx = packed_time(1, 2, 4);
    r.dx = packed_date(1999, 1, 2);
    r = call(c.ax, r);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, c.error);
}

INSTANTIATE_TEST_SUITE_P(Errors, FileDateTimeRefusals,
                         ::testing::Values(Refusal{"SubfunctionTwo", 0x5702, 1, 1},
                                           Refusal{"SubfunctionFF", 0x57FF, 1, 1},
                                           Refusal{"GetOnAHandleNeverOpened", 0x5700, 42, 6},
                                           Refusal{"SetOnAHandleNeverOpened", 0x5701, 42, 6},
                                           Refusal{"GetOnAClosedHandle", 0x5700, -1, 6},
                                           Refusal{"SetOnAClosedHandle", 0x5701, -1, 6}),
                         [](const ::testing::TestParamInfo<Refusal>& p) {
                             return std::string(p.param.what);
                         });

TEST_F(FileDateTime, ADeviceReportsThePresentDateAndTakesASetWithoutKeepingIt) {
    std::uint16_t before_date = 0, after_date = 0;
    {
        const std::time_t now = std::time(nullptr);
        const std::tm tm = test_common::local_time(now);
        before_date = packed_date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    }
    ASSERT_FALSE(set(1, packed_date(1990, 5, 5), 0).carry());
    const pc::CpuRegs r = get(1);
    {
        const std::time_t now = std::time(nullptr);
        const std::tm tm = test_common::local_time(now);
        after_date = packed_date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    }
    ASSERT_FALSE(r.carry());
    EXPECT_TRUE(r.dx == before_date || r.dx == after_date) << r.dx;
}

}  // namespace

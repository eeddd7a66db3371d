// The paced line's byte schedule: late wake-ups do not slow the line down, an idle line does
// not burst, and a long run keeps the rate to the nanosecond.
#include <gtest/gtest.h>

#include "peers/handheld/pacer.h"

namespace {

using handheld::Nanos;
using handheld::Pacer;

constexpr Nanos kSecond = 1'000'000'000;
constexpr Nanos kStart = 5 * kSecond;

// Sends `count` bytes, each as soon as the schedule allows plus `late` ns; returns the time
// the last one left.
Nanos send_run(Pacer& p, Nanos start, int count, Nanos late) {
    Nanos now = start, last = start;
    for (int i = 0; i < count; ++i) {
        if (i > 0) now = p.next_at() + late;
        EXPECT_TRUE(p.may_send(now));
        p.sent(now);
        last = now;
    }
    return last;
}

TEST(Pacer, WakeUpsLateByLessThanAByteKeepTheLineRate) {
    // 9600 bytes at 9600 baud (10 bits each) take exactly 10 s of schedule, however late
    // each wake-up is, as long as it is less than a byte time late.
    for (Nanos late : {Nanos(0), Nanos(50'000), Nanos(958'000), Nanos(1'041'000)}) {
        SCOPED_TRACE(late);
        Pacer p;
        p.set_rate(9600);
        send_run(p, kStart, 9600, late);
        EXPECT_EQ(p.next_at(), kStart + 10 * kSecond);
    }
}

TEST(Pacer, ByteTimesFollowTheRate) {
    struct Case {
        long rate;
        Nanos byte;
    };
    for (Case c : {Case{9600, 1'041'666}, Case{115200, 86'805}, Case{300, 33'333'333}}) {
        Pacer p;
        p.set_rate(c.rate);
        EXPECT_EQ(p.byte_time(), c.byte) << c.rate;
        // The rate holds exactly over a whole second of bytes.
        send_run(p, kStart, int(c.rate / 10), 0);
        EXPECT_EQ(p.next_at(), kStart + kSecond) << c.rate;
    }
}

TEST(Pacer, ASecondByteWaitsAByteTime) {
    Pacer p;
    p.set_rate(9600);
    EXPECT_TRUE(p.may_send(kStart));
    p.sent(kStart);
    EXPECT_FALSE(p.may_send(kStart + 1'041'665));
    EXPECT_TRUE(p.may_send(kStart + 1'041'666));
}

TEST(Pacer, AnIdleLineStartsANewRunInsteadOfBursting) {
    Pacer p;
    p.set_rate(9600);
    send_run(p, kStart, 10, 0);
    // Nothing to send for a second, then a byte: the next one waits a whole byte time
    // after it, not the bytes the idle second would have held.
    const Nanos later = p.next_at() + kSecond;
    p.sent(later);
    EXPECT_EQ(p.next_at(), later + 1'041'666);
    EXPECT_FALSE(p.may_send(later + 1'000'000));
}

TEST(Pacer, AWakeUpAWholeByteLateStartsANewRun) {
    Pacer p;
    p.set_rate(9600);
    p.sent(kStart);
    const Nanos late = p.next_at() + p.byte_time();
    p.sent(late);
    EXPECT_EQ(p.next_at(), late + p.byte_time());
}

TEST(Pacer, ARateChangeTakesEffectAfterTheByteOnTheLine) {
    Pacer p;
    p.set_rate(9600);
    p.sent(kStart);
    const Nanos end_of_byte = p.next_at();
    p.set_rate(19200);
    EXPECT_EQ(p.next_at(), end_of_byte);
    p.sent(end_of_byte);
    EXPECT_EQ(p.next_at(), end_of_byte + 520'833);
}

}  // namespace

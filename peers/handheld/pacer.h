// When the next byte of a paced line may leave: the bytes of a run of output follow one
// another on an absolute schedule, so that a late wake-up shortens the next gap instead of
// pushing every later byte back. A byte is 10 bits (8N1) at the line rate.
//
// How this works. A run starts when a byte is written on an idle line (nothing sent for a
// byte time or more); its k-th byte may leave at start + k * 10 s / rate, in nanoseconds and
// without rounding, so a run of any length keeps the rate exactly. A wake-up later than a
// whole byte time ends the run: the line stood idle, and the bytes it missed are not sent in
// a burst afterwards.
#pragma once

#include <cstdint>

namespace handheld {

using Nanos = std::int64_t;

class Pacer {
public:
    // Bits per second; a change starts a new run.
    void set_rate(long rate);
    long rate() const { return rate_; }
    // Nanoseconds of one byte at the rate (rounded down).
    Nanos byte_time() const;

    // True when a byte may leave at `now`.
    bool may_send(Nanos now) const { return now >= next_; }
    // The time from which the next byte may leave.
    Nanos next_at() const { return next_; }
    // A byte left at `now` (at or after next_at()).
    void sent(Nanos now);

private:
    Nanos at(std::int64_t bytes) const;

    long rate_ = 9600;
    Nanos run_start_ = 0;
    std::int64_t run_bytes_ = 0;  // bytes sent since run_start_
    Nanos next_ = 0;
};

}  // namespace handheld

// The absolute byte schedule of a paced line.
#include "peers/handheld/pacer.h"

namespace handheld {

namespace {
constexpr Nanos bit_ns_times_rate = 10'000'000'000;  // 10 bits, in nanoseconds times bits/s
}

void Pacer::set_rate(long rate) {
    if (rate <= 0 || rate == rate_) return;
    rate_ = rate;
    // The byte on the line goes on at the old rate; the next run starts where it ends.
    run_start_ = next_;
    run_bytes_ = 0;
}

Nanos Pacer::byte_time() const { return bit_ns_times_rate / rate_; }

Nanos Pacer::at(std::int64_t bytes) const {
    // Split so that the product cannot overflow over a run of any length.
    const std::int64_t whole = bytes / rate_, part = bytes % rate_;
    return run_start_ + whole * bit_ns_times_rate + part * bit_ns_times_rate / rate_;
}

void Pacer::sent(Nanos now) {
    if (now - next_ >= byte_time()) {
        // The line stood idle: a new run starts with this byte.
        run_start_ = now;
        run_bytes_ = 0;
    }
    ++run_bytes_;
    next_ = at(run_bytes_);
}

}  // namespace handheld

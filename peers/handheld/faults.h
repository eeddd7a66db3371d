// Line faults for the handheld's side of the link, reproducible from a seed.
//
// With rate r, each frame in each direction meets one fault with probability r: a damaged
// byte, a lost byte or a repeated byte at a random place in the frame, or the whole frame
// lost; frames that we send may also be repeated. Only data frames and link requests are
// repeated: the PC takes a second acknowledgement, reaching it after it has gone back to
// its connected state, as a protocol violation, and a repeated frame towards us would draw
// such a second acknowledgement.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "peers/handheld/frame.h"
#include "peers/handheld/pack.h"

namespace handheld {

class FaultInjector {
public:
    FaultInjector(double rate, std::uint64_t seed) : rate_(rate), rng_(seed) {}

    bool enabled() const { return rate_ > 0 && active_; }
    // Faults stop for good (the run's closing exchange is left intact).
    void stop() { active_ = false; }

    // The bytes to put on the line for one frame that we send; `note` says what was done.
    std::vector<std::uint8_t> outgoing(const std::vector<std::uint8_t>& wire, const Frame& frame,
                                       std::string& note);

    // One byte from the line: writes the 0, 1 or 2 bytes that reach our decoder into `out`
    // and returns their number. `frame_start` is true when the byte may begin a frame (the
    // decoder is between frames), where the fault for the coming frame is chosen.
    std::size_t incoming(std::uint8_t byte, bool frame_start, std::uint8_t out[2],
                         std::string& note);
    // Called for every intact frame decoded; false when it is to be lost.
    bool keep_incoming_frame(std::string& note);

    unsigned faults() const { return faults_; }

private:
    enum class Kind { none, damage_byte, lose_byte, repeat_byte, lose_frame, repeat_frame };
    Kind pick(bool may_repeat_frame);

    double rate_;
    Random rng_;
    bool active_ = true;
    unsigned faults_ = 0;
    // The fault planned for the incoming frame being received.
    Kind in_kind_ = Kind::none;
    std::size_t in_at_ = 0;
    std::size_t in_count_ = 0;
    bool in_frame_ = false;
};

}  // namespace handheld

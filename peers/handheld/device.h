// The whole handheld behind its serial connector: line faults, the frame decoder, the link
// peer and the run's session, wired together. Bytes from the line go in through `receive`;
// the bytes to put on the line collect in `output`. The pseudo-terminal loop and the tests
// drive the same object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "peers/handheld/faults.h"
#include "peers/handheld/frame.h"
#include "peers/handheld/peer.h"
#include "peers/handheld/session.h"

namespace handheld {

class Device {
public:
    using Log = std::function<void(const std::string& line)>;

    Device(SessionConfig config, double fault_rate, std::uint64_t seed, Log log = {});

    // Bytes that arrived from the PC.
    void receive(const std::uint8_t* bytes, std::size_t n, Micros now);
    // Runs the timers; call whenever `next_deadline` has passed (and after `receive`).
    void tick(Micros now);
    Micros next_deadline() const;
    // Bytes waiting to go to the PC, oldest first; the caller takes them off the front.
    std::deque<std::uint8_t>& output() { return output_; }

    void set_byte_time(Micros byte_time) { peer_.set_byte_time(byte_time); }
    Session& session() { return session_; }
    const LinkPeer& peer() const { return peer_; }
    const FaultInjector& faults() const { return faults_; }

private:
    void take(std::uint8_t byte, Micros now);
    void note(const std::string& line) {
        if (log_) log_(line);
    }

    Log log_;
    FaultInjector faults_;
    std::deque<std::uint8_t> output_;
    LinkPeer peer_;
    Session session_;
    FrameDecoder decoder_;
    std::string fault_note_;
};

}  // namespace handheld

// The handheld wired together: line faults, frame decoder, link peer and session (device.h).
#include "peers/handheld/device.h"

#include <algorithm>
#include <utility>

namespace handheld {

// Passes each byte from the line through the fault injector into the decoder, and hands intact
// frames to the link peer, after which the session is polled. Frames that the peer sends come back
// through the callback given to it here, meet their own faults and collect in output_. Both
// directions share one injector and one fault note.
Device::Device(SessionConfig config, double fault_rate, std::uint64_t seed, Log log)
    : log_(std::move(log)),
      faults_(fault_rate, seed ^ 0x5EEDFA17ull),
      peer_(
          [this](const std::vector<std::uint8_t>& wire, const Frame& frame) {
              note("-> " + describe_frame(frame));
              // The frame is logged before its fault is applied, so the log shows it even when
              // nothing of it reaches the line.
              const std::vector<std::uint8_t> bytes = faults_.outgoing(wire, frame, fault_note_);
              if (!fault_note_.empty()) note(fault_note_);
              output_.insert(output_.end(), bytes.begin(), bytes.end());
          },
          LinkTiming{}, log_),
      session_(std::move(config), peer_, log_) {}

void Device::take(std::uint8_t byte, Micros now) {
    std::uint8_t bytes[2];
    // The decoder is asked for its state before it gets this byte. The injector may return 0 bytes
    // for a loss or 2 for a repeat.
    const std::size_t n = faults_.incoming(byte, !decoder_.inside_frame(), bytes, fault_note_);
    if (!fault_note_.empty()) note(fault_note_);
    for (std::size_t i = 0; i < n; ++i) {
        switch (decoder_.push(bytes[i])) {
        case FrameDecoder::Result::none: break;
        case FrameDecoder::Result::damaged:
            note("<- damaged frame");
            peer_.on_damaged(now);
            break;
        case FrameDecoder::Result::frame:
            if (!faults_.keep_incoming_frame(fault_note_)) {
                note(fault_note_);
                break;
            }
            note("<- " + describe_frame(decoder_.frame()));
            peer_.on_frame(decoder_.frame(), now);
            break;
        }
    }
}

void Device::receive(const std::uint8_t* bytes, std::size_t n, Micros now) {
    for (std::size_t i = 0; i < n; ++i) {
        take(bytes[i], now);
        // Each message is handled before the next byte, as on the device.
        session_.poll(now);
        // Tested after each byte, so that the rest of the same buffer already passes without
        // faults.
        if (session_.served()) faults_.stop();
    }
}

void Device::tick(Micros now) {
    // The peer's timers run first, so the session is polled on the state they leave.
    peer_.tick(now);
    session_.poll(now);
    if (session_.served()) faults_.stop();
}

Micros Device::next_deadline() const {
    return std::min(peer_.next_deadline(), session_.next_deadline());
}

}  // namespace handheld

// One run of the handheld: boot service, code download, the dump code's messages and the
// pack (session.h).
#include "peers/handheld/session.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace handheld {
namespace {

// The boot service's answer to the one-byte 0: ready, service version 1, then the text by
// which the simulator makes itself known (a handheld sends only the two bytes). The dump
// tool sends its stand-in code file only after this text.
const std::vector<std::uint8_t> kBootReply = {0x00, 0x01};
constexpr char kIdentity[] = "tabulon-sim: a simulator, not a handheld";
// Counts code bytes only; the two address bytes in front of them come on top, so a full chunk
// message is 202 bytes long.
constexpr std::size_t kChunkMax = 200;

// Shows at most the first eight bytes and then the full size: {0x02, 0x00} becomes "02 00 (2
// bytes)", while a longer message gets " ..." before its size.
std::string hex_bytes(const std::vector<std::uint8_t>& m) {
    if (m.empty()) return "an empty message";
    std::string text;
    char b[8];
    for (std::size_t i = 0; i < m.size() && i < 8; ++i) {
        std::snprintf(b, sizeof b, "%s%02X", i ? " " : "", m[i]);
        text += b;
    }
    if (m.size() > 8) text += " ...";
    return text + " (" + std::to_string(m.size()) + " bytes)";
}

std::string reason_text(std::uint8_t reason) {
    char b[80];
    const char* meaning = reason == 0x00   ? "normal end"
                          : reason == 0xC1 ? "its retries ran out"
                          : reason == 0xDC ? "a message was longer than its buffer"
                                           : "unknown reason";
    std::snprintf(b, sizeof b, "reason 0x%02X, %s", reason, meaning);
    return b;
}

}  // namespace

const char* Session::phase_name(Phase phase) {
    switch (phase) {
    case Phase::boot_connect: return "waiting for the PC to connect to the boot service";
    case Phase::boot_name: return "boot service: waiting for the answer to the service name";
    case Phase::boot_length: return "boot service: waiting for the code length";
    case Phase::boot_chunks: return "boot service: taking the code chunks";
    case Phase::boot_done: return "boot service: code complete, waiting for the PC's disconnect";
    case Phase::dump_connect: return "dump code: waiting for the PC's second connect";
    case Phase::keepalive: return "dump code: waiting for the keep-alive echo or the start message";
    case Phase::keepalive_pause: return "dump code: between keep-alive messages";
    case Phase::ready: return "dump code: waiting for the ready byte";
    case Phase::finishing: return "dump code: pack served, waiting for the PC's disconnect";
    case Phase::ended: return "run ended";
    case Phase::failed: return "run failed";
    }
    return "?";
}

Session::Session(SessionConfig config, LinkPeer& peer, Log log)
    : config_(std::move(config)), peer_(peer), log_(std::move(log)) {
    // Reads config_ and not the parameter, which has been moved from by now. The image is
    // relocated once here, so each chunk can be compared byte by byte with what must arrive.
    expected_ = relocated_image(config_.code, config_.load_address);
}

// The first outcome stands: a later failure neither replaces the recorded reason nor turns an
// ended run into a failed one.
void Session::fail(const std::string& why) {
    if (over()) return;
    failure_ = why;
    phase_ = Phase::failed;
}

// The phase name goes into the text before fail() changes phase_, so the message tells where the
// run stood when the error came.
void Session::protocol_error(const std::string& what) {
    fail(what + " (" + phase_name(phase_) + ")");
}

// The pause between keep-alives is the session's only timer; the link's retransmission deadline
// comes from the peer's own next_deadline().
Micros Session::next_deadline() const {
    return phase_ == Phase::keepalive_pause ? keepalive_due_ : kNever;
}

// Each event is moved out and popped before its handler runs. The loop stops as soon as the run is
// over and leaves later events in the queue. The timer is checked last, so a connect or an echo
// handled in this call has already updated the phase and the due time.
void Session::poll(Micros now) {
    auto& events = peer_.events();
    while (!events.empty() && !over()) {
        LinkEvent e = std::move(events.front());
        events.pop_front();
        switch (e.kind) {
        case LinkEvent::Kind::connected: on_connected(now); break;
        case LinkEvent::Kind::message: on_message(e.data, now); break;
        case LinkEvent::Kind::disconnected: on_disconnected(e.reason); break;
        }
    }
    if (phase_ == Phase::keepalive_pause && now >= keepalive_due_) send_keepalive(now);
}

// A fresh keep-alive takes the next count as its second byte: 01 00, then 01 01, and after 01 FF
// again 01 00. With fresh false the bytes stay as they were, and so does the count.
void Session::send_keepalive(Micros now, bool fresh) {
    if (fresh) keepalive_[1] = static_cast<std::uint8_t>(keepalives_++);
    send({keepalive_[0], keepalive_[1]}, now);
    phase_ = Phase::keepalive;
}

void Session::on_connected(Micros now) {
    switch (phase_) {
    case Phase::boot_connect:
    case Phase::boot_name:
    case Phase::boot_length:
    case Phase::boot_chunks:
        if (phase_ != Phase::boot_connect)
            note("the PC connected again: the boot service starts over");
        else note("connected to the boot service");
        // A new connection restarts the download from byte 0, and clearing the fault gives the PC
        // another try after a refusal. The expected address is set again when the code length
        // arrives.
        download_fault_.clear();
        code_received_ = 0;
        send({'B', 'O', 'O', 'T'}, now);
        phase_ = Phase::boot_name;
        return;
    case Phase::boot_done:
        note("the PC connected without the download's disconnect: the dump code takes over");
        [[fallthrough]];
    case Phase::dump_connect:
        note("dump code connected");
        send_keepalive(now);
        return;
    // From the pause, the resend also returns the phase to keepalive, so the old due time no
    // longer counts and a new echo must come first.
    case Phase::keepalive:
    case Phase::keepalive_pause:
        // Our answer to its link request was lost and the PC asked again: the same message
        // goes out again, so that a copy that the PC took already reads as a repeat.
        send_keepalive(now, false);
        return;
    default: protocol_error("the PC connected again in the middle of the run"); return;
    }
}

// Leaves download_fault_ empty when the chunk is good and otherwise stores the first fault found.
// It does not advance code_received_ or next_address_; the caller does that after a good chunk.
void Session::check_chunk(const std::vector<std::uint8_t>& m) {
    char b[200];
    // Two address bytes and at least one code byte are needed; this test also keeps the
    // subtraction of 2 below from wrapping around.
    if (m.size() < 3) {
        std::snprintf(b, sizeof b, "a chunk message of %zu bytes carries no code", m.size());
        download_fault_ = b;
        return;
    }
    const std::uint16_t address = static_cast<std::uint16_t>(m[0] << 8 | m[1]);
    const std::size_t k = m.size() - 2;
    const std::size_t pc_length = config_.code.image.size();
    // Every chunk but the last must be full. For an image of 450 bytes the sizes are 200, 200 and
    // then min(200, 450 - 400) = 50.
    const std::size_t want =
        std::min(kChunkMax, pc_length > code_received_ ? pc_length - code_received_ : kChunkMax);
    // Chunks must follow each other without gaps, overlaps or repeats. With load address 0x2000,
    // the chunk after the first 200 bytes must be addressed 0x20C8.
    if (address != next_address_) {
        std::snprintf(b, sizeof b, "chunk %zu is addressed 0x%04X, expected 0x%04X",
                      code_received_ / kChunkMax + 1, address, next_address_);
        download_fault_ = b;
        return;
    }
    if (k != want) {
        std::snprintf(b, sizeof b, "chunk at 0x%04X holds %zu bytes, expected %zu", address, k,
                      want);
        download_fault_ = b;
        return;
    }
    for (std::size_t i = 0; i < k; ++i) {
        const std::size_t offset = code_received_ + i;
        if (offset >= expected_.size() || m[2 + i] == expected_[offset]) continue;
        // Only the wording of the fault depends on this. For a relocated word the message also
        // shows the value in the code file and the load address, since the expected byte differs
        // from the file's.
        if (is_relocated_byte(config_.code, offset)) {
            // A relocation entry r covers the bytes r and r + 1, so offset 11 belongs to the entry
            // 10. Dereferencing the result relies on is_relocated_byte having found such an entry.
            const std::size_t o = *std::find_if(
                config_.code.relocations.begin(), config_.code.relocations.end(),
                [offset](std::uint16_t r) { return offset == r || offset == r + 1u; });
            std::snprintf(b, sizeof b,
                          "image byte %zu (of the relocated word at offset %zu: 0x%02X%02X + load "
                          "address 0x%04X = "
                          "0x%02X%02X) arrived as 0x%02X",
                          offset, o, config_.code.image[o], config_.code.image[o + 1],
                          config_.load_address, expected_[o], expected_[o + 1], m[2 + i]);
        } else {
            std::snprintf(b, sizeof b,
                          "image byte %zu arrived as 0x%02X, the code file holds 0x%02X", offset,
                          m[2 + i], expected_[offset]);
        }
        download_fault_ = b;
        return;
    }
}

void Session::on_message(const std::vector<std::uint8_t>& m, Micros now) {
    switch (phase_) {
    case Phase::boot_name:
        if (m.size() != 1 || m[0] != 0)
            return protocol_error("the boot service expected the one-byte message 0, got " +
                                  hex_bytes(m));
        {
            std::vector<std::uint8_t> reply = kBootReply;
            // The - 1 leaves out the terminating zero of the array, so only the text follows the
            // two reply bytes.
            if (config_.identify)
                reply.insert(reply.end(), kIdentity, kIdentity + sizeof kIdentity - 1);
            send(std::move(reply), now);
        }
        phase_ = Phase::boot_length;
        return;
    case Phase::boot_length: {
        if (m.size() != 2)
            return protocol_error("the code length message must be 2 bytes, got " + hex_bytes(m));
        // High byte first: the bytes 01 C2 give 256 + 194 = 450.
        const std::size_t n = static_cast<std::size_t>(m[0] << 8 | m[1]);
        // A wrong length does not stop the exchange here. The load address is still sent, and the
        // recorded fault makes the first chunk be refused.
        if (n != config_.code.image.size())
            download_fault_ = "the code length is " + std::to_string(n) +
                              ", the code file's image has " +
                              std::to_string(config_.code.image.size()) + " bytes";
        send({static_cast<std::uint8_t>(config_.load_address >> 8),
              static_cast<std::uint8_t>(config_.load_address)},
             now);
        next_address_ = config_.load_address;
        code_received_ = 0;
        phase_ = Phase::boot_chunks;
        char b[80];
        std::snprintf(b, sizeof b, "code length %zu, load address 0x%04X", n, config_.load_address);
        note(b);
        return;
    }
    case Phase::boot_chunks: {
        // Once a fault is recorded, further chunks are not checked but refused with the same
        // reason, until a new connection clears it.
        if (download_fault_.empty()) check_chunk(m);
        if (!download_fault_.empty()) {
            note("download refused: " + download_fault_);
            send({kChunkRefused}, now);
            return;
        }
        // The size is at least 3 here, because check_chunk records a fault for anything shorter.
        const std::size_t k = m.size() - 2;
        code_received_ += k;
        next_address_ = static_cast<std::uint16_t>(next_address_ + k);
        send({kChunkStored}, now);
        if (code_received_ >= config_.code.image.size()) {
            note("code image complete: " + std::to_string(code_received_) +
                 " bytes, checksum and " + std::to_string(config_.code.relocations.size()) +
                 " relocated words as expected");
            phase_ = Phase::boot_done;
        }
        return;
    }
    case Phase::keepalive:
        // This test cannot take an echo for a start message, since the first byte of a keep-alive
        // stays 1. The second byte of the start message is not looked at.
        if (m.size() == 2 && m[0] == 2) {
            note("start message");
            // The empty message takes the place of the length and the status follows as a message
            // of its own, so the order of the two sends matters. No ready byte is awaited
            // afterwards.
            if (config_.status >= 0) {
                send({}, now);
                send({static_cast<std::uint8_t>(config_.status)}, now);
                status_sent_ = true;
                phase_ = Phase::finishing;
                note("no pack served: empty message and status " + std::to_string(config_.status));
            } else {
                send({config_.length_bytes[0], config_.length_bytes[1], config_.length_bytes[2]},
                     now);
                phase_ = Phase::ready;
            }
            return;
        }
        // Both bytes must match the latest keep-alive; an echo with an older count ends the run as
        // a protocol error.
        if (m.size() == 2 && m[0] == keepalive_[0] && m[1] == keepalive_[1]) {
            keepalive_due_ = now + config_.keepalive_interval;
            phase_ = Phase::keepalive_pause;
            return;
        }
        return protocol_error("expected the echo of the keep-alive " +
                              hex_bytes({keepalive_[0], keepalive_[1]}) +
                              " or a start message, got " + hex_bytes(m));
    case Phase::ready:
        if (m.size() != 1 || m[0] != 0)
            return protocol_error("expected the ready byte 0, got " + hex_bytes(m));
        // The end is noticed at the ready byte after the last block, not when that block is sent.
        // An image of 600 bytes in blocks of 256 goes out as 256, 256 and 88, and the fourth ready
        // byte leads to finishing. An empty image finishes at the first one.
        if (offset_ >= config_.image.size()) {
            note("pack served: " + std::to_string(config_.image.size()) + " bytes in " +
                 std::to_string(blocks_sent_) + " blocks");
            phase_ = Phase::finishing;
            return;
        }
        // With fail_after 2, two blocks are served and the third ready byte gets the empty message
        // and the status. Since the end of the image is tested first, a value equal to or above
        // the number of blocks has no effect.
        if (config_.fail_after >= 0 &&
            blocks_sent_ == static_cast<std::size_t>(config_.fail_after)) {
            send({}, now);
            send({config_.fail_status}, now);
            status_sent_ = true;
            phase_ = Phase::finishing;
            note("failing after " + std::to_string(blocks_sent_) + " blocks with status " +
                 std::to_string(config_.fail_status));
            return;
        }
        send_next_block(now);
        return;
    default: return protocol_error("unexpected message " + hex_bytes(m));
    }
}

// The caller has made sure that offset_ lies before the end of the image, so the subtraction
// cannot wrap around. The block size must be at least 1, or offset_ would never advance.
void Session::send_next_block(Micros now) {
    const std::size_t k = std::min(config_.block, config_.image.size() - offset_);
    send(
        std::vector<std::uint8_t>(config_.image.begin() + static_cast<std::ptrdiff_t>(offset_),
                                  config_.image.begin() + static_cast<std::ptrdiff_t>(offset_ + k)),
        now);
    offset_ += k;
    ++blocks_sent_;
}

// Only two disconnects are part of a good run, both with reason 0: the one after the complete
// download and the one after everything was served. Any other fails the run, even with reason 0.
void Session::on_disconnected(std::uint8_t reason) {
    if (phase_ == Phase::boot_done && reason == 0) {
        note("download finished; the dump code runs");
        phase_ = Phase::dump_connect;
        return;
    }
    if (phase_ == Phase::finishing && reason == 0) {
        note("the PC ended the run");
        phase_ = Phase::ended;
        return;
    }
    std::string why = "the PC disconnected (" + reason_text(reason) + ")";
    // The PC may hang up because its chunk was refused, so the download fault is added as the
    // likelier cause.
    if (!download_fault_.empty()) why += " after the download was refused: " + download_fault_;
    protocol_error(why);
}

}  // namespace handheld

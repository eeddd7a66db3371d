// One run of the handheld as the PC sees it: the boot service, the download of the dump code,
// then the dump code itself with its keep-alive messages, the start message and the pack.
//
//   boot service   sends the service name "BOOT", takes the one-byte 0, replies (saying that
//                  it is the simulator, which no handheld does, unless told not to), takes the
//                  code length and answers with the load address, stores the chunks (each
//                  checked against the expected code file, relocated) and answers each with
//                  status 0, or a failure status at the first wrong byte
//   dump code      after the PC's second connect: two-byte keep-alive messages, each echoed
//                  by the PC, until the start message (first byte 2); then the 24-bit length
//                  (or an empty message and a status), and one block per ready byte 0
//
// The run has ended as it should when the PC disconnects with reason 0 after the last block
// was taken (or after the status that replaced the length or a block).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "peers/handheld/codefile.h"
#include "peers/handheld/peer.h"

namespace handheld {

struct SessionConfig {
    CodeFile code;  // the code file that the download must deliver
    std::uint16_t load_address = 0x2000;
    std::vector<std::uint8_t> image;    // the pack image to serve
    std::uint8_t length_bytes[3] = {};  // the length message (the image size, big-endian)
    int status = -1;       // 0..255: an empty message and this status instead of the length
    long fail_after = -1;  // >= 0: an empty message and `fail_status` instead of block K+1
    std::uint8_t fail_status = 0xFA;
    std::size_t block = 256;              // block size, 1..256
    Micros keepalive_interval = 200'000;  // pause between an echoed keep-alive and the next
    bool identify = true;                 // the boot reply says that this is the simulator
};

// The status bytes of the boot service's chunk answers.
constexpr std::uint8_t kChunkStored = 0x00;
constexpr std::uint8_t kChunkRefused = 0xE1;

class Session {
public:
    enum class Phase {
        boot_connect,     // waiting for the PC's first connect
        boot_name,        // "BOOT" sent, waiting for the one-byte 0
        boot_length,      // reply sent, waiting for the code length
        boot_chunks,      // load address sent, taking chunks
        boot_done,        // image complete, waiting for the PC's disconnect
        dump_connect,     // the dump code runs, waiting for the PC's second connect
        keepalive,        // keep-alive sent, waiting for its echo or the start message
        keepalive_pause,  // echo taken, next keep-alive due
        ready,            // waiting for a ready byte 0 before the next block
        finishing,        // everything served, waiting for the PC's disconnect
        ended,            // the PC ended the run as it should
        failed,           // the run failed: see failure()
    };

    using Log = std::function<void(const std::string& line)>;

    Session(SessionConfig config, LinkPeer& peer, Log log = {});

    // Takes the peer's events and runs the keep-alive timer.
    void poll(Micros now);
    Micros next_deadline() const;

    // The PC side closed the line or the run timed out.
    void fail(const std::string& why);

    Phase phase() const { return phase_; }
    static const char* phase_name(Phase phase);
    bool over() const { return phase_ == Phase::ended || phase_ == Phase::failed; }
    bool succeeded() const { return phase_ == Phase::ended; }
    const std::string& failure() const { return failure_; }
    // True once the pack (or its replacing status) has been served completely: faults
    // injected on the line stop here so that the closing disconnect arrives intact.
    bool served() const { return phase_ == Phase::finishing || over(); }
    // Blocks sent so far.
    std::size_t blocks_sent() const { return blocks_sent_; }

private:
    void on_connected(Micros now);
    void on_message(const std::vector<std::uint8_t>& m, Micros now);
    void on_disconnected(std::uint8_t reason);
    void send(std::vector<std::uint8_t> m, Micros now) { peer_.send(std::move(m), now); }
    void send_keepalive(Micros now, bool fresh = true);
    void send_next_block(Micros now);
    void protocol_error(const std::string& what);
    void note(const std::string& line) {
        if (log_) log_(line);
    }
    void check_chunk(const std::vector<std::uint8_t>& m);

    SessionConfig config_;
    LinkPeer& peer_;
    Log log_;
    Phase phase_ = Phase::boot_connect;
    std::string failure_;
    std::string download_fault_;          // the first fault found in the download
    std::vector<std::uint8_t> expected_;  // the code image as it must arrive
    std::size_t code_received_ = 0;
    std::uint16_t next_address_ = 0;
    std::uint8_t keepalive_[2] = {0x01, 0x00};
    unsigned keepalives_ = 0;
    Micros keepalive_due_ = kNever;
    std::size_t offset_ = 0;  // next pack byte to serve
    std::size_t blocks_sent_ = 0;
    bool status_sent_ = false;
};

}  // namespace handheld

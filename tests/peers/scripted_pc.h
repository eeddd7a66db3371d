// A minimal PC side for the simulator's tests: the dump tool's link engine as its design
// describes it (frames, the byte-code scripts and their tables, the link operations) and a
// straight-line backup run on top, talking to a handheld::Device on a virtual clock. Every
// byte on the line advances the clock by one byte time at 9600 baud; waiting for a byte runs
// the device's timers until it sends or the PC's link timer expires. With PEERS_LOG set, each
// frame that the engine handles is logged on stderr.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "peers/handheld/codefile.h"
#include "peers/handheld/crc.h"
#include "peers/handheld/device.h"

namespace scripted {

using Bytes = std::vector<std::uint8_t>;
using handheld::Micros;

// The engine's abort action: a protocol violation seen by the PC.
struct Abort : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// fatal_abort with the tool's message.
struct Fatal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Plan {
    handheld::CodeFile code;  // what the PC downloads
    bool relocate = true;
    // Must be 1 to 200: download() copies a chunk into a 202-byte buffer behind a two-byte
    // address, and with 0 its loop would not advance.
    std::size_t chunk = 200;  // chunk size used
    // With 3, the PC reads four keep-alives and echoes three; the start message answers the
    // fourth.
    unsigned keepalives_before_key = 3;
    // Ways for the PC side to get the run wrong.
    std::uint8_t boot_answer = 0;  // the one-byte answer to the service name
    bool alter_echo = false;       // echo the keep-alive with its second byte changed
    std::uint8_t ready = 0;        // the ready byte
    int quit_reason = -1;  // 0..255: disconnect with this reason instead of the start message
};

struct Outcome {
    Bytes image_file;          // "TPK", length, blocks, FF FF, as the transfer wrote it
    bool transferred = false;  // the transfer's result 0
    Bytes status;              // the status message after an empty message
    std::size_t blocks = 0;
};

// Holds a reference to the device, which must outlive it. run() plays one backup over two
// connections; the link operations turn each step into an event for run_engine(), which exchanges
// frames through put_bytes() and wait_byte(), where the clock advances.
class Pc {
public:
    // 10 / 9600 s is 1041.67 microseconds, rounded up.
    static constexpr Micros kByteTime = 1042;  // 10 bits at 9600 baud
    static constexpr Micros kTick = 54925;     // the PC's timer tick

    // The device is told the byte time of this line, as --pace does.
    explicit Pc(handheld::Device& device) : device_(device) { device_.set_byte_time(kByteTime); }

    Micros now = 0;
    Micros limit = 600'000'000;  // ten virtual minutes

    Outcome run(const Plan& plan) {
        Outcome out;
        link_init();
        if (link_connect() != 0) throw Fatal("No Link");
        std::uint8_t message[65] = {};
        std::size_t n = link_get(message, 64);
        if (std::string(reinterpret_cast<char*>(message), n) != "BOOT")
            throw Fatal("Service name was not BOOT");
        message[0] = plan.boot_answer;
        link_put(message, 1);
        link_get(message, 64);
        download(plan);
        // download() ended with a disconnect, which cleared link_up_; otherwise link_connect()
        // would return 1 here.
        if (link_connect() != 0) throw Fatal("No Link");
        for (unsigned k = 0;; ++k) {
            std::uint8_t ka[2];
            link_get(ka, 2);
            // Leaves after reading a keep-alive but before echoing it, so the start message or the
            // disconnect takes the echo's place.
            if (k == plan.keepalives_before_key) break;
            if (plan.alter_echo) ka[1] ^= 0x55;
            link_put(ka, 2);
        }
        if (plan.quit_reason >= 0) {
            link_disconnect(static_cast<std::uint8_t>(plan.quit_reason));
            return out;
        }
        message[0] = 2;
        link_put(message, 2);
        out.transferred = transfer(out, plan.ready);
        link_disconnect(0);
        return out;
    }

    // -- link operations --------------------------------------------------------------------
    void link_init() {
        state_ = 0;
        action(2);
    }
    // Returns 0 for a connection it has made, 1 when one is already up or none could be made. Up
    // to 60 attempts each send a link request and wait at least 21 ticks, about 1.15 s, for the
    // answer; only -63, a timeout, leads to another attempt.
    int link_connect() {
        if (link_up_) return 1;
        for (int attempt = 0; attempt < 60; ++attempt) {
            // Patches the operand of the timer op 0x08 in the script for state 0, which is why
            // script_ is not const.
            script_[0][0x0C] = 50;
            link_result_ = run_engine(6);
            if (link_result_ == 0) {
                link_up_ = true;
                return 0;
            }
            if (link_result_ != -63) return 1;
        }
        return 1;
    }
    void link_disconnect(std::uint8_t reason) {
        reason_ = reason;
        run_engine(0);
        link_up_ = false;
    }
    void link_put(const std::uint8_t* p, std::size_t n) {
        // Connects if the link is down. The result is not looked at because 1 also means that the
        // link was up already; without a connection the engine returns -60 from state 0 and the
        // put fails.
        link_connect();
        // out_ only borrows the message: action 6 reads it again for each repeat, until the engine
        // returns.
        out_ = p;
        out_n_ = n;
        link_result_ = n > 260 ? -36 : run_engine(1);
        if (link_result_ != 0) fatal("Link failure in put");
    }
    std::size_t link_get(std::uint8_t* p, std::size_t size) {
        if (state_ == 0) fatal("Link failure in get");
        link_result_ = run_engine(-1);
        std::size_t n = 0;
        if (link_result_ == 0) {
            n = rx_length_ - 2;
            if (n > size) {
                reason_ = 0xDC;
                run_engine(0);
                fatal("Link failure in get");
            }
            std::copy(rx_ + 2, rx_ + 2 + n, p);
        }
        if (link_result_ != 0) fatal("Link failure in get");
        return n;
    }

private:
    [[noreturn]] void fatal(const char* message) {
        if (state_ != 0) link_disconnect(0);
        throw Fatal(message);
    }

    // Sends the image size, gets back the load address, then sends chunks that each start with
    // their own address and waits for a status byte of 0 after each. 450 bytes for 0x2000 in
    // chunks of 200 go to 0x2000, 0x20C8 and 0x2190, the last with 50 bytes.
    void download(const Plan& plan) {
        Bytes image = plan.code.image;
        const std::size_t n = image.size();
        std::uint8_t m[202] = {static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
        link_put(m, 2);
        link_get(m, 2);
        const std::uint16_t load = static_cast<std::uint16_t>(m[0] << 8 | m[1]);
        if (plan.relocate) image = handheld::relocated_image(plan.code, load);
        std::uint16_t a = load;
        for (std::size_t at = 0; at < image.size();) {
            const std::size_t k = std::min(plan.chunk, image.size() - at);
            m[0] = static_cast<std::uint8_t>(a >> 8);
            m[1] = static_cast<std::uint8_t>(a);
            std::copy(image.begin() + static_cast<std::ptrdiff_t>(at),
                      image.begin() + static_cast<std::ptrdiff_t>(at + k), m + 2);
            link_put(m, 2 + k);
            std::uint8_t status = 0;
            link_get(&status, 1);
            if (status != 0) fatal("Link lost");
            at += k;
            a = static_cast<std::uint16_t>(a + k);
        }
        link_disconnect(0);
    }

    // Reads a three-byte total, then blocks until the total is used up, and answers the total and
    // each block with the ready byte. A total of 600 may come as 256, 256 and 88 bytes: three
    // blocks, four ready bytes. An empty message instead ends the transfer, and the message after
    // it may hold a status byte.
    bool transfer(Outcome& out, std::uint8_t ready) {
        std::uint8_t m[3];
        std::size_t n = link_get(m, 3);
        if (n == 0) {
            std::uint8_t s = 0;
            if (link_get(&s, 1) != 0) out.status = {s};
            return false;
        }
        const long total = long(m[0]) << 16 | long(m[1]) << 8 | m[2];
        if (total == 0) return false;
        out.image_file = {'T', 'P', 'K', m[0], m[1], m[2]};
        link_put(&ready, 1);
        for (long remaining = total; remaining > 0;) {
            std::uint8_t block[256];
            n = link_get(block, 256);
            if (n == 0) {
                std::uint8_t s = 0;
                if (link_get(&s, 1) != 0) out.status = {s};
                return false;
            }
            ++out.blocks;
            out.image_file.insert(out.image_file.end(), block, block + n);
            remaining -= static_cast<long>(n);
            link_put(&ready, 1);
        }
        out.image_file.push_back(0xFF);
        out.image_file.push_back(0xFF);
        return true;
    }

    // -- serial line and timer ---------------------------------------------------------------
    void put_bytes(const Bytes& bytes) {
        for (std::uint8_t b : bytes) {
            now += kByteTime;
            device_.receive(&b, 1, now);
        }
    }
    // Returns the next byte, or -1 once the link timer has expired. A byte already waiting is
    // taken even then, since the line is looked at first.
    int wait_byte() {
        for (;;) {
            auto& line = device_.output();
            if (!line.empty()) {
                const std::uint8_t b = line.front();
                line.pop_front();
                now += kByteTime;
                device_.tick(now);
                return b;
            }
            if (armed_ && now >= expiry_) return -1;
            Micros next = device_.next_deadline();
            if (armed_) next = std::min(next, expiry_);
            if (next == handheld::kNever)
                throw std::runtime_error("deadlock: the PC waits for ever");
            // A deadline may already lie in the past; the clock must not go back.
            now = std::max(now, next);
            if (now > limit) throw std::runtime_error("the run takes longer than the test allows");
            device_.tick(now);
        }
    }
    // Arms the timer for 2 * units / 5 + 1 ticks, or stops it for 0. The scripts' 250 gives 101
    // ticks, about 5.55 s.
    void timer_start(unsigned units) {
        const unsigned p = units & 0xFFFF;
        if (p == 0) {
            armed_ = false;
            return;
        }
        expiry_ = now + static_cast<Micros>((2 * p) / 5 + 1) * kTick;
        armed_ = true;
    }

    // -- frames ----------------------------------------------------------------------------
    void frame_send(std::uint8_t control, const std::uint8_t* p, std::size_t n) {
        Bytes line = {0x16, 0x10, 0x02};
        const std::uint8_t head[2] = {0x01, control};
        // The CRC covers 0x01, control and payload as they are before doubling. A 0x10 among them
        // goes out twice so that it cannot pass for the start of 10 03. The CRC bytes follow
        // undoubled, low byte first.
        std::uint16_t crc = handheld::crc16(handheld::crc16(0, head, 2), p, n);
        auto put = [&line](std::uint8_t b) {
            if (b == 0x10) line.push_back(0x10);
            line.push_back(b);
        };
        put(0x01);
        put(control);
        for (std::size_t i = 0; i < n; ++i) put(p[i]);
        line.insert(line.end(), {0x10, 0x03, static_cast<std::uint8_t>(crc),
                                 static_cast<std::uint8_t>(crc >> 8)});
        put_bytes(line);
    }
    // Returns the frame type, control >> 3, or 5 for a damaged frame, 6 for a first byte other
    // than 0x01 and 7 for an expired timer. Control 0x19 gives type 3, data, with sequence number
    // 1 in its low three bits.
    int frame_receive() {
        int b;
        for (;;) {
            do {
                if ((b = wait_byte()) < 0) return 7;
            } while (b != 0x16);
            if ((b = wait_byte()) < 0) return 7;
            if (b != 0x10) continue;
            if ((b = wait_byte()) < 0) return 7;
            if (b == 0x02) break;
        }
        rx_length_ = 0;
        for (;;) {
            if ((b = wait_byte()) < 0) return 7;
            // 10 03 ends the frame; a 10 before another byte is dropped and that byte kept, which
            // undoes the doubling.
            if (b == 0x10) {
                if ((b = wait_byte()) < 0) return 7;
                if (b == 0x03) break;
            }
            if (rx_length_ >= 262) return 5;
            rx_[rx_length_++] = static_cast<std::uint8_t>(b);
        }
        const std::uint16_t crc = handheld::crc16(0, rx_, rx_length_);
        if ((b = wait_byte()) < 0) return 7;
        if (b != (crc & 0xFF)) return 5;
        if ((b = wait_byte()) < 0) return 7;
        if (b != (crc >> 8)) return 5;
        if (rx_length_ < 2) return 5;
        if (rx_[0] != 0x01) return 6;
        return rx_[1] >> 3;
    }

    // -- the engine ------------------------------------------------------------------------
    void action(int a) {
        switch (a) {
        case 1: rx_seq_ = (rx_seq_ + 1) & 7; break;
        case 2:
            timer_start(0);
            retries_ = 0;
            rx_seq_ = 0;
            tx_seq_ = 0;
            break;
        case 3: frame_send(0x10, nullptr, 0); break;
        case 4: frame_send(static_cast<std::uint8_t>(rx_seq_), nullptr, 0); break;
        case 5: frame_send(0x08, &reason_, 1); break;
        case 6: frame_send(static_cast<std::uint8_t>(0x18 + tx_seq_), out_, out_n_); break;
        case 7: break;
        case 10: tx_seq_ = (tx_seq_ + 1) & 7; break;
        case 11: {
            const std::uint8_t r = 0xC1;
            frame_send(0x08, &r, 1);
            break;
        }
        case 12:
            throw Abort("the PC's link engine aborted (an acknowledgement in its connected state)");
        default: throw std::logic_error("bad action");
        }
    }
    bool test(int t) const {
        const unsigned received = rx_[1] & 7;
        switch (t) {
        case 0: return retries_ <= 0;
        case 1: return received == ((rx_seq_ + 1) & 7);
        case 2: return received == tx_seq_;
        }
        throw std::logic_error("bad test");
    }
    // Runs the script for one event until a state op finds a value set, and returns that value.
    // Callers pass 0 to disconnect, 1 to send, 6 to connect and -1 to wait for a frame first.
    int run_engine(int e) {
        // Turns the results of frame_receive() into events: acknowledgement 0 to 3, disconnect 1
        // to 4, link request 2 to 2, data 3 to 5, damaged 5 to 6, timeout 7 to 7. 0xFF drops the
        // frame.
        static const std::uint8_t kMap[8] = {3, 4, 2, 5, 0xFF, 6, 0xFF, 7};
        bool has_value = false;
        int value = 0;
        std::size_t pc = 0;
        auto enter = [&](int event) {
            while (event < 0) {
                const int r = frame_receive();
                event = r < 8 ? kMap[r] : 0xFF;
                if (event == 0xFF) event = -1;  // dropped: wait for the next frame
            }
            if (std::getenv("PEERS_LOG"))
                std::fprintf(stderr, "PC state %d event %d seq %u len %zu: %02X %02X t=%lld\n",
                             state_, event, rx_[1] & 7u, rx_length_, rx_[0], rx_[1],
                             (long long)now);
            pc = kEntry[state_][event];
        };
        enter(e);
        for (;;) {
            const std::uint8_t op = script_[state_][pc++];
            // Ops below 0x40 set the value, the timer or the retries or call action(); 0x80 to
            // 0xBF set the state; from 0xC0 on they test. Ops 0x40 to 0x7F do nothing.
            if (op < 0x40) {
                if (op == 0) {
                    value = static_cast<std::int8_t>(script_[state_][pc++]);
                    has_value = true;
                } else if (op == 8) {
                    timer_start(script_[state_][pc++]);
                    --retries_;
                } else if (op == 9) {
                    retries_ = script_[state_][pc++];
                } else {
                    action(op);
                }
            } else if (op < 0x80) {
            } else if (op < 0xC0) {
                state_ = op & 0x7F;
                // A value ends the run. Without one the engine waits for another frame, which is
                // how a repeated or damaged frame is answered without the caller noticing.
                if (has_value) return value;
                enter(-1);
            } else {
                const bool ok = test(op & 0x3F);
                const int d = static_cast<std::int8_t>(script_[state_][pc++]);
                // The skip counts from behind its operand. In state 1, C1 03 at 0x10 goes on at
                // 0x12 for the next frame in sequence, which is accepted and acknowledged, and at
                // 0x12 + 3 = 0x15 for another, which only acknowledges the last one accepted.
                if (!ok) pc = static_cast<std::size_t>(static_cast<long>(pc) + d);
            }
        }
    }

    handheld::Device& device_;
    // One row for each state. A link request in state 0 is event 2 and enters at 0x00: value 0,
    // acknowledge, 24 retries, timer 250, state 1, return 0.
    std::uint8_t script_[3][40] = {
        {0x00, 0x00, 0x04, 0x09, 0x18, 0x08, 0xFA, 0x81, 0x00, 0xC1, 0x80, 0x08, 0x64, 0x03, 0x80,
         0x00, 0xC4, 0x80},
        {0x05, 0x02, 0x00, 0x00, 0x80, 0x0A, 0x06, 0x09, 0x0A, 0x08, 0xFA, 0x82, 0x02, 0x00,
         0xBE, 0x80, 0xC1, 0x03, 0x00, 0x00, 0x01, 0x04, 0x09, 0x18, 0x08, 0xFA, 0x81, 0xC0,
         0x05, 0x0B, 0x02, 0x00, 0xC1, 0x80, 0x07, 0x08, 0xFA, 0x81, 0x0C, 0x81},
        {0x82, 0xC2, 0x10, 0x00, 0x00, 0x09, 0x18, 0x08, 0xFA, 0x81, 0x02,
         0x00, 0xBE, 0x80, 0x04, 0x06, 0x08, 0xFA, 0x82, 0xC0, 0x05, 0x0B,
         0x02, 0x00, 0xC1, 0x80, 0x06, 0x08, 0xFA, 0x82, 0x0C, 0x82},
    };
    // Start offsets into script_, by state and then by event 0 to 7; an edit that moves script
    // bytes must move these along.
    static constexpr std::uint8_t kEntry[3][8] = {
        {0x0F, 0x0F, 0x00, 0x0B, 0x0B, 0x0B, 0x0B, 0x08},
        {0x00, 0x05, 0x27, 0x26, 0x0C, 0x10, 0x15, 0x1B},
        {0x1E, 0x1E, 0x00, 0x01, 0x0A, 0x0E, 0x0F, 0x13},
    };
    // 0 is no connection, 1 connected, 2 waiting for the acknowledgement of a sent message.
    int state_ = 0;
    unsigned tx_seq_ = 0, rx_seq_ = 0;
    // Each timer start by a script takes one off, so a put that sets 10 and hears nothing ends
    // with -63 at the tenth timeout.
    int retries_ = 0;
    std::uint8_t reason_ = 0;
    const std::uint8_t* out_ = nullptr;
    std::size_t out_n_ = 0;
    int link_result_ = 0;
    bool link_up_ = false;
    std::uint8_t rx_[262] = {};
    std::size_t rx_length_ = 0;
    bool armed_ = false;
    Micros expiry_ = 0;
};

}  // namespace scripted

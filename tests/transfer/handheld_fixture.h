// A handheld at the level of link messages, on COM1 through the in-process line, with the
// clock stepped by the test: every time the tool halts to wait, the handheld reads the
// frames the tool sent, acknowledges its data, hands each new message to the test's script,
// sends the script's replies one at a time (each after the tool's acknowledgement of the one
// before), and one timer tick passes. The drive C: is a fresh folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dumptool/link/proto.h"
#include "dumptool/link/serial.h"
#include "platform/dos/dos.h"
#include "platform/pc/clock.h"
#include "platform/pc/line_peer.h"
#include "platform/pc/ports.h"
#include "support/io.h"
#include "support/startup.h"

namespace handheld_test {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t control_link_request = 0x10;
constexpr std::uint8_t control_data = 0x18;
constexpr std::uint8_t control_disconnect = 0x08;

inline std::uint16_t crc16(const Bytes& body) {
    std::uint16_t crc = 0;
    for (std::uint8_t b : body) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? std::uint16_t((crc >> 1) ^ 0xA001) : std::uint16_t(crc >> 1);
    }
    return crc;
}

// SYN DLE STX, address and control and payload with DLE doubled, DLE ETX, CRC low first.
inline Bytes encode(std::uint8_t control, const Bytes& payload = {}) {
    Bytes body{0x01, control};
    body.insert(body.end(), payload.begin(), payload.end());
    Bytes line{0x16, 0x10, 0x02};
    for (std::uint8_t b : body) {
        if (b == 0x10) line.push_back(0x10);
        line.push_back(b);
    }
    const std::uint16_t crc = crc16(body);
    line.push_back(0x10);
    line.push_back(0x03);
    line.push_back(std::uint8_t(crc & 0xFF));
    line.push_back(std::uint8_t(crc >> 8));
    return line;
}

struct Frame {
    std::uint8_t control = 0;
    Bytes payload;
};

// Decodes the tool's frames byte by byte (only intact frames come out).
class Decoder {
public:
    bool feed(std::uint8_t b, Frame& out) {
        switch (state_) {
            case 0: state_ = b == 0x16 ? 1 : 0; break;
            case 1: state_ = b == 0x10 ? 2 : (b == 0x16 ? 1 : 0); break;
            case 2:
                state_ = b == 0x02 ? 3 : 0;
                body_.clear();
                break;
            case 3:
                if (b == 0x10) state_ = 4;
                else body_.push_back(b);
                break;
            case 4:
                if (b == 0x03) {
                    state_ = 5;
                } else {
                    body_.push_back(b);
                    state_ = 3;
                }
                break;
            case 5:
                crc_low_ = b;
                state_ = 6;
                break;
            case 6: {
                state_ = 0;
                const std::uint16_t crc = std::uint16_t(crc_low_ | (b << 8));
                if (body_.size() < 2 || crc != crc16(body_)) return false;
                out.control = body_[1];
                out.payload.assign(body_.begin() + 2, body_.end());
                return true;
            }
        }
        return false;
    }

private:
    int state_ = 0;
    Bytes body_;
    std::uint8_t crc_low_ = 0;
};

struct Handheld {
    std::shared_ptr<pc::LinePeer> line;
    Decoder decoder;
    std::vector<Bytes> received;  // each new message of the tool, in order
    std::vector<std::uint8_t> disconnect_reasons;
    std::deque<Bytes> outbox;     // replies still to send
    std::function<void(const Bytes&)> on_message;
    std::uint8_t my_seq = 0;      // sequence number of our last data frame
    std::uint8_t tool_seq = 0;    // sequence number of the tool's last accepted data frame
    bool awaiting_ack = false;
    unsigned waited = 0;

    void reply(const Bytes& message) { outbox.push_back(message); }

    void handle(const Frame& f) {
        if (f.control == control_link_request) {
            my_seq = tool_seq = 0;
            awaiting_ack = false;
            line->inject(encode(control_link_request));
        } else if ((f.control & 0xF8) == control_data) {
            const std::uint8_t seq = f.control & 7;
            line->inject(encode(seq));  // acknowledge
            if (seq != tool_seq) {      // a repeat is acknowledged again, not delivered again
                tool_seq = seq;
                received.push_back(f.payload);
                if (on_message) on_message(f.payload);
            }
        } else if (f.control == control_disconnect) {
            disconnect_reasons.push_back(f.payload.empty() ? 0xFF : f.payload[0]);
            awaiting_ack = false;
        } else if (f.control < 8 && awaiting_ack && f.control == my_seq) {
            awaiting_ack = false;
            outbox.pop_front();
        }
    }

    void send_next() {
        if (outbox.empty()) return;
        if (awaiting_ack && ++waited < 40) return;  // no acknowledgement yet: send it again later
        if (!awaiting_ack) my_seq = std::uint8_t((my_seq + 1) & 7);
        awaiting_ack = true;
        waited = 0;
        line->inject(encode(std::uint8_t(control_data | my_seq), outbox.front()));
    }

    // Reads what the tool has sent so far.
    void read_line() {
        for (std::uint8_t b : line->take_sent()) {
            Frame f;
            if (decoder.feed(b, f)) handle(f);
        }
    }

    // The test's idle routine. A run that is still waiting after an hour of ticks is stuck:
    // it ends with an exception that fails the test instead of hanging it.
    unsigned ticks = 0;
    void idle() {
        read_line();
        send_next();
        pc::clock_step(1);
        if (++ticks > 18 * 3600) throw std::runtime_error("the tool is still waiting");
    }
};

struct HandheldLink : ::testing::Test {
    Handheld handheld;
    std::filesystem::path folder;
    dos::MachineConfig config;

    void SetUp() override {
        char pattern[] = "/tmp/hhXXXXXX";
        const char* made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        folder = made;
        config.capture_console = true;
        config.exit_throws = true;
        config.drive_c_root = folder.string();
        dos::machine_start(config);
        library_start();
        io_reset_for_tests();
        DriverNode* const chains[] = {file_driver_chain(), nullptr};
        io_init(chains);
        pc::board_reset();
        pc::clock_use_stepped();
        handheld.line = pc::attach_peer(0);
        ASSERT_EQ(serial_setup("9600", 0), 0);
        link_init();
        link_up = false;
        pc::set_idle_routine([this] { handheld.idle(); });
        ASSERT_EQ(link_connect(), 0);
        dos::console_output().clear();
    }
    void TearDown() override {
        pc::set_idle_routine(nullptr);
        std::filesystem::remove_all(folder);
    }

    static std::string console() { return dos::console_output(); }
    static int exit_code_of(const std::function<void()>& body) {
        try {
            body();
        } catch (const dos::ProgramExit& e) {
            return e.code;
        }
        return -1;
    }
    void put_file(const std::string& name, const Bytes& data) const {
        std::ofstream out(folder / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    std::optional<Bytes> file(const std::string& name) const {
        std::ifstream in(folder / name, std::ios::binary);
        if (!in) return std::nullopt;
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

}  // namespace handheld_test

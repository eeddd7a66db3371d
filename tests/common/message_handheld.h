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
#include "tests/common/dos_machine.h"
#include "tests/common/handheld_frames.h"
#include "tests/common/program_exit.h"
#include "tests/common/started_library.h"
#include "tests/common/stepped_link.h"

namespace handheld_test {

using Bytes = test_common::Bytes;

constexpr std::uint8_t control_link_request = 0x10;
constexpr std::uint8_t control_data = 0x18;
constexpr std::uint8_t control_disconnect = 0x08;

using test_common::encode;
using Frame = test_common::LineFrame;

struct Handheld {
    std::shared_ptr<pc::LinePeer> line;
    test_common::FrameDecoder decoder;
    std::vector<Bytes> received;  // each new message of the tool, in order
    std::vector<std::uint8_t> disconnect_reasons;
    std::deque<Bytes> outbox;  // replies still to send
    std::function<void(const Bytes&)> on_message;
    std::uint8_t my_seq = 0;    // sequence number of our last data frame
    std::uint8_t tool_seq = 0;  // sequence number of the tool's last accepted data frame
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
            if (decoder.feed(b, f) && f.well_formed) handle(f);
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
        folder = test_common::make_temp_folder("/tmp/hhXXXXXX");
        ASSERT_FALSE(folder.empty());
        config = test_common::machine_config(folder.string());
        test_common::start_library_with_files(config);
        ASSERT_NO_FATAL_FAILURE(test_common::attach_handheld(handheld));
        ASSERT_EQ(link_connect(), 0);
        dos::console_output().clear();
    }
    void TearDown() override {
        pc::set_idle_routine(nullptr);
        test_common::remove_drive_folder(folder);
    }

    static std::string console() { return dos::console_output(); }
    static int exit_code_of(const std::function<void()>& body) {
        return test_common::exit_code_of(body);
    }
    void put_file(const std::string& name, const Bytes& data) const {
        test_common::write_host_file(folder / name, data);
    }
    std::optional<Bytes> file(const std::string& name) const {
        return test_common::read_host_file(folder / name);
    }
    std::vector<std::string> files() const { return test_common::folder_names(folder); }
};

}  // namespace handheld_test

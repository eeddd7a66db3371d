// A handheld on the stepped line that records every frame the tool sends (with the tick it
// saw it at) and may answer each through `on_frame`; its idle routine reads the line, answers,
// and lets one tick pass.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/pc/clock.h"
#include "platform/pc/line_peer.h"
#include "tests/common/handheld_frames.h"

namespace test_common {

struct SeenFrame {
    std::uint8_t control = 0;
    Bytes payload;
    bool intact = false;  // our address, CRC right
    unsigned tick = 0;    // the handheld's tick count when it saw the frame
};

struct RecordingHandheld {
    std::shared_ptr<pc::LinePeer> line;
    FrameDecoder decoder;
    std::vector<SeenFrame> frames;                   // every frame the tool sent
    std::function<void(const SeenFrame&)> on_frame;  // the handheld's answers
    unsigned ticks = 0;

    void send(std::uint8_t control, const Bytes& payload = {}, std::uint8_t address = 0x01) {
        line->inject(encode(control, payload, address));
    }
    // Reads what the tool has sent so far.
    void read_line() {
        for (std::uint8_t b : line->take_sent()) {
            LineFrame seen;
            if (!decoder.feed(b, seen)) continue;
            SeenFrame f;
            f.control = seen.control;
            f.payload = seen.payload;
            f.intact = seen.well_formed && seen.address == 0x01;
            f.tick = ticks;
            frames.push_back(f);
            if (on_frame) on_frame(frames.back());
        }
    }
    // The test's idle routine: the handheld reads and answers, then one tick passes.
    void idle() {
        read_line();
        pc::clock_step(1);
        ++ticks;
    }
    std::vector<std::uint8_t> controls() const {
        std::vector<std::uint8_t> c;
        for (const SeenFrame& f : frames) c.push_back(f.control);
        return c;
    }
};

}  // namespace test_common

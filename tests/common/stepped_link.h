// The PC at power-on with the clock stepped by the test and an in-process line on COM1, and
// a handheld on it: the tool's port opened at 9600 baud, the link engine fresh, and every
// wait of the tool running the handheld's idle routine (where one tick passes).
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "dumptool/link/proto.h"
#include "dumptool/link/serial.h"
#include "platform/pc/clock.h"
#include "platform/pc/line_peer.h"
#include "platform/pc/ports.h"

namespace test_common {

inline std::shared_ptr<pc::LinePeer> stepped_pc_with_line() {
    pc::board_reset();
    pc::clock_use_stepped();
    return pc::attach_peer(0);
}

inline void reset_link_engine() {
    link_init();
    link_up = false;
}

// `Peer` has a `line` member and an `idle()` routine.
template <class Peer>
void attach_handheld(Peer& handheld) {
    handheld.line = stepped_pc_with_line();
    ASSERT_EQ(serial_setup("9600", 0), 0);
    reset_link_engine();
    pc::set_idle_routine([&handheld] { handheld.idle(); });
}

}  // namespace test_common

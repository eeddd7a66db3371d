// The link's part of the abort steps, as two slots: the link engine enters its disconnect
// and the serial driver its port close when they are part of the program. The abort path
// sits below the link and so cannot call it by name; a program without the link (a pack
// tool, a test of the splitter) has nothing connected and no port open, and its slots stay
// empty.
#pragma once

struct AbortTeardown {
    void (*disconnect)() = nullptr;  // takes the link down (only while connected)
    void (*close_port)() = nullptr;  // waits for the line to drain and gives the port back
};

// Filled by the link's own start-up; read by `abort_steps`.
extern AbortTeardown abort_teardown;

// The link protocol: connection handshake, stop-and-wait data transfer with 3-bit sequence
// numbers and retries, and disconnect with a reason byte.
//
// How this works. The protocol logic is data, not code: a small engine runs one byte-code
// script per (state, event) pair, taken from the script blocks and entry offsets in proto.cpp.
// Above the engine lie the protocol operations, which return a result code and never end the
// program (`proto_connect`, `proto_disconnect`, `proto_put`, `proto_get`), and above those the
// link operations that the rest of the tool uses, which end the program through `fatal_abort`
// when the link fails. The engine talks to the line only through the frame routines and the
// serial driver's link timer; all time-outs are in the driver's time units. A line that the
// driver finds lost is no event of the scripts: it ends the engine's run at once, and the
// link operations end the program with the reason the driver gives.
//
// The engine state is one module-level instance, exposed below so that tests and the pack
// transfer can look at it.
#pragma once

#include <cstdint>

// ---- Results ------------------------------------------------------------------------------
constexpr std::int16_t LINK_DONE = 0;
constexpr std::int16_t LINK_TOO_LONG = -36;       // more than 260 bytes, or more than the buffer
constexpr std::int16_t LINK_NOT_CONNECTED = -60;  // state 0
constexpr std::int16_t LINK_NO_ANSWER = -63;      // connect timed out, or retries ran out
constexpr std::int16_t LINK_PEER_DISCONNECT = -66;
constexpr std::int16_t LINK_LINE_LOST = -67;  // the serial driver found the line gone

// Largest message in one frame.
constexpr std::uint16_t link_max_message = 260;

// ---- Engine events and states -------------------------------------------------------------
enum : std::int16_t {
    EV_DISCONNECT_REQUEST = 0,
    EV_SEND_REQUEST = 1,
    EV_LINK_REQUEST = 2,
    EV_ACK = 3,
    EV_DISCONNECT = 4,
    EV_DATA = 5,
    EV_CONNECT_OR_DAMAGED = 6,
    EV_TIMEOUT = 7,
    EV_WAIT_FRAME = -1,  // receive the next frame and take its event
};

enum : std::uint8_t {
    STATE_IDLE = 0,
    STATE_CONNECTED = 1,
    STATE_AWAIT_ACK = 2,
};

// ---- Engine state (one instance) ------------------------------------------------------------
extern std::uint8_t proto_state;
extern std::uint8_t tx_seq;   // sequence number of the last data frame sent
extern std::uint8_t rx_seq;   // sequence number of the last data frame accepted
extern std::int16_t retries;  // signed retry counter
extern std::int16_t link_result;
extern bool link_failed;
extern bool link_up;

// The byte of state 0's script that holds the connect time-out (`proto_connect` writes it).
constexpr std::uint16_t connect_timeout_offset = 0x0C;
// Host address of a state's script block and its size, and of its eight entry offsets, so
// that tests and tools can read the tables the engine runs.
const std::uint8_t* proto_script(std::uint8_t state, std::uint16_t* size);
const std::uint8_t* proto_entries(std::uint8_t state);

// ---- Engine ---------------------------------------------------------------------------------
// Runs the scripts from event `event` (0..7, or EV_WAIT_FRAME) until a state change with a
// return value set; returns that value. A lost line ends the run at the next frame wait
// with LINK_LINE_LOST and the engine reset to idle: no retry or disconnect can reach a far
// end that is gone.
std::int16_t proto_run(std::int16_t event);

// ---- Protocol operations (results as above; none of them ends the program) ------------------
void proto_connect(std::uint8_t timeout_units);
void proto_disconnect(std::uint8_t reason);
void proto_put(const std::uint8_t* message, std::uint16_t length);
// Returns the number of payload bytes copied into `buffer` (at most `size`).
std::uint16_t proto_get(std::uint8_t* buffer, std::uint16_t size);

// ---- Link operations used by the rest of the tool --------------------------------------------
void link_init();
// 0 when connected, 1 otherwise (ESC pressed, the handheld refused, or 60 attempts failed).
// A lost line ends the program as link_put does.
int link_connect();
void link_disconnect(std::uint8_t reason);
// Both end the program through `fatal_abort` when the link fails: "Link lost: " and the
// host's reason at once when the line is gone, "Link failure in put" ("in get") when the
// engine gave up.
void link_put(const std::uint8_t* message, std::uint16_t length);
std::uint16_t link_get(std::uint8_t* buffer, std::uint16_t size);

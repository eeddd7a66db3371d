// The link protocol engine and the operations above it.
//
// The scripts below are the protocol. Each state has one script block and eight entry
// offsets into it, one per event; the engine starts at the entry of the current state for
// the event and runs byte codes until a state change:
//   0x00..0x3F  action (table below); actions 0, 8 and 9 take one operand byte
//   0x40..0x7F  no effect
//   0x80..0xBF  go to state (op & 0x7F); return if a value was set, else wait for a frame
//   0xC0..0xFF  test (op & 0x3F), then a signed skip count: when false, skip that many bytes
#include "dumptool/link/proto.h"

#include <cstring>

#include "dumptool/control/abort.h"
#include "dumptool/control/keys.h"
#include "dumptool/control/teardown.h"
#include "dumptool/link/frame.h"
#include "dumptool/link/serial.h"

// ---- Engine state ---------------------------------------------------------------------------
std::uint8_t proto_state = STATE_IDLE;
std::uint8_t tx_seq = 0;
std::uint8_t rx_seq = 0;
std::int16_t retries = 0;
std::int16_t link_result = 0;
bool link_failed = false;
bool link_up = false;

namespace {

// ---- Script blocks and entry offsets ------------------------------------------------------
// Entry offsets are listed for events 0..7: disconnect request, send request, link request
// received, acknowledgement received, disconnect received, data frame received, connect
// request or damaged frame, time-out.

// State 0, idle. Writable: `proto_connect` stores the connect time-out at offset 0x0C.
std::uint8_t state0_script[] = {
    0x00, 0x00, 0x04, 0x09, 0x18, 0x08, 0xFA, 0x81,  // 00: link request: return 0, ack, state 1
    0x00, 0xC1, 0x80,                                // 08: time-out: return -63
    0x08, 0x64, 0x03, 0x80,                          // 0B: connect: timer, link request, wait
    0x00, 0xC4, 0x80,                                // 0F: not connected: return -60
};
constexpr std::uint8_t state0_entries[8] = {0x0F, 0x0F, 0x00, 0x0B, 0x0B, 0x0B, 0x0B, 0x08};

// State 1, connected.
constexpr std::uint8_t state1_script[] = {
    0x05, 0x02, 0x00, 0x00, 0x80,              // 00: disconnect request: send it, reset, 0
    0x0A, 0x06, 0x09, 0x0A, 0x08, 0xFA, 0x82,  // 05: send request: data frame, state 2
    0x02, 0x00, 0xBE, 0x80,                    // 0C: disconnect received: reset, -66
    0xC1, 0x03, 0x00, 0x00, 0x01,              // 10: data: in sequence? return 0, rx_seq + 1
    0x04, 0x09, 0x18, 0x08, 0xFA, 0x81,        // 15: damaged: ack, retries 24, timer
    0xC0, 0x05, 0x0B, 0x02, 0x00, 0xC1, 0x80,  // 1B: time-out: out of retries? disconnect, -63
    0x07, 0x08, 0xFA, 0x81,                    // 22: otherwise timer, wait
    0x0C,                                      // 26: abort (no event enters here now)
    0x81,                                      // 27: link request or acknowledgement: ignored
};
// An acknowledgement in the connected state is a late copy (the handheld answering each of
// two copies of one data frame on a damaging line); it is dropped like a link request
// instead of aborting a run that is going well.
constexpr std::uint8_t state1_entries[8] = {0x00, 0x05, 0x27, 0x27, 0x0C, 0x10, 0x15, 0x1B};

// State 2, awaiting the acknowledgement of a data frame.
constexpr std::uint8_t state2_script[] = {
    0x82,                                                  // 00: link request: ignored
    0xC2, 0x10, 0x00, 0x00, 0x09, 0x18, 0x08, 0xFA, 0x81,  // 01: ack of tx_seq? 0, state 1
    0x02, 0x00, 0xBE, 0x80,                                // 0A: disconnect received: -66
    0x04,                                                  // 0E: data: ack it, then resend
    0x06, 0x08, 0xFA, 0x82,                                // 0F: damaged: resend, timer
    0xC0, 0x05, 0x0B, 0x02, 0x00, 0xC1, 0x80,              // 13: time-out: out of retries?
    0x06, 0x08, 0xFA, 0x82,                                // 1A: otherwise resend, timer
    0x0C, 0x82,                                            // 1E: requests: abort
};
constexpr std::uint8_t state2_entries[8] = {0x1E, 0x1E, 0x00, 0x01, 0x0A, 0x0E, 0x0F, 0x13};

struct StateScripts {
    const std::uint8_t* script;
    std::uint16_t size;
    const std::uint8_t* entries;
};
const StateScripts state_table[] = {
    {state0_script, sizeof state0_script, state0_entries},
    {state1_script, sizeof state1_script, state1_entries},
    {state2_script, sizeof state2_script, state2_entries},
};
constexpr std::uint8_t state_count = sizeof state_table / sizeof state_table[0];

// ---- Event map: receive result of `frame_receive` to event ----------------------------------
constexpr std::uint8_t NO_EVENT = 0xFF;
constexpr std::uint8_t event_map[8] = {
    EV_ACK,                 // 0 acknowledgement
    EV_DISCONNECT,          // 1 disconnect
    EV_LINK_REQUEST,        // 2 link request
    EV_DATA,                // 3 data
    NO_EVENT,               // 4 (not sent by the handheld)
    EV_CONNECT_OR_DAMAGED,  // 5 damaged frame
    NO_EVENT,               // 6 wrong address
    EV_TIMEOUT,             // 7 link timer expired
};

// ---- Run state ------------------------------------------------------------------------------
const std::uint8_t* out_message = nullptr;  // payload of the data action
std::uint16_t out_length = 0;
std::uint8_t disconnect_reason = 0;  // payload of the disconnect action
std::uint16_t script_position = 0;
std::int16_t return_value = 0;
bool return_value_set = false;

constexpr std::uint8_t CONTROL_ACK = 0x00;
constexpr std::uint8_t CONTROL_DISCONNECT = 0x08;
constexpr std::uint8_t CONTROL_LINK_REQUEST = 0x10;
constexpr std::uint8_t CONTROL_DATA = 0x18;
constexpr std::uint8_t REASON_NO_ANSWER = 0xC1;
constexpr std::uint8_t REASON_MESSAGE_TOO_LONG = 0xDC;

std::uint8_t received_sequence() { return rx_length >= 2 ? std::uint8_t(rx_frame[1] & 7) : 0xFF; }

// ---- Action table ---------------------------------------------------------------------------
// Each action gets its operand byte (0 for those without one).
void act_return(std::uint8_t v) {
    return_value = std::int16_t(std::int8_t(v));
    return_value_set = true;
}
void act_rx_seq_next(std::uint8_t) { rx_seq = std::uint8_t((rx_seq + 1) & 7); }
void act_reset(std::uint8_t) {
    timer_start(0);
    retries = 0;
    rx_seq = 0;
    tx_seq = 0;
}
void act_send_link_request(std::uint8_t) { frame_send(CONTROL_LINK_REQUEST, nullptr, 0); }
void act_send_ack(std::uint8_t) { frame_send(std::uint8_t(CONTROL_ACK + rx_seq), nullptr, 0); }
void act_send_disconnect(std::uint8_t) { frame_send(CONTROL_DISCONNECT, &disconnect_reason, 1); }
void act_send_data(std::uint8_t) {
    frame_send(std::uint8_t(CONTROL_DATA + tx_seq), out_message, out_length);
}
void act_nothing(std::uint8_t) {}
void act_timer(std::uint8_t u) {
    timer_start(u);
    retries = std::int16_t(retries - 1);
}
void act_set_retries(std::uint8_t u) { retries = u; }
void act_tx_seq_next(std::uint8_t) { tx_seq = std::uint8_t((tx_seq + 1) & 7); }
void act_send_no_answer(std::uint8_t) {
    const std::uint8_t reason = REASON_NO_ANSWER;
    frame_send(CONTROL_DISCONNECT, &reason, 1);
}
void act_abort(std::uint8_t) { abort_steps(engine_abort_exit_code); }

struct Action {
    void (*run)(std::uint8_t operand);
    bool has_operand;
};
constexpr Action action_table[13] = {
    {act_return, true},              // 0
    {act_rx_seq_next, false},        // 1
    {act_reset, false},              // 2
    {act_send_link_request, false},  // 3
    {act_send_ack, false},           // 4
    {act_send_disconnect, false},    // 5
    {act_send_data, false},          // 6
    {act_nothing, false},            // 7
    {act_timer, true},               // 8
    {act_set_retries, true},         // 9
    {act_tx_seq_next, false},        // 10
    {act_send_no_answer, false},     // 11
    {act_abort, false},              // 12
};
constexpr std::uint8_t action_count = sizeof action_table / sizeof action_table[0];

// ---- Test table -----------------------------------------------------------------------------
bool test_out_of_retries() { return retries <= 0; }
bool test_next_rx_sequence() { return received_sequence() == ((rx_seq + 1) & 7); }
bool test_tx_sequence() { return received_sequence() == tx_seq; }

constexpr bool (*test_table[3])() = {
    test_out_of_retries,    // 0
    test_next_rx_sequence,  // 1
    test_tx_sequence,       // 2
};
constexpr std::uint8_t test_count = sizeof test_table / sizeof test_table[0];

// Not an event of the scripts: the line is gone, and the run of the engine ends.
constexpr std::int16_t line_lost_event = -2;

// Receives frames until one maps to an event. Frames whose result the map marks as none,
// and types beyond the map, are dropped.
std::int16_t wait_for_event() {
    for (;;) {
        const int r = frame_receive();
        if (r == frame_line_lost) return line_lost_event;
        if (r >= 0 && r < int(sizeof event_map) && event_map[r] != NO_EVENT) return event_map[r];
    }
}

}  // namespace

const std::uint8_t* proto_script(std::uint8_t state, std::uint16_t* size) {
    if (state >= state_count) return nullptr;
    if (size) *size = state_table[state].size;
    return state_table[state].script;
}

const std::uint8_t* proto_entries(std::uint8_t state) {
    return state < state_count ? state_table[state].entries : nullptr;
}

std::int16_t proto_run(std::int16_t event) {
    return_value_set = false;
    for (;;) {
        if (event < 0) event = wait_for_event();
        if (event == line_lost_event) {
            act_reset(0);
            proto_state = STATE_IDLE;
            return LINK_LINE_LOST;
        }
        if (proto_state >= state_count || event > 7) {
            // Not reachable with the tables above: a state or event without a script.
            return return_value_set ? return_value : LINK_NO_ANSWER;
        }
        const StateScripts& block = state_table[proto_state];
        script_position = block.entries[event];
        event = EV_WAIT_FRAME;

        // Runs byte codes up to the next state change. A script that would read past its
        // block (a mistake in a table) ends the run with the value set so far, else -63.
        auto next_byte = [&block](std::uint8_t& b) {
            if (script_position >= block.size) return false;
            b = block.script[script_position++];
            return true;
        };
        for (;;) {
            std::uint8_t op = 0;
            if (!next_byte(op)) return return_value_set ? return_value : LINK_NO_ANSWER;
            if (op < 0x40) {
                if (op >= action_count) continue;
                std::uint8_t operand = 0;
                if (action_table[op].has_operand && !next_byte(operand))
                    return return_value_set ? return_value : LINK_NO_ANSWER;
                action_table[op].run(operand);
            } else if (op < 0x80) {
                // no effect
            } else if (op < 0xC0) {
                proto_state = std::uint8_t(op & 0x7F);
                if (return_value_set) return return_value;
                break;  // wait for the next frame in the new state
            } else {
                std::uint8_t skip = 0;
                if (!next_byte(skip)) return return_value_set ? return_value : LINK_NO_ANSWER;
                const std::uint8_t t = std::uint8_t(op & 0x3F);
                const bool result = t < test_count && test_table[t]();
                if (!result) script_position = std::uint16_t(script_position + std::int8_t(skip));
            }
        }
    }
}

// ---- Protocol operations --------------------------------------------------------------------
void proto_connect(std::uint8_t timeout_units) {
    link_failed = false;
    state0_script[connect_timeout_offset] = timeout_units;
    link_result = proto_run(EV_CONNECT_OR_DAMAGED);
    link_failed = link_result != 0;
}

void proto_disconnect(std::uint8_t reason) {
    disconnect_reason = reason;
    proto_run(EV_DISCONNECT_REQUEST);
}

void proto_put(const std::uint8_t* message, std::uint16_t length) {
    link_failed = false;
    if (length > link_max_message) {
        link_result = LINK_TOO_LONG;
    } else {
        out_message = message;
        out_length = length;
        link_result = proto_run(EV_SEND_REQUEST);
    }
    link_failed = link_result != 0;
}

std::uint16_t proto_get(std::uint8_t* buffer, std::uint16_t size) {
    link_failed = false;
    std::uint16_t n = 0;
    if (proto_state == STATE_IDLE) {
        link_result = LINK_NOT_CONNECTED;
    } else {
        link_result = proto_run(EV_WAIT_FRAME);
        if (link_result == 0) {
            n = rx_length >= 2 ? std::uint16_t(rx_length - 2) : 0;
            if (n > size) {
                link_result = LINK_TOO_LONG;
                proto_disconnect(REASON_MESSAGE_TOO_LONG);
                n = size;
            }
            if (n > 0) std::memcpy(buffer, rx_frame + 2, n);
        }
    }
    link_failed = link_result != 0;
    return n;
}

// ---- Link operations ------------------------------------------------------------------------
namespace {
constexpr int connect_attempts = 60;
constexpr std::uint8_t connect_timeout = 50;

// The engine's retries are for a silent line; one that the host reports gone ends the run
// at once, with the host's words for it.
[[noreturn]] void line_lost_abort() { fatal_abort("Link lost: %s", {serial_lost_reason()}); }
}  // namespace

void link_init() {
    proto_state = STATE_IDLE;
    act_reset(0);
    link_failed = false;
}

int link_connect() {
    if (link_up) return 1;
    // No UART at the port: no attempt can be answered.
    if (serial_port_absent) return 1;
    for (int attempt = 0; attempt < connect_attempts; ++attempt) {
        proto_connect(connect_timeout);
        if (!link_failed) {
            link_up = true;
            return 0;
        }
        if (link_result == LINK_LINE_LOST) line_lost_abort();
        if (link_result != LINK_NO_ANSWER) return 1;
        if (poll_key() == KEY_ESC) return 1;
    }
    return 1;
}

void link_disconnect(std::uint8_t reason) {
    proto_disconnect(reason);
    link_up = false;
}

namespace {
// The abort steps take the link down through this slot whenever the engine is in the program.
const bool disconnect_on_abort = [] {
    abort_teardown.disconnect = [] { link_disconnect(0); };
    return true;
}();
}  // namespace

void link_put(const std::uint8_t* message, std::uint16_t length) {
    link_connect();
    proto_put(message, length);
    if (link_result == LINK_LINE_LOST) line_lost_abort();
    if (link_failed) fatal_abort("Link failure in put");
}

std::uint16_t link_get(std::uint8_t* buffer, std::uint16_t size) {
    const std::uint16_t n = proto_get(buffer, size);
    if (link_result == LINK_LINE_LOST) line_lost_abort();
    if (link_failed) fatal_abort("Link failure in get");
    return n;
}

// The handheld's side of the link protocol: connection set-up, stop-and-wait data in both
// directions, acknowledgements and disconnects, driven by decoded frames and by time.
//
// How this works. The PC connects by sending link requests; each one is answered with a link
// request of our own, which starts a new connection: both sequence numbers are reset (the PC
// resets its own when it accepts our answer) and queued messages are dropped, so that the
// application starts its exchange over. Our messages go out one at a time as data frames with sequence numbers
// 1, 2, ... modulo 8. A frame is delivered when the PC acknowledges it, or when a new data
// frame of the PC arrives: the PC sends only after it has taken our last message. A frame is
// sent again when neither has happened within the retransmission time, and soon after the PC
// acknowledges an older frame (it does so when it received a damaged one) unless a data
// frame of the PC follows that acknowledgement at once.
//
// A data frame of the PC is acknowledged with its sequence number and delivered once. A
// repeated copy needs care: the PC counts an acknowledgement that reaches it in its connected
// state as a protocol violation, and it repeats its frame not only when our acknowledgement
// was lost but also whenever a frame of ours reaches it before that acknowledgement. So a copy
// long after our acknowledgement (the PC's own time-out) is acknowledged at once; a copy close
// behind it may have been caused by a frame of ours that reached the PC just before our
// acknowledgement did. So our waiting frame goes out again first, after a short wait: a PC
// that has our acknowledgement takes it and acknowledges it; a PC still waiting drops it and
// repeats its own frame once more, and that copy is acknowledged again, once. With no frame of
// ours waiting, our next frame does the same; if none comes, the PC's own time-out brings a
// late copy.
//
// Time is passed in by the caller (microseconds on any monotonic clock), so the engine runs
// the same against the pseudo-terminal and inside a test.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "peers/handheld/frame.h"

namespace handheld {

using Micros = std::int64_t;
constexpr Micros kNever = std::numeric_limits<Micros>::max();

struct LinkTiming {
    Micros retransmit = 1'500'000;  // our data frame is sent again after this long
    Micros duplicate_window =
        1'000'000;  // a copy later than this after our acknowledgement is acknowledged at once
    Micros duplicate_wait = 200'000;  // a copy closer behind it is acknowledged after this wait
    Micros nudge_gap = 20'000;        // an older acknowledgement re-sends after this
    Micros byte_time = 0;             // time of one byte on the line (0: unpaced)

    // The same windows stretched by the time that the longest frame spends on the line.
    Micros frame_slack() const { return 3 * byte_time * static_cast<Micros>(kMaxFrameOnLine); }
};

struct LinkEvent {
    enum class Kind { connected, message, disconnected };
    Kind kind = Kind::message;
    std::vector<std::uint8_t> data;  // the message
    std::uint8_t reason = 0;         // the disconnect reason
};

class LinkPeer {
public:
    // Receives the line bytes of every frame that the peer sends, with the frame itself.
    using Output = std::function<void(const std::vector<std::uint8_t>& wire, const Frame& frame)>;
    // Receives one line of diagnostics.
    using Log = std::function<void(const std::string& line)>;

    LinkPeer(Output output, LinkTiming timing = {}, Log log = {});

    void set_byte_time(Micros byte_time) { timing_.byte_time = byte_time; }
    const LinkTiming& timing() const { return timing_; }

    // An intact frame decoded from the line.
    void on_frame(const Frame& frame, Micros now);
    // A damaged frame: our waiting data frame, if any, goes out again soon.
    void on_damaged(Micros now);
    // Runs the retransmission timer.
    void tick(Micros now);
    Micros next_deadline() const;

    // Queues a message (at most 260 bytes); it leaves when the link is up and the frames
    // before it are acknowledged.
    void send(std::vector<std::uint8_t> message, Micros now);
    // Drops every queued message, the outstanding one included.
    void clear_queue();

    bool connected() const { return connected_; }
    // True when every queued message has been acknowledged.
    bool all_sent() const { return queue_.empty(); }
    // Events for the application, oldest first.
    std::deque<LinkEvent>& events() { return events_; }

    // Counters for the closing report.
    unsigned retransmissions() const { return retransmissions_; }
    unsigned duplicates_received() const { return duplicates_; }

private:
    void emit(std::uint8_t control, const std::vector<std::uint8_t>& payload = {});
    void transmit_front(Micros now);
    void delivered(Micros now);
    void end_copy_episode();
    void reacknowledge(Micros now);
    void reset_sequences();

    Output output_;
    LinkTiming timing_;
    Log log_;
    bool connected_ = false;
    unsigned tx_seq_ = 0;       // sequence number of our last data frame
    unsigned rx_seq_ = 0;       // sequence number of the PC's last accepted data frame
    bool outstanding_ = false;  // queue_.front() is on the line awaiting its acknowledgement
    Micros retransmit_at_ = kNever;
    Micros nudge_at_ = kNever;  // our waiting frame goes out again (an older acknowledgement)
    // A close copy of the PC's last frame: first our waiting frame goes out again (the probe),
    // or our next frame serves as one, and only a copy that follows it is acknowledged again.
    // At most once per frame of the PC.
    Micros probe_at_ = kNever;
    bool probed_ = false;
    bool copy_waiting_ = false;  // a close copy came while nothing of ours waited
    bool reacked_ = false;
    bool acked_once_ = false;  // rx_seq_ has been acknowledged at least once
    Micros last_ack_ = 0;
    std::deque<std::vector<std::uint8_t>> queue_;
    std::deque<LinkEvent> events_;
    unsigned retransmissions_ = 0;
    unsigned duplicates_ = 0;
};

}  // namespace handheld

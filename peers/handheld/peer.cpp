// The handheld's side of the link protocol: set-up, stop-and-wait data, acknowledgements and
// disconnects (peer.h).
#include "peers/handheld/peer.h"

#include <algorithm>
#include <utility>

namespace handheld {

LinkPeer::LinkPeer(Output output, LinkTiming timing, Log log)
    : output_(std::move(output)), timing_(timing), log_(std::move(log)) {}

void LinkPeer::emit(std::uint8_t control, const std::vector<std::uint8_t>& payload) {
    Frame frame;
    frame.control = control;
    frame.payload = payload;
    output_(encode_frame(control, payload), frame);
}

void LinkPeer::reset_sequences() {
    tx_seq_ = 0;
    rx_seq_ = 0;
    acked_once_ = false;
    outstanding_ = false;
    retransmit_at_ = kNever;
    nudge_at_ = kNever;
    end_copy_episode();
}

void LinkPeer::end_copy_episode() {
    copy_waiting_ = false;
    probe_at_ = kNever;
    probed_ = false;
    reacked_ = false;
}

void LinkPeer::reacknowledge(Micros now) {
    copy_waiting_ = false;
    probe_at_ = kNever;
    reacked_ = true;
    last_ack_ = now;
    emit(control_of(FrameType::ack, rx_seq_));
    // The PC dropped our waiting frame while it waited for that acknowledgement.
    if (outstanding_) transmit_front(now);
}

void LinkPeer::transmit_front(Micros now) {
    nudge_at_ = kNever;
    if (!connected_ || queue_.empty()) return;
    if (!outstanding_) {
        tx_seq_ = (tx_seq_ + 1) & 7;
        outstanding_ = true;
    } else {
        ++retransmissions_;
    }
    emit(control_of(FrameType::data, tx_seq_), queue_.front());
    retransmit_at_ = now + timing_.retransmit + timing_.frame_slack();
}

void LinkPeer::delivered(Micros now) {
    outstanding_ = false;
    retransmit_at_ = kNever;
    nudge_at_ = kNever;
    queue_.pop_front();
    transmit_front(now);
}

void LinkPeer::on_frame(const Frame& frame, Micros now) {
    if (frame.address != kLinkAddress) {
        if (log_) log_("frame with address " + std::to_string(frame.address) + " ignored");
        return;
    }
    switch (frame.type()) {
    case 2:  // link request: a new connection, with nothing of the last one pending
        reset_sequences();
        queue_.clear();
        connected_ = true;
        emit(control_of(FrameType::link_request));
        events_.push_back({LinkEvent::Kind::connected, {}, 0});
        return;
    case 1: {  // disconnect
        const std::uint8_t reason = frame.payload.empty() ? 0 : frame.payload[0];
        const bool was_connected = connected_;
        connected_ = false;
        reset_sequences();
        queue_.clear();
        if (was_connected) events_.push_back({LinkEvent::Kind::disconnected, {}, reason});
        return;
    }
    case 0:  // acknowledgement
        if (!connected_ || !outstanding_) return;
        if (frame.seq() == tx_seq_) {
            // Only a PC in its connected state acknowledges our newest frame: any copy of its
            // own frame still on the way was caused before our acknowledgement reached it.
            if (!reacked_) end_copy_episode();
            delivered(now);
        } else if (nudge_at_ == kNever) {
            nudge_at_ = now + timing_.nudge_gap + timing_.frame_slack();
        }
        return;
    case 3:  // data
        if (!connected_) {
            if (log_) log_("data frame while not connected ignored");
            return;
        }
        // An older acknowledgement followed by a data frame is the PC repeating its frame,
        // not a sign that ours was damaged.
        nudge_at_ = kNever;
        if (frame.seq() == ((rx_seq_ + 1) & 7)) {
            rx_seq_ = frame.seq();
            acked_once_ = true;
            last_ack_ = now;
            end_copy_episode();
            emit(control_of(FrameType::ack, rx_seq_));
            events_.push_back({LinkEvent::Kind::message, frame.payload, 0});
            // The PC sends only after taking our last message.
            if (outstanding_) delivered(now);
        } else if (frame.seq() == rx_seq_ && acked_once_) {
            ++duplicates_;
            const Micros wait = timing_.duplicate_wait + timing_.frame_slack();
            if (now - last_ack_ >= timing_.duplicate_window + timing_.frame_slack()) {
                last_ack_ = now;
                emit(control_of(FrameType::ack, rx_seq_));
            } else if (reacked_) {
                if (log_)
                    log_("copy of data seq " + std::to_string(rx_seq_) +
                         " after our second acknowledgement ignored");
            } else if (probed_) {
                // Our frame sent since reached a PC still waiting: our acknowledgement was lost.
                reacknowledge(now);
            } else if (outstanding_) {
                // Send our waiting frame again first: a PC that has our acknowledgement takes it
                // and acknowledges it; a PC still waiting repeats its frame once more.
                if (probe_at_ == kNever) probe_at_ = now + wait;
                if (log_)
                    log_("copy of data seq " + std::to_string(rx_seq_) +
                         " close behind the first: our frame goes out again first");
            } else {
                // Nothing of ours waits: our next frame serves as the probe, or a copy after the
                // PC's own time-out is acknowledged at once.
                copy_waiting_ = true;
                if (log_)
                    log_("copy of data seq " + std::to_string(rx_seq_) +
                         " close behind the first: our next frame goes first");
            }
        } else if (log_) {
            log_("data seq " + std::to_string(frame.seq()) + " out of order (last accepted " +
                 std::to_string(rx_seq_) + ") ignored");
        }
        return;
    default:
        if (log_) log_("frame of type " + std::to_string(frame.type()) + " ignored");
        return;
    }
}

void LinkPeer::on_damaged(Micros now) {
    if (outstanding_ && nudge_at_ == kNever)
        nudge_at_ = now + timing_.nudge_gap + timing_.frame_slack();
}

void LinkPeer::tick(Micros now) {
    if (now >= probe_at_) {
        probe_at_ = kNever;
        probed_ = true;
        if (outstanding_) transmit_front(now);
    }
    if (outstanding_ && (now >= nudge_at_ || now >= retransmit_at_)) transmit_front(now);
}

Micros LinkPeer::next_deadline() const {
    return std::min(
        {outstanding_ ? retransmit_at_ : kNever, outstanding_ ? nudge_at_ : kNever, probe_at_});
}

void LinkPeer::send(std::vector<std::uint8_t> message, Micros now) {
    queue_.push_back(std::move(message));
    if (outstanding_) return;
    transmit_front(now);
    // A new frame while a close copy waits for its acknowledgement serves as the probe.
    if (copy_waiting_ && outstanding_) {
        copy_waiting_ = false;
        probed_ = true;
    }
}

void LinkPeer::clear_queue() {
    queue_.clear();
    outstanding_ = false;
    retransmit_at_ = kNever;
    nudge_at_ = kNever;
}

}  // namespace handheld

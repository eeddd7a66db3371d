#include "peers/handheld/peer.h"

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
}

void LinkPeer::transmit_front(Micros now) {
    if (!connected_ || queue_.empty()) return;
    if (!outstanding_) {
        tx_seq_ = (tx_seq_ + 1) & 7;
        outstanding_ = true;
    } else {
        ++retransmissions_;
    }
    emit(control_of(FrameType::data, tx_seq_), queue_.front());
    last_sent_ = now;
    retransmit_at_ = now + timing_.retransmit + timing_.frame_slack();
}

void LinkPeer::on_frame(const Frame& frame, Micros now) {
    if (frame.address != kLinkAddress) {
        if (log_) log_("frame with address 0x" + std::to_string(frame.address) + " ignored");
        return;
    }
    switch (frame.type()) {
    case 2:  // link request: (re)connect
        reset_sequences();
        connected_ = true;
        emit(control_of(FrameType::link_request));
        events_.push_back({LinkEvent::Kind::connected, {}, 0});
        transmit_front(now);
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
            outstanding_ = false;
            retransmit_at_ = kNever;
            queue_.pop_front();
            transmit_front(now);
        } else if (now - last_sent_ >= timing_.nudge_gap + timing_.frame_slack()) {
            // The PC acknowledges its last accepted frame when it saw a damaged one.
            transmit_front(now);
        }
        return;
    case 3:  // data
        if (!connected_) {
            if (log_) log_("data frame while not connected ignored");
            return;
        }
        if (frame.seq() == ((rx_seq_ + 1) & 7)) {
            rx_seq_ = frame.seq();
            acked_once_ = true;
            last_ack_ = now;
            emit(control_of(FrameType::ack, rx_seq_));
            events_.push_back({LinkEvent::Kind::message, frame.payload, 0});
        } else if (frame.seq() == rx_seq_ && acked_once_) {
            ++duplicates_;
            if (now - last_ack_ >= timing_.duplicate_window + timing_.frame_slack()) {
                last_ack_ = now;
                emit(control_of(FrameType::ack, rx_seq_));
            } else if (log_) {
                log_("copy of data seq " + std::to_string(rx_seq_) + " close behind the first: not acknowledged again");
            }
        } else if (log_) {
            log_("data seq " + std::to_string(frame.seq()) + " out of order (last accepted " + std::to_string(rx_seq_) + ") ignored");
        }
        // The PC sends while our frame waits: it may have missed it.
        if (outstanding_ && now - last_sent_ >= timing_.nudge_gap + timing_.frame_slack()) transmit_front(now);
        return;
    default:
        if (log_) log_("frame of type " + std::to_string(frame.type()) + " ignored");
        return;
    }
}

void LinkPeer::on_damaged(Micros now) {
    if (outstanding_ && now - last_sent_ >= timing_.nudge_gap + timing_.frame_slack()) transmit_front(now);
}

void LinkPeer::tick(Micros now) {
    if (outstanding_ && now >= retransmit_at_) transmit_front(now);
}

Micros LinkPeer::next_deadline() const { return outstanding_ ? retransmit_at_ : kNever; }

void LinkPeer::send(std::vector<std::uint8_t> message, Micros now) {
    queue_.push_back(std::move(message));
    if (!outstanding_) transmit_front(now);
}

void LinkPeer::clear_queue() {
    queue_.clear();
    outstanding_ = false;
    retransmit_at_ = kNever;
}

}  // namespace handheld

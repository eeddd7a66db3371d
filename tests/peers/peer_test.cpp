// The handheld's link peer on its own: connection, delivery, retransmission and the care it
// takes with repeated frames of the PC.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peers/handheld/peer.h"

namespace {

using handheld::control_of;
using handheld::Frame;
using handheld::FrameType;
using handheld::LinkEvent;
using handheld::LinkPeer;
using handheld::Micros;

constexpr Micros kMs = 1000;

// Fixture that plays the PC: pc() hands the peer a frame, the constructor's callback notes by name
// what the peer sends, and take() returns the names noted since the last take. Time moves only
// when a test adds to `now`.
class Peer : public ::testing::Test {
protected:
    Peer()
        : peer([this](const std::vector<std::uint8_t>&, const Frame& f) {
              sent.push_back(name(f));
          }) {}

    static std::string name(const Frame& f) {
        switch (f.type()) {
        case 0: return "ack" + std::to_string(f.seq());
        case 1: return "disc";
        case 2: return "lr";
        default: return "data" + std::to_string(f.seq());
        }
    }
    void pc(FrameType type, unsigned seq = 0, std::vector<std::uint8_t> payload = {}) {
        Frame f;
        f.control = control_of(type, seq);
        f.payload = std::move(payload);
        peer.on_frame(f, now);
    }
    std::vector<std::string> take() {
        std::vector<std::string> s;
        s.swap(sent);
        return s;
    }
    // Does the handshake and then drops the frames and events it caused, so a test counts from
    // empty lists; the first data frame each way then has number 1.
    void connect() {
        pc(FrameType::link_request);
        pc(FrameType::ack, 0);
        take();
        peer.events().clear();
    }
    unsigned messages() {
        unsigned n = 0;
        for (const auto& e : peer.events()) n += e.kind == LinkEvent::Kind::message;
        return n;
    }

    // Declared before the peer so that it is built first and destroyed last: the peer's callback
    // appends to it.
    std::vector<std::string> sent;
    LinkPeer peer;
    Micros now = 1'000'000;
};

using S = std::vector<std::string>;

TEST_F(Peer, LinkRequestIsAnsweredAndStartsANewConnectionWithNothingPending) {
    pc(FrameType::link_request);
    EXPECT_EQ(take(), S{"lr"});
    ASSERT_EQ(peer.events().size(), 1u);
    EXPECT_EQ(peer.events().front().kind, LinkEvent::Kind::connected);
    peer.send({1}, now);
    peer.send({2}, now);
    EXPECT_EQ(take(), S{"data1"});
    // A second request drops message 2, which had not gone out, along with the unacknowledged
    // message 1. Numbering starts again, so message 3 leaves as data1.
    pc(FrameType::link_request);
    EXPECT_EQ(take(), S{"lr"});
    EXPECT_TRUE(peer.all_sent());
    peer.send({3}, now);
    EXPECT_EQ(take(), S{"data1"});
}

TEST_F(Peer, MessagesLeaveOneAtATimeAndAnAcknowledgementSendsTheNext) {
    connect();
    peer.send({1}, now);
    peer.send({2}, now);
    EXPECT_EQ(take(), S{"data1"});
    pc(FrameType::ack, 1);
    EXPECT_EQ(take(), S{"data2"});
    pc(FrameType::ack, 2);
    EXPECT_TRUE(peer.all_sent());
    EXPECT_EQ(take(), S{});
}

TEST_F(Peer, UnacknowledgedFrameGoesOutAgainAfterTheRetransmissionTime) {
    connect();
    peer.send({1}, now);
    take();
    // One millisecond short of the time nothing may go out; the second tick falls exactly on it
    // and must send.
    now += peer.timing().retransmit - kMs;
    peer.tick(now);
    EXPECT_EQ(take(), S{});
    now += kMs;
    peer.tick(now);
    EXPECT_EQ(take(), S{"data1"});
    EXPECT_EQ(peer.retransmissions(), 1u);
}

TEST_F(Peer, NewMessageOfThePcDeliversOurWaitingFrame) {
    connect();
    peer.send({1}, now);
    peer.send({2}, now);
    take();
    pc(FrameType::data, 1, {0});  // the PC answers: it has our message
    EXPECT_EQ(take(), (S{"ack1", "data2"}));
    EXPECT_EQ(messages(), 1u);
}

TEST_F(Peer, OlderAcknowledgementSendsOurFrameAgainUnlessADataFrameFollows) {
    connect();
    peer.send({1}, now);
    take();
    pc(FrameType::ack, 0);  // the PC saw a damaged frame
    // The repeat is due only after nudge_gap, which leaves room for a data frame right behind the
    // old acknowledgement to cancel it.
    now += peer.timing().nudge_gap;
    peer.tick(now);
    EXPECT_EQ(take(), S{"data1"});

    pc(FrameType::ack, 0);  // ... followed by a repeat of the PC's own frame: no nudge
    pc(FrameType::data, 1, {7});
    now += peer.timing().nudge_gap;
    peer.tick(now);
    EXPECT_EQ(take(), S{"ack1"});
}

TEST_F(Peer, LateCopyIsAcknowledgedAgainAndDeliveredOnce) {
    connect();
    pc(FrameType::data, 1, {5});
    EXPECT_EQ(take(), S{"ack1"});
    // A copy exactly one duplicate_window after the original already counts as late and is
    // acknowledged at once.
    now += peer.timing().duplicate_window;
    pc(FrameType::data, 1, {5});
    EXPECT_EQ(take(), S{"ack1"});
    EXPECT_EQ(messages(), 1u);
    EXPECT_EQ(peer.duplicates_received(), 1u);
}

TEST_F(Peer, CloseCopyWithNothingWaitingIsAnsweredByOurNextFrameFirst) {
    connect();
    pc(FrameType::data, 1, {5});
    take();
    // Ten milliseconds still counts as close, so this copy gets no acknowledgement of its own, not
    // even when duplicate_wait has passed.
    now += 10 * kMs;
    pc(FrameType::data, 1, {5});
    now += peer.timing().duplicate_wait;
    peer.tick(now);
    EXPECT_EQ(take(), S{});  // no second acknowledgement on a guess
    peer.send({9}, now);
    EXPECT_EQ(take(), S{"data1"});
    // A PC still waiting drops our frame and repeats its own: now it is acknowledged, once.
    pc(FrameType::ack, 0);
    pc(FrameType::data, 1, {5});
    // The same copy now brings both frames, since our data1 is out and the PC's ack 0 shows that
    // it was not taken. A further copy at the same moment brings nothing.
    EXPECT_EQ(take(), (S{"ack1", "data1"}));
    pc(FrameType::data, 1, {5});
    EXPECT_EQ(take(), S{});
    EXPECT_EQ(messages(), 1u);
}

TEST_F(Peer, CloseCopyWhileOurFrameWaitsSendsOurFrameFirst) {
    connect();
    pc(FrameType::data, 1, {5});
    peer.send({9}, now);
    EXPECT_EQ(take(), (S{"ack1", "data1"}));
    now += 10 * kMs;
    pc(FrameType::data, 1,
       {5});  // a copy: was our acknowledgement lost, or did our frame overtake it?
    now += peer.timing().duplicate_wait;
    peer.tick(now);
    // No ack1 goes before data1 here, unlike in the answer to the first arrival.
    EXPECT_EQ(take(), S{"data1"});
    // The PC takes our frame: it had our acknowledgement; no second one follows.
    pc(FrameType::ack, 1);
    EXPECT_EQ(take(), S{});
}

TEST_F(Peer, CopyAfterOurFrameWentOutAgainIsAcknowledgedAndOurFrameFollows) {
    connect();
    pc(FrameType::data, 1, {5});
    peer.send({9}, now);
    take();
    now += 10 * kMs;
    pc(FrameType::data, 1, {5});
    now += peer.timing().duplicate_wait;
    peer.tick(now);
    // Discards the repeated data1, which the test above checks.
    take();
    // The PC still waits: it repeats its frame once more in answer to ours.
    pc(FrameType::ack, 0);
    pc(FrameType::data, 1, {5});
    EXPECT_EQ(take(), (S{"ack1", "data1"}));
    pc(FrameType::data, 1, {5});
    EXPECT_EQ(take(), S{});
}

TEST_F(Peer, DisconnectEndsTheConnectionAndReportsTheReason) {
    connect();
    peer.send({1}, now);
    pc(FrameType::disconnect, 0, {0xC1});
    EXPECT_FALSE(peer.connected());
    // connect() emptied the events, so the disconnection must be the only one.
    ASSERT_EQ(peer.events().size(), 1u);
    EXPECT_EQ(peer.events().front().kind, LinkEvent::Kind::disconnected);
    EXPECT_EQ(peer.events().front().reason, 0xC1);
    // The unacknowledged message is given up, and its retransmission timer with it: no deadline
    // remains.
    EXPECT_TRUE(peer.all_sent());
    EXPECT_EQ(peer.next_deadline(), handheld::kNever);
}

}  // namespace

// The scripted peer every suite talks to: once a test has seen a datagram,
// the responder that datagram called has returned. Responders capture the
// test body's locals by reference, and a test that ends on seeing its last
// datagram must not leave the responder writing into a frame that is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "platform.h"
#include "scripted_peer.h"

using namespace tavrix;
using namespace tavrix::test;
using namespace std::chrono_literals;

namespace {

struct SeeingCase {
    const char* name;
    std::function<bool(const ScriptedPeer&)> seesOne; // the first datagram, waited for
};
void PrintTo(const SeeingCase& c, std::ostream* os) {
    *os << c.name;
}

bool PollUntilOne(std::function<std::size_t()> count) {
    auto deadline = Clock::now() + 2s;
    while (count() < 1) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(100us);
    }
    return true;
}

const SeeingCase SEEING_CASES[] = {
    {"WaitForCount", [](const ScriptedPeer& p) { return p.WaitForCount(1, 2s); }},
    {"Count", [](const ScriptedPeer& p) { return PollUntilOne([&] { return p.Count(); }); }},
    {"Received",
     [](const ScriptedPeer& p) { return PollUntilOne([&] { return p.Received().size(); }); }},
};

// Sends one datagram to `peer` from a socket of its own (the peer holds the
// sockets library started).
void SendOne(const ScriptedPeer& peer) {
    static constexpr std::uint8_t LOOPBACK[4] = {127, 0, 0, 1};
    const std::uint8_t byte[1] = {0x4D};
    platform::SocketHandle sender = platform::Socket_CreateUdp();
    ASSERT_GE(sender, 0);
    EXPECT_EQ(platform::Socket_SendTo(sender, byte, 1, LOOPBACK, peer.Port()), 1);
    platform::Socket_Close(sender);
}

class PeerSeen : public ::testing::TestWithParam<SeeingCase> {};

// The responder is slow to return, as one preempted just after the peer
// recorded its datagram: a test that saw the datagram at once would find it
// still running.
TEST_P(PeerSeen, OnlyOnceItsResponderHasReturned) {
    ScriptedPeer peer;
    std::atomic<bool> returned{false};
    peer.SetResponder([&](const Datagram&, ScriptedPeer&) {
        std::this_thread::sleep_for(30ms);
        returned = true;
    });
    SendOne(peer);
    ASSERT_TRUE(GetParam().seesOne(peer));
    EXPECT_TRUE(returned.load()) << "the responder still ran when the datagram was seen";
}

INSTANTIATE_TEST_SUITE_P(Readers, PeerSeen, ::testing::ValuesIn(SEEING_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A responder reads the peer on its own thread: it sees its own datagram and
// does not wait for itself.
TEST(PeerResponder, ReadsThePeerWithoutWaitingForItself) {
    ScriptedPeer peer;
    std::atomic<int> seenThere{-1};
    peer.SetResponder([&](const Datagram&, ScriptedPeer& p) {
        seenThere = p.WaitForCount(1, 2s) ? static_cast<int>(p.Received().size() + p.Count()) : 0;
    });
    SendOne(peer);
    ASSERT_TRUE(peer.WaitForCount(1, 2s));
    EXPECT_EQ(seenThere.load(), 2);
}

} // namespace

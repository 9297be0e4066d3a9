// Windows reports errors on a receive from an unconnected UDP socket that
// concern earlier sends (WSAECONNRESET after an ICMP port unreachable) or the
// datagram itself (WSAEMSGSIZE). Each counts as nothing received, and the
// receiver thread goes on with its next pass.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "client_state.h"
#include "endpoint.h"
#include "fresh_threaded.h"
#include "platform.h"
#include "scripted_peer.h"
#include "tavrix.h"
#include "test_seams.h"

using namespace tavrix;
using namespace tavrix::test;
using namespace std::chrono_literals;

namespace {

std::atomic<int> faultCalls{0};
std::atomic<Clock::rep> faultsUntil{0};

// Two receives in three of each thread fail. Counted per thread: with one
// count for the whole process, the peer's own polling and the receiver can
// fall into a rhythm in which every receive of the receiver fails.
bool FailTwoInThree() {
    faultCalls.fetch_add(1);
    thread_local int calls = 0;
    return calls++ % 3 != 0;
}

// Every receive fails until `faultsUntil`.
bool FailUntilDeadline() {
    faultCalls.fetch_add(1);
    return Clock::now().time_since_epoch().count() < faultsUntil.load();
}

// Takes pushed messages until `count` have come or `patience` has passed.
std::vector<Bytes> ReceivePushed(std::size_t count, std::chrono::milliseconds patience = 5s) {
    std::vector<Bytes> messages;
    static std::uint8_t buffer[MAX_PAYLOAD];
    auto deadline = Clock::now() + patience;
    while (messages.size() < count && Clock::now() < deadline) {
        std::int32_t n = Mem_Receive(buffer);
        if (n > 0)
            messages.emplace_back(buffer, buffer + n);
        else
            std::this_thread::sleep_for(1ms);
    }
    return messages;
}

class ReceiveFaults : public FreshClient {
  protected:
    void SetUp() override {
        FreshClient::SetUp();
        ASSERT_EQ(Mem_Connect("127.0.0.1", peer.Port(), 0), 1);
        localPort = LocalPortOf(Client.link.endpoint);
    }

    ScriptedPeer peer;
    std::uint16_t localPort = 0;
};

} // namespace

TEST_F(ReceiveFaults, PushedMessagesArriveInOrderThroughFailingReceives) {
    platform::Socket_InjectReceiveFault(FailTwoInThree);
    std::vector<Bytes> sent;
    for (int i = 0; i < 5; ++i) {
        sent.push_back(B({5, 2, 0, 10 * i, 10 * i + 1}));
        peer.SendTo(localPort, sent.back());
    }
    std::vector<Bytes> received = ReceivePushed(sent.size());
    ASSERT_EQ(received.size(), sent.size())
        << faultCalls.load() << " receives, two in three failed";
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(received[i], Bytes(sent[i].begin() + 1, sent[i].end())) << "message " << i;
    EXPECT_GT(faultCalls.load(), 10) << "the fault seam was not exercised";
}

TEST_F(ReceiveFaults, ReadIsAnsweredOnceTheFaultsStop) {
    peer.SetResponder([](const Datagram& d, ScriptedPeer& p) {
        if (d.bytes[0] == MSG_READ)
            p.Reply(d,
                    B({MSG_READ_REPLY}) + Bytes(d.bytes.begin() + 1, d.bytes.end()) + Pattern(16));
    });
    // Every receive of the process fails for 300 ms, well inside the first wait.
    faultsUntil = (Clock::now() + 300ms).time_since_epoch().count();
    platform::Socket_InjectReceiveFault(FailUntilDeadline);

    std::uint8_t data[16] = {};
    EXPECT_EQ(Mem_Read(1, 0x100, 16, data), 16);
    EXPECT_EQ(Bytes(data, data + 16), Pattern(16));
    EXPECT_EQ(peer.Count(), 1u) << "answered within the first wait, so never resent";
    EXPECT_GT(faultCalls.load(), 10);
}

// On Windows the datagram sent to a closed port comes back as WSAECONNRESET
// on the next receive; wine does not report it, and there the test shows only
// that nothing else is received in its place.
TEST_F(ReceiveFaults, SendToAClosedPortDoesNotStopTheReceiver) {
    PeerAddress closed{{127, 0, 0, 1}, FreePort()};
    std::uint8_t probe[3] = {MSG_DATA, 0, 0};
    EXPECT_EQ(Endpoint_Send(Client.link.endpoint, probe, sizeof probe, closed), 3);
    std::this_thread::sleep_for(50ms);
    peer.SendTo(localPort, B({5, 1, 0, 42}));
    std::vector<Bytes> received = ReceivePushed(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], B({1, 0, 42}));
}

// WSAEMSGSIZE: a datagram longer than the receive buffer is taken off the
// socket and reported as nothing; the next one is delivered.
TEST_F(ReceiveFaults, OversizedDatagramIsDroppedAndTheNextDelivered) {
    peer.SendTo(localPort, B({5, 0xFF, 0x1F}) + Pattern(MAX_DATAGRAM - 3 + 1)); // 8001 bytes
    peer.SendTo(localPort, B({5, 1, 0, 7}));
    std::vector<Bytes> received = ReceivePushed(2, 1s);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], B({1, 0, 7}));
}

// The datagram endpoint, live on loopback: opening and closing with the
// sockets-library reference pairing, sending to the peer, and the receive
// filter (peer address only, nothing for oversized or empty datagrams).
#include "endpoint.h"

#include <gtest/gtest.h>

#include "platform.h"
#include "scripted_peer.h"
#include "socket_ready.h"
#include "test_seams.h"
#include "wire.h"

using namespace tavrix;
using namespace tavrix::test;
using namespace std::chrono_literals;

namespace {

// The port is a placeholder; SetUp of the fixture puts in the port the scripted peer really has.
const PeerAddress LOOPBACK_PEER = {{127, 0, 0, 1}, 0};

// An endpoint opened on a port the system picks, closed at the end.
class OpenEndpoint : public ::testing::Test {
  protected:
    // A failed ASSERT here skips the test body, but TearDown still runs and closes whatever handle
    // the open returned, which also gives back the reference a failed open takes.
    void SetUp() override {
        endpoint = Endpoint_Open(0, SOCKET_BUFFER_BYTES);
        ASSERT_TRUE(Endpoint_IsOpen(endpoint));
        port = LocalPortOf(endpoint);
        ASSERT_NE(port, 0);
        peerAddress.port = peer.Port();
    }
    void TearDown() override { Endpoint_Close(endpoint); }

    // Receives until a datagram is delivered or `timeout` passes; the bytes
    // delivered, empty when none.
    Bytes ReceiveNext(std::int32_t capacity = MAX_DATAGRAM,
                      std::chrono::milliseconds timeout = 2s) {
        // A result of 0 means either nothing waiting or a refused datagram, so the loop goes on
        // past refusals until something is delivered. The first receive runs before the deadline
        // is looked at. `capacity` must not exceed the size of `buffer`.
        auto deadline = Clock::now() + timeout;
        do {
            std::int16_t n = Endpoint_Receive(endpoint, buffer, capacity, peerAddress);
            if (n > 0) return Bytes(buffer, buffer + n);
            platform::Pause_OneMillisecond();
        } while (Clock::now() < deadline);
        return {};
    }

    // One receive, with nothing sent since the datagrams looked at: it finds
    // the socket empty, so none of them stayed behind.
    ReceiveOutcome NextOutcome() {
        ReceiveOutcome outcome = ReceiveOutcome::Delivered;
        Endpoint_Receive(endpoint, buffer, MAX_DATAGRAM, peerAddress, &outcome);
        return outcome;
    }

    ScriptedPeer peer;
    std::int32_t endpoint = 0;
    std::uint16_t port = 0;
    PeerAddress peerAddress = LOOPBACK_PEER;
    std::uint8_t buffer[MAX_DATAGRAM + 16] = {};
};

TEST_F(OpenEndpoint, NothingWaitingGivesZeroAtOnce) {
    auto start = Clock::now();
    // A wait of just one millisecond in each receive would bring the 100 calls to the limit below.
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(Endpoint_Receive(endpoint, buffer, MAX_DATAGRAM, peerAddress), 0);
    EXPECT_LT(MillisecondsBetween(start, Clock::now()), 100.0) << "a receive must never wait";
}

TEST_F(OpenEndpoint, SendPutsOneDatagramOnTheWireFromTheLocalPort) {
    const Bytes message = B({1, 3, 2, 1, 0, 0, 16, 0});
    EXPECT_EQ(Endpoint_Send(endpoint, message.data(), 8, peerAddress), 8);
    // MAX_DATAGRAM is the longest length a send accepts; one byte more is refused in the next
    // test.
    const Bytes full = Pattern(MAX_DATAGRAM, 7);
    EXPECT_EQ(Endpoint_Send(endpoint, full.data(), MAX_DATAGRAM, peerAddress), MAX_DATAGRAM);
    ASSERT_TRUE(peer.WaitForCount(2, 2s));
    auto received = peer.Received();
    EXPECT_EQ(received[0].bytes, message);
    EXPECT_EQ(received[0].sourcePort, port);
    EXPECT_EQ(received[1].bytes, full);
}

TEST_F(OpenEndpoint, SendRefusesLengthsOutsideTheDatagram) {
    // The buffer really holds MAX_DATAGRAM + 1 bytes, so the length passed below is true and only
    // the limit can be the reason for the refusal.
    const Bytes big = Pattern(MAX_DATAGRAM + 1);
    EXPECT_EQ(Endpoint_Send(endpoint, big.data(), MAX_DATAGRAM + 1, peerAddress), -1);
    EXPECT_EQ(Endpoint_Send(endpoint, big.data(), -1, peerAddress), -1);
    const Bytes marker = B({5, 0, 0});
    ASSERT_EQ(Endpoint_Send(endpoint, marker.data(), 3, peerAddress), 3);
    // Datagrams of one socket arrive in order: had a refused one gone out,
    // it would be the first to arrive.
    ASSERT_TRUE(peer.WaitForCount(1, 2s));
    EXPECT_EQ(peer.Received()[0].bytes, marker) << "only the marker went out";
}

TEST_F(OpenEndpoint, DatagramFromThePeerIsDelivered) {
    peer.SendTo(port, B({5, 2, 0, 9, 8}));
    EXPECT_EQ(ReceiveNext(), B({5, 2, 0, 9, 8}));
}

TEST_F(OpenEndpoint, ForeignSourceIsConsumedAndTheNextFromThePeerDelivered) {
    if (!ForeignSourceIsSeen()) GTEST_SKIP() << FOREIGN_SOURCE_UNSEEN;
    ScriptedPeer foreign("127.0.0.2");
    foreign.SendTo(port, B({5, 1, 0, 0xF0}));
    ASSERT_TRUE(WaitReadable(endpoint, 2s));
    peer.SendTo(port, B({5, 1, 0, 0x11}));
    // The foreign datagram came first; the first delivery is the peer's, and
    // nothing stays behind.
    EXPECT_EQ(ReceiveNext(), B({5, 1, 0, 0x11}));
    EXPECT_EQ(NextOutcome(), ReceiveOutcome::NothingWaiting);
}

TEST_F(OpenEndpoint, ForeignSourceAloneGivesZero) {
    if (!ForeignSourceIsSeen()) GTEST_SKIP() << FOREIGN_SOURCE_UNSEEN;
    ScriptedPeer foreign("127.0.0.2");
    foreign.SendTo(port, B({7, 1}));
    ASSERT_TRUE(WaitReadable(endpoint, 2s));
    ReceiveOutcome outcome = ReceiveOutcome::Delivered;
    EXPECT_EQ(Endpoint_Receive(endpoint, buffer, MAX_DATAGRAM, peerAddress, &outcome), 0);
    EXPECT_EQ(outcome, ReceiveOutcome::Refused);
    EXPECT_EQ(NextOutcome(), ReceiveOutcome::NothingWaiting);
}

TEST_F(OpenEndpoint, PeerAddressFromAnotherPortIsDelivered) {
    ScriptedPeer samePeerOtherPort("127.0.0.1");
    ASSERT_NE(samePeerOtherPort.Port(), peer.Port());
    samePeerOtherPort.SendTo(port, B({3, 1, 2}));
    EXPECT_EQ(ReceiveNext(), B({3, 1, 2}));
}

TEST_F(OpenEndpoint, OversizedDatagramIsGoneAndTheNextDelivered) {
    peer.SendTo(port, Pattern(101));
    ASSERT_TRUE(WaitReadable(endpoint, 2s));
    EXPECT_EQ(Endpoint_Receive(endpoint, buffer, 100, peerAddress), 0);
    peer.SendTo(port, Pattern(100, 3));
    EXPECT_EQ(ReceiveNext(100), Pattern(100, 3));
    EXPECT_EQ(NextOutcome(), ReceiveOutcome::NothingWaiting) << "no rest of the long datagram";
}

TEST_F(OpenEndpoint, MaxDatagramIsReceivedWholeAndOneByteMoreIsNot) {
    peer.SendTo(port, Pattern(MAX_DATAGRAM + 1, 1));
    // The long datagram has to be in the socket first, so that the delivery below proves it was
    // passed over.
    ASSERT_TRUE(WaitReadable(endpoint, 2s));
    peer.SendTo(port, Pattern(MAX_DATAGRAM, 2));
    EXPECT_EQ(ReceiveNext(), Pattern(MAX_DATAGRAM, 2));
}

TEST_F(OpenEndpoint, EmptyDatagramGivesZero) {
    peer.SendTo(port, Bytes{});
    // An empty datagram and an empty socket both give 0, so the test first makes sure that the
    // datagram has arrived.
    ASSERT_TRUE(WaitReadable(endpoint, 2s));
    EXPECT_EQ(Endpoint_Receive(endpoint, buffer, MAX_DATAGRAM, peerAddress), 0);
    peer.SendTo(port, B({5, 0, 0}));
    EXPECT_EQ(ReceiveNext(), B({5, 0, 0}));
}

TEST_F(OpenEndpoint, UnsetPeerAcceptsNothing) {
    peerAddress = PeerAddress{};
    peer.SendTo(port, B({5, 0, 0}));
    ASSERT_TRUE(WaitReadable(endpoint, 2s));
    ReceiveOutcome outcome = ReceiveOutcome::Delivered;
    EXPECT_EQ(Endpoint_Receive(endpoint, buffer, MAX_DATAGRAM, peerAddress, &outcome), 0);
    EXPECT_EQ(outcome, ReceiveOutcome::Refused);
    EXPECT_EQ(NextOutcome(), ReceiveOutcome::NothingWaiting);
}

// The outcome of a receive tells a caller that goes on after a refusal when
// to stop: a refused datagram is gone and more may wait; after it, with
// nothing sent, the socket is empty.
struct OutcomeCase {
    const char* name;
    bool foreign;
    Bytes datagram;
    std::int32_t capacity;
    ReceiveOutcome expected;
};

const OutcomeCase OUTCOME_CASES[] = {
    {"FromThePeer", false, {5, 1, 0, 7}, MAX_DATAGRAM, ReceiveOutcome::Delivered},
    {"FromAnotherAddress", true, {5, 1, 0, 7}, MAX_DATAGRAM, ReceiveOutcome::Refused},
    {"Empty", false, {}, MAX_DATAGRAM, ReceiveOutcome::Refused},
    {"LongerThanTheBuffer", false, Pattern(101), 100, ReceiveOutcome::Refused},
};

class ReceiveOutcomes : public OpenEndpoint, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(ReceiveOutcomes, TellNothingWaitingFromARefusal) {
    const OutcomeCase& c = GetParam();
    if (c.foreign && !ForeignSourceIsSeen()) GTEST_SKIP() << FOREIGN_SOURCE_UNSEEN;
    // Preset to a value that is wrong for an empty socket, so a receive that leaves the outcome
    // unwritten fails the check.
    ReceiveOutcome outcome = ReceiveOutcome::Delivered;
    EXPECT_EQ(Endpoint_Receive(endpoint, buffer, c.capacity, peerAddress, &outcome), 0);
    EXPECT_EQ(outcome, ReceiveOutcome::NothingWaiting);

    ScriptedPeer foreign("127.0.0.2");
    (c.foreign ? foreign : peer).SendTo(port, c.datagram);
    auto deadline = Clock::now() + 2s;
    std::int16_t n = 0;
    // ReceiveNext would not do here, because it skips refusals and drops the outcome. This loop
    // stops at the first result other than NothingWaiting, be it a delivery or a refusal.
    do {
        n = Endpoint_Receive(endpoint, buffer, c.capacity, peerAddress, &outcome);
    } while (outcome == ReceiveOutcome::NothingWaiting && Clock::now() < deadline);
    EXPECT_EQ(outcome, c.expected);
    // A refusal returns 0 just as an empty socket does; only the outcome tells the two apart.
    EXPECT_EQ(n, c.expected == ReceiveOutcome::Delivered ? static_cast<int>(c.datagram.size()) : 0);

    EXPECT_EQ(Endpoint_Receive(endpoint, buffer, c.capacity, peerAddress, &outcome), 0);
    EXPECT_EQ(outcome, ReceiveOutcome::NothingWaiting) << "nothing stays behind";
}

INSTANTIATE_TEST_SUITE_P(Datagrams, ReceiveOutcomes, ::testing::ValuesIn(OUTCOME_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Endpoint, HandlesZeroAndMinusOneSendAndReceiveNothing) {
    ScriptedPeer peer;
    PeerAddress to = {{127, 0, 0, 1}, peer.Port()};
    std::uint8_t buffer[MAX_DATAGRAM];
    const Bytes message = B({5, 0, 0});
    std::int32_t references = platform::Sockets_References();
    for (std::int32_t handle : {ENDPOINT_NONE, ENDPOINT_FAILED}) {
        EXPECT_EQ(Endpoint_Send(handle, message.data(), 3, to), -1) << handle;
        ReceiveOutcome outcome = ReceiveOutcome::Refused;
        EXPECT_EQ(Endpoint_Receive(handle, buffer, MAX_DATAGRAM, to, &outcome), 0) << handle;
        EXPECT_EQ(outcome, ReceiveOutcome::NothingWaiting) << handle;
    }
    EXPECT_EQ(platform::Sockets_References(), references);
    // Had one of them gone out, it would reach the peer before a marker sent
    // after it.
    std::int32_t marking = Endpoint_Open(0, 0);
    const Bytes marker = B({5, 1, 0, 0x7E});
    ASSERT_EQ(Endpoint_Send(marking, marker.data(), 4, to), 4);
    ASSERT_TRUE(peer.WaitForCount(1, 2s));
    Endpoint_Close(marking);
    EXPECT_EQ(peer.Received()[0].bytes, marker) << "only the marker went out";
}

TEST(Endpoint, PortHeldByAnotherSocketFailsAndReopensAfterClose) {
    // Counts are compared with this starting value, not with 0, so references already held in the
    // process do not matter. The test then runs through base + 1 for the holder, + 2 with the
    // failed open, + 1 after its close, and back to base at the end.
    std::int32_t base = platform::Sockets_References();
    std::int32_t holder = Endpoint_Open(0, SOCKET_BUFFER_BYTES);
    ASSERT_TRUE(Endpoint_IsOpen(holder));
    std::uint16_t port = LocalPortOf(holder);

    std::int32_t failed = Endpoint_Open(port, SOCKET_BUFFER_BYTES);
    EXPECT_EQ(failed, ENDPOINT_FAILED);
    EXPECT_EQ(platform::Sockets_References(), base + 2) << "a failed open takes its reference too";
    // A failed handle has to be closed like an open one, or its reference stays taken.
    Endpoint_Close(failed);
    EXPECT_EQ(platform::Sockets_References(), base + 1);

    {
        // Closing -1 released only the reference: the holder still works.
        ScriptedPeer peer;
        PeerAddress to = {{127, 0, 0, 1}, peer.Port()};
        const Bytes message = B({5, 0, 0});
        EXPECT_EQ(Endpoint_Send(holder, message.data(), 3, to), 3);
        EXPECT_TRUE(peer.WaitForCount(1, 2s));
    }

    Endpoint_Close(holder);
    // The port can be bound again as soon as its holder is closed, which a client that reconnects
    // from a fixed local port depends on.
    std::int32_t reopened = Endpoint_Open(port, SOCKET_BUFFER_BYTES);
    EXPECT_TRUE(Endpoint_IsOpen(reopened));
    EXPECT_EQ(LocalPortOf(reopened), port);
    Endpoint_Close(reopened);
    EXPECT_EQ(platform::Sockets_References(), base);
}

TEST(Endpoint, CloseOfZeroDoesNothing) {
    std::int32_t base = platform::Sockets_References();
    // Handle 0 stands for no open at all and holds no reference. Releasing one here would take it
    // from some other endpoint, unlike handle -1, whose close does give one back.
    Endpoint_Close(ENDPOINT_NONE);
    EXPECT_EQ(platform::Sockets_References(), base);
}

TEST(Endpoint, EveryOpenTakesOneReferenceAndEveryCloseReleasesIt) {
    std::int32_t base = platform::Sockets_References();
    std::int32_t a = Endpoint_Open(0, SOCKET_BUFFER_BYTES);
    // A buffer size of 0 is accepted as well and still yields an open endpoint.
    std::int32_t b = Endpoint_Open(0, 0);
    ASSERT_TRUE(Endpoint_IsOpen(a));
    ASSERT_TRUE(Endpoint_IsOpen(b));
    EXPECT_NE(LocalPortOf(a), LocalPortOf(b));
    EXPECT_EQ(platform::Sockets_References(), base + 2);
    Endpoint_Close(a);
    Endpoint_Close(b);
    EXPECT_EQ(platform::Sockets_References(), base);
}

// Each build asks for its socket's two buffers through the one open: the
// threaded build for both at 30000 bytes, a session for each as its options
// say, 0 leaving the system's. A size set is reported as set (Windows) or
// doubled (Linux, which counts its bookkeeping in).
struct BufferCase {
    const char* name;
    std::int32_t receiveBytes;
    std::int32_t sendBytes;
};
const BufferCase BUFFER_CASES[] = {
    {"SystemsOwn", 0, 0},
    {"BothAlike", SOCKET_BUFFER_BYTES, SOCKET_BUFFER_BYTES},
    {"ReceiveLarger", 96000, 24000},
    {"SendLarger", 24000, 96000},
    {"ReceiveOnly", 96000, 0},
    {"SendOnly", 0, 96000},
};

class SocketBuffers : public ::testing::TestWithParam<BufferCase> {
  protected:
    void SetUp() override { Endpoint_TakeReference(); }
    void TearDown() override { Endpoint_ReleaseReference(); }
};

// What the system reports for a size asked for: the system's own for 0.
void ExpectBufferSize(std::int32_t reported, std::int32_t asked, std::int32_t systemsOwn,
                      const char* which) {
    if (asked == 0) {
        EXPECT_EQ(reported, systemsOwn) << which << " left as the system's";
        return;
    }
    EXPECT_GE(reported, asked) << which;
    EXPECT_LE(reported, 2 * asked) << which;
}

TEST_P(SocketBuffers, EachSizeIsSetOnItsOwnAndZeroLeavesTheSystemsOwn) {
    const BufferCase& c = GetParam();
    std::int32_t plain = Endpoint_OpenSocket(0, 0, 0);
    ASSERT_TRUE(Endpoint_IsOpen(plain));
    platform::SocketBufferSizes systemsOwn = platform::Socket_BufferSizes(plain);
    Endpoint_CloseSocket(plain);

    std::int32_t socket = Endpoint_OpenSocket(0, c.receiveBytes, c.sendBytes);
    ASSERT_TRUE(Endpoint_IsOpen(socket));
    platform::SocketBufferSizes sizes = platform::Socket_BufferSizes(socket);
    ExpectBufferSize(sizes.receiveBytes, c.receiveBytes, systemsOwn.receiveBytes, "receive");
    ExpectBufferSize(sizes.sendBytes, c.sendBytes, systemsOwn.sendBytes, "send");
    EXPECT_NE(platform::Socket_LocalPort(socket), 0) << "bound";
    Endpoint_CloseSocket(socket);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SocketBuffers, ::testing::ValuesIn(BUFFER_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

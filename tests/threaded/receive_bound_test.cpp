// The bound on receives per receiver pass against what the system really
// holds: a receive buffer of the size the endpoint asks for, filled with the
// shortest datagrams, must be drained in one pass, or the peer's answer
// behind them waits for the next pass while the flood overflows the buffer.
#include <gtest/gtest.h>

#include "client_state.h"
#include "endpoint.h"
#include "scripted_peer.h"
#include "socket_ready.h"

using namespace tavrix;
using namespace tavrix::test;
using namespace std::chrono_literals;

namespace {

class FullReceiveBuffer : public ::testing::TestWithParam<int> {};

TEST_P(FullReceiveBuffer, IsDrainedWithinOnePass) {
    const int datagramBytes = GetParam();
    constexpr int SENT = 1000; // far more than any receive buffer of this size holds
    ScriptedPeer peer;
    std::int32_t endpoint = Endpoint_Open(0, SOCKET_BUFFER_BYTES);
    ASSERT_TRUE(Endpoint_IsOpen(endpoint));
    const Bytes datagram = Pattern(static_cast<std::size_t>(datagramBytes), MSG_DATA);
    for (int i = 0; i < SENT; ++i)
        peer.SendTo(LocalPortOf(endpoint), datagram);
    ASSERT_TRUE(WaitReadable(endpoint, 2s));

    // Everything the buffer held, delivered or refused (an empty datagram).
    const PeerAddress from = {{127, 0, 0, 1}, peer.Port()};
    std::uint8_t buffer[MAX_DATAGRAM];
    int held = 0;
    ReceiveOutcome outcome = ReceiveOutcome::Delivered;
    while (held <= SENT) {
        Endpoint_Receive(endpoint, buffer, MAX_DATAGRAM, from, &outcome);
        if (outcome == ReceiveOutcome::NothingWaiting) break;
        ++held;
    }
    Endpoint_Close(endpoint);
    std::printf("a receive buffer of %d bytes asked for held %d datagrams of %d bytes\n",
                SOCKET_BUFFER_BYTES, held, datagramBytes);
    ASSERT_LT(held, SENT) << "the buffer never filled, so it shows nothing";
    EXPECT_LE(held, RECEIVE_TRIES_PER_PASS);
}

INSTANTIATE_TEST_SUITE_P(DatagramBytes, FullReceiveBuffer, ::testing::Values(0, 1, 3, 100));

} // namespace

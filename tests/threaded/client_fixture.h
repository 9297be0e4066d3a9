// A connected threaded client and its scripted peer, with helpers to build
// the peer's answers and to push messages into the client's ring.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "client_state.h"
#include "fresh_threaded.h"
#include "scripted_peer.h"
#include "tavrix.h"
#include "timing.h"

namespace tavrix::test {

using namespace std::chrono_literals;

// Answers built from the request they answer (the request's bytes 1 to 7 are
// its BlockHeader).
inline Bytes Header(const Bytes& request) {
    return Bytes(request.begin() + 1, request.begin() + 8);
}
inline Bytes ReadReply(const Bytes& request, const Bytes& data) {
    return B({MSG_READ_REPLY}) + Header(request) + data;
}
inline Bytes WriteReply(const Bytes& request, int status) {
    return B({MSG_WRITE_REPLY}) + Header(request) + B({status});
}
inline Bytes RegisterReply(int result) {
    return B({MSG_REGISTER_REPLY, result});
}

// The ring's write cursor, read under the ring's lock.
inline std::int32_t RingWriteCursor() {
    platform::LockGuard hold(Client.ringLock);
    return Client.ring.writeCursor;
}

// Waits until the ring's write cursor has left `before`.
inline bool WaitRingMovesFrom(std::int32_t before) {
    auto deadline = Clock::now() + 2s;
    while (RingWriteCursor() == before) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(100us);
    }
    return true;
}

// Takes one message from the ring; empty when none waits.
inline Bytes Take() {
    static std::uint8_t destination[MAX_RECEIVE_BYTES];
    std::int32_t n = Mem_Receive(destination);
    return Bytes(destination, destination + n);
}

// Datagrams of one type among those the peer received.
inline std::vector<Datagram> OfType(const std::vector<Datagram>& all, std::uint8_t type) {
    std::vector<Datagram> some;
    for (const Datagram& d : all)
        if (!d.bytes.empty() && d.bytes[0] == type) some.push_back(d);
    return some;
}

class ConnectedClient : public FreshClient {
  protected:
    void SetUp() override {
        FreshClient::SetUp();
        ASSERT_EQ(Mem_Connect("127.0.0.1", peer.Port(), 0), 1);
        clientPort = LocalPortOf(Client.link.endpoint);
        ASSERT_NE(clientPort, 0);
    }

    // Sends a datagram from the peer to the client.
    void Push(const Bytes& bytes) { peer.SendTo(clientPort, bytes); }

    // Pushes a message the ring takes and waits until it is stored.
    bool PushStored(const Bytes& bytes) {
        std::int32_t before = RingWriteCursor();
        Push(bytes);
        return WaitRingMovesFrom(before);
    }

    // Waits until the receiver thread has handled every datagram pushed so
    // far: a marker data message behind them reaches the ring, and is taken
    // again. Only when nothing else waits in the ring.
    void Settle() {
        const Bytes marker = B({MSG_DATA, 3, 0, 0xAB, 0xCD, 0xEF});
        ASSERT_TRUE(PushStored(marker));
        ASSERT_EQ(Take(), Bytes(marker.begin() + 1, marker.end()));
    }

    // Datagrams of `type` the peer has received so far.
    std::vector<Datagram> Sent(std::uint8_t type) const { return OfType(peer.Received(), type); }

    ScriptedPeer peer;
    std::uint16_t clientPort = 0;
};

} // namespace tavrix::test

// A direct-build client connected to a scripted peer on loopback.
#pragma once

#include "tavrix_direct.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "direct_client_state.h"
#include "scripted_peer.h"

namespace tavrix::test {

// Loopback hands a datagram over within the send; the pause covers a loaded
// machine before a single non-blocking look at the endpoint.
inline void Settle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

inline std::uint16_t ClientPort() {
    return LocalPortOf(DirectClient.link.endpoint);
}

// The bytes 1 to 7 of a request behind another type byte: an answer's head.
inline Bytes Echo(std::uint8_t type, const Bytes& request) {
    return B({type}) + Bytes(request.begin() + 1, request.begin() + 8);
}

// Bytes 1 to 7 of a read or write of `length` bytes at 258 in area 3.
inline Bytes Head(std::uint16_t length) {
    return B({3, 2, 1, 0, 0, length & 0xFF, length >> 8});
}

class DirectClientTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(Mem_Connect(peer.Address(), peer.Port(), 0), 1); }

    // Sends `bytes` from the peer to the client's endpoint and lets them arrive.
    void Push(const Bytes& bytes) {
        peer.SendTo(ClientPort(), bytes);
        Settle();
    }

    // Answers every request with the datagrams `answer` makes of it, in order.
    void AnswerWith(std::function<std::vector<Bytes>(const Bytes& request)> answer) {
        peer.SetResponder([answer](const Datagram& request, ScriptedPeer& self) {
            for (const Bytes& bytes : answer(request.bytes))
                self.Reply(request, bytes);
        });
    }

    // True when the peer has seen no datagram after a pause.
    bool NothingSent() { return !peer.WaitForCount(1, std::chrono::milliseconds(200)); }

    ScriptedPeer peer;
};

} // namespace tavrix::test

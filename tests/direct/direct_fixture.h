// A direct-build client connected to a scripted peer on loopback.
#pragma once

#include "tavrix_direct.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "direct_client_state.h"
#include "fresh_direct.h"
#include "scripted_peer.h"
#include "socket_ready.h"

namespace tavrix::test {

inline std::uint16_t ClientPort() {
    return LocalPortOf(DirectClient.link.endpoint);
}

// Waits until a datagram waits in the client's endpoint, for a single
// non-blocking look at it; false after two seconds without one.
inline bool ArrivedAtClient() {
    return WaitReadable(DirectClient.link.endpoint, std::chrono::seconds(2));
}

// The bytes 1 to 7 of a request behind another type byte: an answer's head.
inline Bytes Echo(std::uint8_t type, const Bytes& request) {
    return B({type}) + Bytes(request.begin() + 1, request.begin() + 8);
}

// Bytes 1 to 7 of a read or write of `length` bytes at 258 in area 3.
inline Bytes Head(std::uint16_t length) {
    return B({3, 2, 1, 0, 0, length & 0xFF, length >> 8});
}

class DirectClientTest : public FreshDirectClient {
  protected:
    void SetUp() override {
        FreshDirectClient::SetUp();
        ASSERT_EQ(Mem_Connect(peer.Address(), peer.Port(), 0), 1);
    }

    // Sends `bytes` from the peer to the client's endpoint, where nothing
    // else waits, and waits until they are there.
    void Push(const Bytes& bytes) {
        peer.SendTo(ClientPort(), bytes);
        ASSERT_TRUE(ArrivedAtClient());
    }

    // Answers every request with the datagrams `answer` makes of it, in order.
    void AnswerWith(std::function<std::vector<Bytes>(const Bytes& request)> answer) {
        peer.SetResponder([this, answer](const Datagram& request, ScriptedPeer& self) {
            for (const Bytes& bytes : answer(request.bytes))
                self.Reply(request, bytes);
            ++answered;
        });
    }

    // Waits until the responder has sent every answer to `requests` requests.
    bool AnswersSentFor(std::size_t requests) {
        auto deadline = Clock::now() + std::chrono::seconds(2);
        while (answered.load() < requests) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return true;
    }

    // True when the peer has seen nothing but `before` ahead of a data
    // message sent now: datagrams of one socket arrive in order, so anything
    // sent earlier would have come first. The peer answers nothing from then.
    bool NothingSentAfter(std::size_t before) {
        peer.SetResponder(nullptr);
        const std::uint8_t marker[1] = {0x4D};
        if (Mem_TransData(marker, 1) != 1 ||
            !peer.WaitForCount(before + 1, std::chrono::seconds(2)))
            return false;
        auto received = peer.Received();
        return received.size() == before + 1 && received[before].bytes == B({MSG_DATA, 1, 0, 0x4D});
    }
    bool NothingSent() { return NothingSentAfter(0); }

    std::atomic<std::size_t> answered{0};
    ScriptedPeer peer;
};

} // namespace tavrix::test

/*
 * Runs one connect, read and close against a scripted peer, checking the returned count, the bytes
 * and the time taken.
 */
#include "tavrix.h"

#include <gtest/gtest.h>
#include <thread>

#include "client_state.h"
#include "scripted_peer.h"

using namespace tavrix;
using namespace tavrix::test;

TEST(ThreadedSmoke, ReadAnsweredAtOnce) {
    ScriptedPeer peer;
    peer.SetResponder([](const Datagram& d, ScriptedPeer& p) {
        // The reply repeats the request's bytes after its type, then adds the 16 data bytes.
        if (d.bytes[0] == MSG_READ) p.Reply(d, B({2}) + Bytes(d.bytes.begin() + 1, d.bytes.end()) + Pattern(16));
    });
    ASSERT_EQ(Mem_Connect("127.0.0.1", peer.Port(), 0), 1);
    std::uint8_t data[16] = {};
    auto start = Clock::now();
    EXPECT_EQ(Mem_Read(3, 258, 16, data), 16);
    EXPECT_LT(MillisecondsBetween(start, Clock::now()), 100.0);
    EXPECT_EQ(Bytes(data, data + 16), Pattern(16));
    Mem_Close();
}

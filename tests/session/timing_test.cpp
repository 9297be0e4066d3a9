// Time limits: a call ends within its limit plus a tolerance, resends at the
// session's wait, and the default limit is wait x sends.
#include <vector>

#include "session_fixture.h"

namespace tavrix::test {
namespace {

using SessionLimit = SessionTest;

TEST_F(SessionLimit, ACallEndsWithinItsLimit) {
    ReferencePeer server(1);
    server.SetSilent(true);
    OpenSession session(server.Port());
    // Each read another block: a timed-out read holds back an identical one
    // for the session's wait. None ends before its limit.
    std::uint32_t address = 0;
    for (std::int32_t limit : {20, 150, 7, 13, 31}) {
        SCOPED_TRACE(limit);
        std::uint8_t data[4];
        auto start = Clock::now();
        EXPECT_EQ(Tavrix_Read(session, 1, address += 4, 4, data, limit), TAVRIX_TIMEOUT);
        double took = MillisecondsBetween(start, Clock::now());
        EXPECT_GE(took, limit);
        EXPECT_LE(took, limit + Margin(40));
    }
}

TEST_F(SessionLimit, ResendsFollowTheSessionsWaitUpToItsSends) {
    ReferencePeer server(1);
    server.SetSilent(true);
    TavrixOptions options = Options();
    options.waitMs = 60;
    options.sends = 3;
    OpenSession session(server.Port(), &options);
    auto start = Clock::now();
    EXPECT_EQ(Tavrix_Register(session, 1, 0), TAVRIX_TIMEOUT); // 3 x 60 ms
    double took = MillisecondsBetween(start, Clock::now());
    EXPECT_GE(took, 179.0);
    EXPECT_LE(took, 180 + Margin(40));
    std::vector<Datagram> sent = server.Peer().Received();
    ASSERT_EQ(sent.size(), 3u);
    for (std::size_t i = 1; i < sent.size(); ++i) {
        // Never early: a send cannot arrive before its time from the start,
        // however late the peer's thread saw the one before it.
        EXPECT_GE(MillisecondsBetween(start, sent[i].at), 60.0 * static_cast<double>(i) - 1.0);
        EXPECT_LE(MillisecondsBetween(sent[i - 1].at, sent[i].at), 60 + Margin(30));
    }
    // A longer limit than wait x sends waits on after the last send.
    start = Clock::now();
    EXPECT_EQ(Tavrix_Register(session, 1, 300), TAVRIX_TIMEOUT);
    EXPECT_GE(MillisecondsBetween(start, Clock::now()), 299.0);
    EXPECT_EQ(server.Peer().Count(), 6u);
}

TEST_F(SessionLimit, AnAnswerAfterTheLimitIsCountedAndAnswersNothing) {
    ReferencePeer server(1);
    OpenSession session(server.Port());
    std::vector<Datagram> held;
    std::mutex heldLock;
    server.SetHook([&](const Datagram& d, ScriptedPeer&) {
        std::lock_guard<std::mutex> hold(heldLock);
        held.push_back(d);
        return true;
    });
    std::uint8_t data[2] = {0xEE, 0xEE};
    EXPECT_EQ(Tavrix_Read(session, 1, 9, 2, data, 30), TAVRIX_TIMEOUT);
    // The late answer comes after the call has returned: the buffer is the
    // caller's again and nothing writes it.
    Datagram request = FirstKept(held, heldLock);
    ASSERT_FALSE(request.bytes.empty()) << "the hook kept the request";
    server.Peer().Reply(request, ReferencePeer::ReadAnswer(1, request.bytes));
    ASSERT_TRUE(WaitUntil([&] { return LinkOf(session).unmatched == 1; }));
    EXPECT_EQ(data[0], 0xEE);
    EXPECT_EQ(data[1], 0xEE);
}

} // namespace
} // namespace tavrix::test

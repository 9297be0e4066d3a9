// The link as a session hears it, and what it refuses: a server that goes
// silent and comes back, datagrams from strangers, junk, late answers.
#include <thread>
#include <vector>

#include "session_fixture.h"

namespace tavrix::test {
namespace {

using SessionLink = SessionTest;

std::atomic<std::int64_t> fakeNow{0};
std::int64_t FakeClock() {
    return fakeNow.load();
}

TEST_F(SessionLink, ASilentServerShowsAsNotAnsweringAndComesBack) {
    ReferencePeer server(1);
    TavrixOptions options = Options();
    options.waitMs = 40;
    options.sends = 2;
    OpenSession session(server.Port(), &options);
    TavrixLink link = LinkOf(session);
    EXPECT_EQ(link.state, TAVRIX_LINK_NOTHING_HEARD);
    EXPECT_EQ(link.msSinceHeard, -1);

    EXPECT_EQ(Tavrix_Register(session, 0, 0), 1);
    EXPECT_EQ(LinkOf(session).state, TAVRIX_LINK_ANSWERING);

    server.SetSilent(true);
    std::uint8_t data[2];
    std::size_t before = server.Peer().Count();
    EXPECT_EQ(Tavrix_Read(session, 1, 1, 2, data, 0), TAVRIX_TIMEOUT); // default: 2 x 40 ms
    EXPECT_EQ(Tavrix_Read(session, 1, 1, 2, data, 0), TAVRIX_TIMEOUT);
    EXPECT_EQ(server.Peer().Count() - before, 4u) << "two sends each";
    link = LinkOf(session);
    EXPECT_EQ(link.state, TAVRIX_LINK_NOT_ANSWERING);
    EXPECT_EQ(link.timeoutsInARow, 2);
    EXPECT_GE(link.msSinceHeard, 80);

    server.SetSilent(false);
    EXPECT_EQ(Tavrix_Read(session, 1, 1, 2, data, 0), 2);
    link = LinkOf(session);
    EXPECT_EQ(link.state, TAVRIX_LINK_ANSWERING);
    EXPECT_EQ(link.timeoutsInARow, 0);
}

TEST_F(SessionLink, TimeSinceHeardFollowsTheSessionClock) {
    fakeNow = 5000;
    SessionClock_UseSource(FakeClock);
    ReferencePeer server(1);
    OpenSession session(server.Port());
    // A pushed message is heard as well as an answer.
    server.Peer().SendTo(session.LocalPort(), B({MSG_DATA, 0, 0}));
    ASSERT_TRUE(WaitUntil([&] { return LinkOf(session).state == TAVRIX_LINK_ANSWERING; }));
    fakeNow = 5000 + 1234;
    EXPECT_EQ(LinkOf(session).msSinceHeard, 1234);
}

// The fake clock, counting the reads of the threads that ask it to.
thread_local bool countsClockReads = false;
std::atomic<int> clockReads{0};
std::int64_t CountingClock() {
    if (countsClockReads) ++clockReads;
    return fakeNow.load();
}

// Two registrations on a silent server, the second with the longer limit:
// its turn comes when the first times out, after the clock has passed its
// own deadline too. It sent nothing, so it is Busy, and only the first
// counts as a timeout.
TEST_F(SessionLink, ATurnThatComesWithNoTimeLeftIsBusyAndNotATimeout) {
    const std::int32_t firstLimitMs = static_cast<std::int32_t>(Margin(300));
    const std::int32_t secondLimitMs = static_cast<std::int32_t>(Margin(3000));
    fakeNow = 1000;
    SessionClock_UseSource(CountingClock);
    ReferencePeer server(1);
    server.SetSilent(true);
    OpenSession session(server.Port());
    std::int32_t first = 0;
    std::int32_t second = 0;
    std::thread a([&] { first = Tavrix_Register(session, 1, firstLimitMs); });
    ASSERT_TRUE(server.Peer().WaitForCount(1, 5s));
    clockReads = 0;
    std::thread b([&] {
        countsClockReads = true;
        second = Tavrix_Register(session, 1, secondLimitMs);
    });
    // Its start, then its look at the time as it waits for its turn.
    EXPECT_TRUE(WaitUntil([&] { return clockReads.load() >= 2; }));
    // Both limits are over. The first sees it when its wait, in real time
    // (its own limit at the most), ends; the second's is ten times longer.
    fakeNow = 1000 + secondLimitMs;
    a.join();
    b.join();
    EXPECT_EQ(first, TAVRIX_TIMEOUT);
    EXPECT_EQ(second, TAVRIX_BUSY);
    EXPECT_EQ(server.Peer().Count(), 1u) << "the second sent nothing";
    EXPECT_EQ(LinkOf(session).timeoutsInARow, 1);
}

TEST_F(SessionLink, ForeignSourcesAndJunkAreRefusedAndCounted) {
    if (!ForeignSourceIsSeen()) GTEST_SKIP() << FOREIGN_SOURCE_UNSEEN;
    ReferencePeer server(2);
    ScriptedPeer stranger("127.0.0.2");
    ScriptedPeer otherPort; // the server's address, another port
    OpenSession session(server.Port());
    std::uint16_t port = session.LocalPort();
    Bytes fakeAnswer = B({MSG_READ_REPLY, 1, 5, 0, 0, 0, 1, 0, 0x99});
    Bytes push = B({MSG_DATA, 1, 0, 0x99});
    stranger.SendTo(port, push);
    otherPort.SendTo(port, push);
    std::vector<Bytes> junk = {
        Bytes{},                                     // empty
        B({0}),                                      // no such type
        B({9, 1, 2}),                                // no such type
        B({MSG_READ, 1, 5, 0, 0, 0, 1, 0}),          // a request, not an answer
        B({MSG_REGISTER, 1}),                        // likewise
        B({MSG_REGISTER_REPLY, 3}),                  // a result neither 1 nor 2
        B({MSG_READ_REPLY, 1, 5, 0, 0, 0, 2, 0, 1}), // shorter than its length
        B({MSG_WRITE_REPLY, 1, 5, 0, 0, 0, 1, 0}),   // no status
        B({MSG_WRITE, 1, 5, 0, 0, 0, 4, 0, 1}),      // a push shorter than its length
        B({MSG_DATA, 5, 0, 1}),                      // likewise
        B({MSG_DATA}) + Bytes(8000, 0),              // longer than any message
    };
    for (const Bytes& datagram : junk)
        server.Peer().SendTo(port, datagram);
    std::size_t refusedNeeded = junk.size() + 2;
    // A read answered by the server after every refused one: none of them
    // was taken as its answer or as a push.
    std::uint8_t byte = 0;
    server.Peer().SendTo(port, fakeAnswer); // unmatched: no read waits yet
    ASSERT_TRUE(WaitUntil([&] {
        TavrixLink link = LinkOf(session);
        return static_cast<std::size_t>(link.refused) >= refusedNeeded && link.unmatched == 1;
    }));
    EXPECT_EQ(Tavrix_Read(session, 1, 5, 1, &byte, 0), 1);
    EXPECT_EQ(byte, ServerByte(2, 5, 0));
    TavrixPushed message{};
    message.size = sizeof message;
    std::uint8_t payload[16];
    EXPECT_EQ(Tavrix_Receive(session, &message, payload, sizeof payload, 0),
              TAVRIX_NOTHING_WAITING);
    TavrixLink link = LinkOf(session);
    EXPECT_EQ(static_cast<std::size_t>(link.refused), refusedNeeded);
    EXPECT_EQ(link.unmatched, 1);
}

TEST_F(SessionLink, AStrangersFloodDoesNotHoldBackAnswers) {
    if (!ForeignSourceIsSeen()) GTEST_SKIP() << FOREIGN_SOURCE_UNSEEN;
    ReferencePeer server(2);
    ReferencePeer quiet(3);
    ScriptedPeer stranger("127.0.0.2");
    // The kernel drops what does not fit the socket's buffer, answers as well
    // as the flood: room for a few milliseconds of it, so that what is tested
    // is the session's taking in, not the scheduler's pauses.
    TavrixOptions options = Options();
    options.receiveBufferBytes = 4 << 20;
    OpenSession flooded(server.Port(), &options);
    OpenSession other(quiet.Port());
    // 100 datagrams a millisecond (fewer under valgrind).
    const int perMillisecond = 100 / TAVRIX_TEST_TIME_SCALE;
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        Bytes junk = B({MSG_DATA, 2, 0, 1, 2});
        auto next = Clock::now();
        while (flooding.load()) {
            for (int i = 0; i < perMillisecond; ++i)
                stranger.SendTo(flooded.LocalPort(), junk);
            next += 1ms;
            std::this_thread::sleep_until(next);
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return LinkOf(flooded).refused > 1000; }));
    // Every request of both sessions answered on its first send.
    int answered = 0;
    for (std::uint32_t n = 0; n < 200; ++n) {
        std::uint8_t byte = 0;
        if (Tavrix_Read(n % 2 == 0 ? flooded.Handle() : other.Handle(), 1, n, 1, &byte, 0) == 1)
            ++answered;
    }
    flooding = false;
    flood.join();
    EXPECT_EQ(answered, 200);
    EXPECT_EQ(server.Peer().Count() + quiet.Peer().Count(), 200u) << "no resend";
}

// The record counts what the session's requests met: sends, resends,
// answers at the first send and after a resend, timeouts, and the round trip
// from answers to requests sent once.
TEST_F(SessionLink, TheRecordCountsSendsAnswersAndTheRoundTrip) {
    std::atomic<int> seen{0};
    ReferencePeer server(1);
    // The second request's first send is lost; registrations go unanswered.
    server.SetHook([&](const Datagram& d, ScriptedPeer&) {
        return seen.fetch_add(1) == 1 || d.bytes[0] == MSG_REGISTER;
    });
    TavrixOptions options = Options();
    options.waitMs = static_cast<std::int32_t>(Margin(30));
    options.sends = 2;
    OpenSession session(server.Port(), &options);
    std::uint8_t byte = 0;
    EXPECT_EQ(Tavrix_Read(session, 1, 0, 1, &byte, 0), 1);
    EXPECT_EQ(Tavrix_Read(session, 1, 1, 1, &byte, 0), 1);
    EXPECT_EQ(Tavrix_Register(session, 1, 0), TAVRIX_TIMEOUT);
    TavrixLink link = LinkOf(session);
    EXPECT_EQ(link.sent, 5) << "1 + 2 + 2";
    EXPECT_EQ(link.resent, 2);
    EXPECT_EQ(link.answeredFirst, 1);
    EXPECT_EQ(link.answeredAfterResend, 1);
    EXPECT_EQ(link.timedOut, 1);
    EXPECT_GE(link.roundTripUs, 0);
    EXPECT_GE(link.smoothedRoundTripUs, 0);
    EXPECT_LE(link.leastRoundTripUs, link.roundTripUs);

    // A record of the first version gets its fields only.
    struct {
        TavrixLink first;
        std::uint8_t beyond[4];
    } old{};
    std::memset(&old, 0xAB, sizeof old);
    old.first.size = 28;
    EXPECT_EQ(Tavrix_Link(session, &old.first), TAVRIX_LINK_NOT_ANSWERING);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&old.first);
    for (std::size_t i = 28; i < sizeof old; ++i)
        EXPECT_EQ(bytes[i], 0xAB) << "byte " << i << " is beyond the host's record";
}

TEST_F(SessionLink, NoRoundTripIsShownBeforeOneIsMeasured) {
    ReferencePeer server(1);
    OpenSession session(server.Port());
    TavrixLink link = LinkOf(session);
    EXPECT_EQ(link.sent, 0);
    EXPECT_EQ(link.roundTripUs, -1);
    EXPECT_EQ(link.smoothedRoundTripUs, -1);
    EXPECT_EQ(link.leastRoundTripUs, -1);
}

} // namespace
} // namespace tavrix::test

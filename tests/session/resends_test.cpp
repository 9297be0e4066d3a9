// Resends that spread and back off: the wait after each send (steady,
// random, doubling, from the measured round trip), the default limit that
// follows from them, and the limit of what is out to a server after a
// timeout, shared by the sessions to it.
#include <algorithm>

#include "request_timing.h"
#include "session_fixture.h"

namespace tavrix::test {
namespace {

using SessionResends = SessionTest;

// A session record for the wait arithmetic alone: no socket, no thread.
struct Waits {
    Session session{};
    explicit Waits(std::int32_t waitMs, bool steady = true, bool doubling = false,
                   bool fromRoundTrip = false, std::int32_t floorMs = 20) {
        session.options.waitMs = waitMs;
        session.options.sends = 4;
        session.options.steadyWaits = steady;
        session.options.doubleWaits = doubling;
        session.options.waitFromRoundTrip = fromRoundTrip;
        session.options.waitFloorMs = floorMs;
        session.randomState = 12345;
    }
    void Measured(std::int64_t smoothedUs, std::int64_t variationUs) {
        session.roundTrip = RoundTrip{true, smoothedUs, variationUs};
    }
    std::int64_t Ms(std::int32_t send) { return Request_WaitUs(session, send) / US_PER_MS; }
};

TEST_F(SessionResends, EachWaitFollowsTheSessionsRule) {
    struct Case {
        const char* name;
        Waits& waits;
        std::int64_t expected[4];
    };
    Waits steady(100);
    Waits doubling(100, true, true);
    Waits measured(100, true, false, true);
    measured.Measured(2000, 1000); // 2 ms + 4 x 1 ms: 6 ms, under the floor of 20
    Waits lowFloor(100, true, false, true, 1);
    lowFloor.Measured(2000, 1000);
    Waits slowPath(100, true, false, true, 1);
    slowPath.Measured(90000, 10000); // 130 ms: above waitMs, which bounds it
    Waits unmeasured(100, true, false, true);
    Waits doublingMeasured(100, true, true, true, 1);
    doublingMeasured.Measured(2000, 1000);
    Case cases[] = {
        {"steady", steady, {100, 100, 100, 100}},
        {"doubling", doubling, {100, 200, 400, 800}},
        {"from the round trip, floored", measured, {20, 20, 20, 20}},
        {"from the round trip", lowFloor, {6, 6, 6, 6}},
        {"from the round trip, at most waitMs", slowPath, {100, 100, 100, 100}},
        {"from the round trip, none measured", unmeasured, {100, 100, 100, 100}},
        {"doubling from the round trip", doublingMeasured, {6, 12, 24, 48}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::int32_t send = 1; send <= 4; ++send)
            EXPECT_EQ(c.waits.Ms(send), c.expected[send - 1]) << "after send " << send;
    }
}

TEST_F(SessionResends, RandomWaitsSpreadFromOneToOneAndAQuarterOfTheirLength) {
    Waits waits(1000, false);
    std::int64_t least = INT64_MAX, most = 0;
    for (int i = 0; i < 2000; ++i) {
        std::int64_t us = Request_WaitUs(waits.session, 1);
        least = std::min(least, us);
        most = std::max(most, us);
    }
    EXPECT_GE(least, 1000 * US_PER_MS);
    EXPECT_LE(most, 1250 * US_PER_MS);
    EXPECT_LT(least, 1010 * US_PER_MS) << "spread over the whole range";
    EXPECT_GT(most, 1240 * US_PER_MS);
}

TEST_F(SessionResends, TheDefaultLimitIsTheSumOfTheWaits) {
    Waits steady(10);
    Waits doubling(10, true, true);
    EXPECT_EQ(Request_DeadlineUs(steady.session, 0, 0), 40 * US_PER_MS);
    EXPECT_EQ(Request_DeadlineUs(doubling.session, 0, 0), 150 * US_PER_MS) << "10+20+40+80";
    EXPECT_EQ(Request_DeadlineUs(doubling.session, 7, 0), 7 * US_PER_MS) << "a call's own limit";
}

// On the wire: doubling waits put the sends of a request at 0, w, 3w, 7w.
TEST_F(SessionResends, DoublingWaitsBackOffOnTheWire) {
    ReferencePeer server(1);
    server.SetSilent(true);
    const std::int32_t wait = static_cast<std::int32_t>(Margin(40));
    TavrixOptions options = Options();
    options.waitMs = wait;
    options.sends = 4;
    options.steadyWaits = 1;
    options.doubleWaits = 1;
    OpenSession session(server.Port(), &options);
    std::uint8_t byte = 0;
    EXPECT_EQ(Tavrix_Read(session, 1, 0, 1, &byte, 0), TAVRIX_TIMEOUT);
    std::vector<Datagram> sends = server.Peer().Received();
    ASSERT_EQ(sends.size(), 4u);
    // The peer stamps each datagram as its thread takes it in, which a busy
    // machine delays now and then: each send's time from the first is held
    // to its schedule within that noise (the waits' exact values are the
    // arithmetic's test above), and the last shows the doubling whole.
    for (std::size_t i = 1; i < sends.size(); ++i) {
        double since = MillisecondsBetween(sends[0].at, sends[i].at);
        double expected = wait * static_cast<double>((1 << i) - 1); // w, 3w, 7w
        EXPECT_GE(since, expected - Margin(20)) << "send " << i;
        EXPECT_LT(since, expected + Margin(60)) << "send " << i;
    }
    EXPECT_GT(MillisecondsBetween(sends[0].at, sends[3].at), 4.0 * wait)
        << "longer than four steady waits: the waits doubled";
}

TEST_F(SessionResends, OptionsOutOfRangeAreRefused) {
    ReferencePeer server(1);
    struct Case {
        const char* name;
        std::int32_t TavrixOptions::*field;
        std::int32_t value;
    };
    Case cases[] = {
        {"steadyWaits 2", &TavrixOptions::steadyWaits, 2},
        {"doubleWaits -1", &TavrixOptions::doubleWaits, -1},
        {"waitFromRoundTrip 2", &TavrixOptions::waitFromRoundTrip, 2},
        {"waitFloorMs -1", &TavrixOptions::waitFloorMs, -1},
        {"waitFloorMs 600001", &TavrixOptions::waitFloorMs, 600001},
    };
    for (const Case& c : cases) {
        TavrixOptions options = Options();
        options.*c.field = c.value;
        EXPECT_EQ(Tavrix_Open("127.0.0.1", server.Port(), 0, &options), TAVRIX_BAD_ARGUMENT)
            << c.name;
    }
}

// Starts `count` reads of one byte from `first` on, each with `limitMs`.
void StartReads(std::int32_t session, std::uint32_t first, std::int32_t count, std::int32_t limitMs,
                std::uint8_t* bytes) {
    for (std::int32_t i = 0; i < count; ++i)
        ASSERT_GT(Tavrix_StartRead(session, 1, first + static_cast<std::uint32_t>(i), 1, bytes + i,
                                   limitMs),
                  0);
}

// After a timeout with sixteen out, half as many go out at once, from every
// session to that server; an answer at a first send lets one more out.
TEST_F(SessionResends, ATimeoutHalvesWhatIsOutToTheServerForEverySessionToIt) {
    std::mutex lock;
    std::vector<Datagram> held;
    ReferencePeer server(1);
    server.SetHook([&](const Datagram& d, ScriptedPeer&) {
        std::lock_guard<std::mutex> hold(lock);
        held.push_back(d);
        return true;
    });
    ReferencePeer elsewhere(2);
    TavrixOptions options = Options();
    options.waitMs = static_cast<std::int32_t>(Margin(40));
    options.sends = 1;
    OpenSession session(server.Port(), &options);
    OpenSession neighbour(server.Port(), &options);
    OpenSession other(elsewhere.Port(), &options);
    std::uint8_t bytes[64] = {};
    StartReads(session, 0, 16, 0, bytes);
    ASSERT_EQ(TakeCompletions(session, 16).size(), 16u) << "all timed out";
    {
        std::lock_guard<std::mutex> hold(lock);
        held.clear();
    }
    const std::size_t before = server.Peer().Count();

    const auto longLimit = static_cast<std::int32_t>(Margin(5000));
    StartReads(session, 100, 16, longLimit, bytes);
    ASSERT_TRUE(server.Peer().WaitForCount(before + 8, 2s));
    StartReads(neighbour, 200, 1, longLimit, bytes + 16);
    EXPECT_FALSE(server.Peer().WaitForCount(
        before + 9, std::chrono::milliseconds(static_cast<int>(Margin(100)))))
        << "eight out, from both sessions to the server together";
    std::uint8_t byte = 0;
    EXPECT_EQ(Tavrix_Read(other, 1, 0, 1, &byte, 0), 1) << "another server is not held back";

    // Answering lets the rest out, one more for each answer.
    for (int round = 0; round < 40 && server.Peer().Count() < before + 17; ++round) {
        std::vector<Datagram> answering;
        {
            std::lock_guard<std::mutex> hold(lock);
            answering.swap(held);
        }
        for (const Datagram& d : answering)
            server.Peer().Reply(d, ReferencePeer::ReadAnswer(1, d.bytes));
        server.Peer().WaitForCount(server.Peer().Count() + 1, 200ms);
    }
    EXPECT_EQ(server.Peer().Count(), before + 17) << "every request went out once";
    std::vector<Datagram> last;
    {
        std::lock_guard<std::mutex> hold(lock);
        last.swap(held);
    }
    for (const Datagram& d : last)
        server.Peer().Reply(d, ReferencePeer::ReadAnswer(1, d.bytes));
    EXPECT_EQ(TakeCompletions(session, 16).size(), 16u);
    EXPECT_EQ(TakeCompletions(neighbour, 1).size(), 1u);
}

} // namespace
} // namespace tavrix::test

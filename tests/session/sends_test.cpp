// Sends the system refuses or has no room for: a refused send is tried again
// at the next send, as a lost one; a wait for room ends with the limit, with
// Tavrix_Send's own bound, and at once when the session closes.
#include <atomic>
#include <vector>

#include "session_fixture.h"
#include "test_seams.h"

#ifndef _WIN32
#include <sys/socket.h>

#include "handle_table.h"
#endif

namespace tavrix::test {
namespace {

using platform::SendFaultKind;

std::atomic<int> faultsLeft{0};
std::atomic<int> faultCalls{0};
std::atomic<SendFaultKind> faultKind{SendFaultKind::None};

// The next `faultsLeft` sends fail as `faultKind` (-1: every one).
SendFaultKind CountedFault() {
    ++faultCalls;
    int left = faultsLeft.load();
    if (left == 0) return SendFaultKind::None;
    if (left > 0) --faultsLeft;
    return faultKind.load();
}

class SessionSends : public SessionTest {
  protected:
    void Fail(SendFaultKind kind, int count) {
        faultKind = kind;
        faultsLeft = count;
        faultCalls = 0;
        platform::Socket_InjectSendFault(CountedFault);
    }
    void TearDown() override {
        platform::Socket_InjectSendFault(nullptr);
        SessionTest::TearDown();
    }
};

struct RefusedCase {
    const char* name;
    int refused;           // sends refused, -1 every one
    std::int32_t expected; // the read's result
    std::size_t arrived;   // datagrams the server saw
    double leastMs;        // the call took at least this long (waits of 40 ms)
};

class SessionRefusedSends : public SessionSends,
                            public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SessionRefusedSends, ARefusedSendIsTriedAgainAtTheNextSend) {
    const RefusedCase& c = GetParam();
    ReferencePeer server(5);
    TavrixOptions options = Options();
    options.waitMs = 40;
    options.sends = 3;
    OpenSession session(server.Port(), &options);
    Fail(SendFaultKind::Refused, c.refused);
    std::uint8_t data[4] = {};
    auto start = Clock::now();
    EXPECT_EQ(Tavrix_Read(session, 1, 8, 4, data, static_cast<std::int32_t>(Margin(2000))),
              c.expected);
    double took = MillisecondsBetween(start, Clock::now());
    EXPECT_GE(took, c.leastMs);
    EXPECT_LE(took, c.leastMs + Margin(200));
    EXPECT_EQ(server.Peer().Count(), c.arrived);
    EXPECT_EQ(LinkOf(session).timeoutsInARow, 0) << "the server was never left unanswered";
}

INSTANTIATE_TEST_SUITE_P(Counts, SessionRefusedSends,
                         ::testing::Values(RefusedCase{"FirstOfThree", 1, 4, 1, 39.0},
                                           RefusedCase{"TwoOfThree", 2, 4, 1, 79.0},
                                           RefusedCase{"Every", -1, TAVRIX_SOCKET_FAILED, 0, 79.0}),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(SessionSends, CloseEndsARequestWaitingForRoomAtOnce) {
    ReferencePeer server(5);
    OpenSession session(server.Port()); // a limit of 3 s
    Fail(SendFaultKind::NoRoom, -1);
    std::int32_t result = 0;
    Clock::time_point ended{};
    std::thread caller([&] {
        std::uint8_t data[4] = {};
        result = Tavrix_Read(session, 1, 8, 4, data, 0);
        ended = Clock::now();
    });
    ASSERT_TRUE(WaitUntil([] { return faultCalls.load() > 0; }));
    auto closing = Clock::now();
    EXPECT_EQ(session.Close(), TAVRIX_OK);
    double closeTook = MillisecondsBetween(closing, Clock::now());
    caller.join();
    EXPECT_EQ(result, TAVRIX_CLOSED);
    EXPECT_LE(closeTook, Margin(100));
    EXPECT_LE(MillisecondsBetween(closing, ended), Margin(100));
}

TEST_F(SessionSends, DataWaitsForRoomAtMostItsBound) {
    ReferencePeer server(5);
    TavrixOptions options = Options();
    options.waitMs = 20000;
    OpenSession session(server.Port(), &options);
    Fail(SendFaultKind::NoRoom, -1);
    Bytes data = B({1, 2, 3});
    auto start = Clock::now();
    EXPECT_EQ(Tavrix_Send(session, data.data(), 3), TAVRIX_SOCKET_FAILED);
    double took = MillisecondsBetween(start, Clock::now());
    EXPECT_GE(took, 99.0);
    EXPECT_LE(took, 100 + Margin(100));
    Fail(SendFaultKind::NoRoom, 3);
    EXPECT_EQ(Tavrix_Send(session, data.data(), 3), TAVRIX_OK) << "room came in time";
    EXPECT_TRUE(server.Peer().WaitForCount(1, 2s));
}

// Buffers too small for one full-size datagram are raised to what it needs.
TEST_F(SessionSends, TheSmallestBuffersStillCarryAFullSizeAnswer) {
    ReferencePeer server(6);
    TavrixOptions options = Options();
    options.receiveBufferBytes = 1;
    options.sendBufferBytes = 1;
    OpenSession session(server.Port(), &options);
    ASSERT_GT(session.Handle(), 0);
    std::vector<std::uint8_t> data(TAVRIX_MAX_BLOCK);
    EXPECT_EQ(Tavrix_Read(session, 1, 0, TAVRIX_MAX_BLOCK, data.data(), 0), TAVRIX_MAX_BLOCK);
    EXPECT_EQ(data.back(), ServerByte(6, 0, TAVRIX_MAX_BLOCK - 1));
    EXPECT_EQ(Tavrix_Write(session, 1, 0, TAVRIX_MAX_BLOCK, data.data(), 0), 6);
#ifndef _WIN32
    // A 1500-byte link would need the whole datagram's fragments to fit.
    Session* record = Table_Acquire(session.Handle());
    ASSERT_NE(record, nullptr);
    int bytes = 0;
    socklen_t size = sizeof bytes;
    getsockopt(static_cast<int>(record->socket), SOL_SOCKET, SO_SNDBUF, &bytes, &size);
    Table_Release(record);
    EXPECT_GE(bytes, 8192);
#endif
}

} // namespace
} // namespace tavrix::test

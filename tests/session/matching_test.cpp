// Answers taken only by the request they were sent for: a late answer of a
// request that has ended, and copies of an answer (a network may duplicate
// datagrams), complete no other request, and writes of one block reach the
// server in the order the host made them.
#include <map>
#include <vector>

#include "session_fixture.h"

namespace tavrix::test {
namespace {

using SessionMatching = SessionTest;

// A server holding four bytes at one block, that answers every request
// twice. Reads answer what it holds and a count of the reads so far in the
// first byte; registrations answer 1 for an even value and 2 for an odd one.
class DuplicatingServer {
  public:
    DuplicatingServer() {
        server_.SetHook([this](const Datagram& d, ScriptedPeer& p) { return Answer(d, p); });
    }
    std::uint16_t Port() { return server_.Port(); }
    ScriptedPeer& Peer() { return server_.Peer(); }
    Bytes Held() {
        std::lock_guard<std::mutex> hold(lock_);
        return held_;
    }

  private:
    bool Answer(const Datagram& d, ScriptedPeer& p) {
        const Bytes& bytes = d.bytes;
        Bytes answer;
        if (bytes[0] == MSG_WRITE && bytes.size() == 12) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                held_.assign(bytes.begin() + 8, bytes.end());
            }
            answer = B({MSG_WRITE_REPLY}) + Bytes(bytes.begin() + 1, bytes.begin() + 8) + B({1});
        } else if (bytes[0] == MSG_READ && bytes.size() == 8) {
            answer = B({MSG_READ_REPLY}) + Bytes(bytes.begin() + 1, bytes.begin() + 8) +
                     B({++reads_, 0, 0, 0});
        } else if (bytes[0] == MSG_REGISTER && bytes.size() == 2) {
            answer = B({MSG_REGISTER_REPLY, 1 + (bytes[1] & 1)});
        } else {
            return true;
        }
        ReplyTwiceAfter(p, d, answer);
        return true;
    }

    std::mutex lock_;
    Bytes held_;
    int reads_ = 0;
    ReferencePeer server_{1};
};

constexpr int ROUNDS = 25;

// Each round's result as the host must see it, or a description of the fault.
struct DuplicateCase {
    const char* name;
    // Runs round `n` and returns "" when it came out right.
    std::string (*round)(std::int32_t session, DuplicatingServer& server, int n);
};

std::string WriteRound(std::int32_t session, DuplicatingServer& server, int n) {
    Bytes data = B({n, n + 1, n + 2, n + 3});
    std::int32_t status = Tavrix_Write(session, 0, 0x40, 4, data.data(), 2000);
    if (status != 1) return "status " + std::to_string(status);
    // Confirmed: the server holds it already.
    if (server.Held() != data) return "confirmed before the server held it";
    return "";
}

std::string ReadRound(std::int32_t session, DuplicatingServer&, int n) {
    std::uint8_t data[4] = {};
    std::int32_t length = Tavrix_Read(session, 0, 0x40, 4, data, 2000);
    if (length != 4) return "length " + std::to_string(length);
    // The n-th read takes the answer to the n-th request, never a copy of
    // the one before.
    if (data[0] != n + 1) return "count " + std::to_string(data[0]);
    return "";
}

std::string RegisterRound(std::int32_t session, DuplicatingServer&, int n) {
    std::int32_t result = Tavrix_Register(session, n & 1, 2000);
    if (result != 1 + (n & 1)) return "result " + std::to_string(result);
    return "";
}

class SessionDuplicates : public SessionTest,
                          public ::testing::WithParamInterface<DuplicateCase> {};

TEST_P(SessionDuplicates, EveryAnswerSentTwiceCompletesOnlyItsOwnRequest) {
    DuplicatingServer server;
    OpenSession session(server.Port());
    for (int n = 0; n < ROUNDS; ++n)
        EXPECT_EQ(GetParam().round(session, server, n), "") << "round " << n;
    EXPECT_EQ(server.Peer().Count(), static_cast<std::size_t>(ROUNDS)) << "each sent once";
    EXPECT_TRUE(WaitUntil([&] { return LinkOf(session).unmatched == ROUNDS; }))
        << "every copy unmatched: " << LinkOf(session).unmatched;
}

INSTANTIATE_TEST_SUITE_P(Kinds, SessionDuplicates,
                         ::testing::Values(DuplicateCase{"Write", WriteRound},
                                           DuplicateCase{"Read", ReadRound},
                                           DuplicateCase{"Register", RegisterRound}),
                         [](const ::testing::TestParamInfo<DuplicateCase>& info) {
                             return std::string(info.param.name);
                         });

// A write times out; the server took it and answers late. The next write of
// the same block, whose request the network loses, must not take that
// answer: it waits until the late answer has come (or the first one's answer
// is given up for lost), and then times out on its own. The late answer is
// unmatched; a third write is answered.
TEST_F(SessionMatching, ALateAnswerConfirmsNoLaterWriteOfTheBlock) {
    const auto waitMs = static_cast<std::int32_t>(Margin(400));
    ReferencePeer server(7);
    std::mutex lock;
    std::vector<Datagram> kept;
    std::atomic<bool> lost{true}; // after the first, writes are lost until this clears
    server.SetHook([&](const Datagram& d, ScriptedPeer&) {
        if (d.bytes[0] != MSG_WRITE) return false;
        std::lock_guard<std::mutex> hold(lock);
        if (kept.empty()) {
            kept.push_back(d); // answered late, below
            return true;
        }
        return lost.load();
    });
    TavrixOptions options = Options();
    options.waitMs = waitMs;
    options.sends = 1;
    OpenSession session(server.Port(), &options);
    Bytes first = B({'A', 'A', 'A', 'A'});
    Bytes second = B({'B', 'B', 'B', 'B'});
    EXPECT_EQ(Tavrix_Write(session, 0, 0x10, 4, first.data(), waitMs / 4), TAVRIX_TIMEOUT);

    std::int32_t secondResult = 0;
    std::thread secondCaller(
        [&] { secondResult = Tavrix_Write(session, 0, 0x10, 4, second.data(), waitMs / 2); });
    // Where the second write goes out at once (the fault), the late answer
    // must come while it waits for its own.
    server.Peer().WaitForCount(2, std::chrono::milliseconds(waitMs / 8));
    Datagram late = FirstKept(kept, lock);
    ASSERT_FALSE(late.bytes.empty());
    Bytes answer =
        B({MSG_WRITE_REPLY}) + Bytes(late.bytes.begin() + 1, late.bytes.begin() + 8) + B({7});
    auto answeredLate = Clock::now();
    server.Peer().Reply(late, answer);
    secondCaller.join();
    EXPECT_EQ(secondResult, TAVRIX_TIMEOUT) << "its own request was lost";
    EXPECT_EQ(LinkOf(session).unmatched, 1);
    std::vector<Datagram> received = server.Peer().Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_GE(received[1].at, answeredLate) << "sent once the late answer had come";

    lost = false;
    EXPECT_EQ(Tavrix_Write(session, 0, 0x10, 4, second.data(), waitMs * 4), 7);
}

// A registration times out and its answer comes late: only copies of that
// answer can still come, so the next registration goes a duplicate window
// later, not a whole wait per send.
TEST_F(SessionMatching, ALateAnswerLetsTheNextIdenticalRequestGoSoon) {
    ReferencePeer server(3);
    std::mutex lock;
    std::vector<Datagram> kept;
    server.SetHook([&](const Datagram& d, ScriptedPeer&) {
        std::lock_guard<std::mutex> hold(lock);
        if (!kept.empty()) return false;
        kept.push_back(d);
        return true;
    });
    TavrixOptions options = Options();
    options.waitMs = static_cast<std::int32_t>(Margin(2000));
    OpenSession session(server.Port(), &options);
    EXPECT_EQ(Tavrix_Register(session, 1, static_cast<std::int32_t>(Margin(20))), TAVRIX_TIMEOUT);
    Datagram late = FirstKept(kept, lock);
    ASSERT_FALSE(late.bytes.empty());
    server.Peer().Reply(late, B({MSG_REGISTER_REPLY, 2}));
    ASSERT_TRUE(WaitUntil([&] { return LinkOf(session).unmatched == 1; }));
    auto start = Clock::now();
    EXPECT_EQ(Tavrix_Register(session, 0, static_cast<std::int32_t>(Margin(1000))), 1);
    EXPECT_LE(MillisecondsBetween(start, Clock::now()), Margin(500));
}

// Other blocks are not held back by a quiet request.
TEST_F(SessionMatching, ATimedOutRequestHoldsBackOnlyWhatItsAnswerCouldBeTakenFor) {
    ReferencePeer server(3);
    std::atomic<bool> silent{true};
    server.SetHook([&](const Datagram&, ScriptedPeer&) { return silent.load(); });
    // A wait per send far longer than the whole test: the timed-out ones stay
    // quiet throughout.
    TavrixOptions options = Options();
    options.waitMs = static_cast<std::int32_t>(Margin(5000));
    OpenSession session(server.Port(), &options);
    const auto shortLimit = static_cast<std::int32_t>(Margin(20));
    std::uint8_t data[4] = {};
    EXPECT_EQ(Tavrix_Read(session, 1, 0x100, 4, data, shortLimit), TAVRIX_TIMEOUT);
    EXPECT_EQ(Tavrix_Register(session, 2, shortLimit), TAVRIX_TIMEOUT);
    silent = false;
    const auto limit = static_cast<std::int32_t>(Margin(300));
    EXPECT_EQ(Tavrix_Read(session, 1, 0x104, 4, data, limit), 4) << "another block";
    EXPECT_EQ(Tavrix_Read(session, 2, 0x100, 4, data, limit), 4) << "another area";
    EXPECT_EQ(Tavrix_Read(session, 1, 0x100, 2, data, limit), 2) << "another length";
    EXPECT_EQ(Tavrix_Write(session, 1, 0x100, 4, data, limit), 3) << "a write of the block";
    const auto heldLimit = static_cast<std::int32_t>(Margin(100));
    EXPECT_EQ(Tavrix_Read(session, 1, 0x100, 4, data, heldLimit), TAVRIX_BUSY) << "the same read";
    EXPECT_EQ(Tavrix_Register(session, 2, heldLimit), TAVRIX_BUSY) << "any registration";
}

} // namespace
} // namespace tavrix::test

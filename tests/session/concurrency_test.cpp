// Many threads on one session: identical requests taking turns,
// different ones in flight together, registrations and overlapping writes
// taking turns, and a close that ends every waiting call at once.
#include <algorithm>
#include <vector>

#include "session_fixture.h"

namespace tavrix::test {
namespace {

using SessionConcurrency = SessionTest;

// Holds every request until `count` have arrived, then answers them in the
// order given by `order` (indexes into the held list), each by `answer`.
class HoldingHook {
  public:
    using Answer = std::function<Bytes(const Bytes& request, std::size_t index)>;
    HoldingHook(std::size_t count, Answer answer) : count_(count), answer_(std::move(answer)) {}

    bool operator()(const Datagram& request, ScriptedPeer& peer) {
        std::lock_guard<std::mutex> hold(lock_);
        held_.push_back(request);
        if (held_.size() == count_) {
            for (std::size_t i = count_; i-- > 0;) // newest first
                peer.Reply(held_[i], answer_(held_[i].bytes, i));
        }
        return true;
    }

  private:
    std::mutex lock_;
    std::size_t count_;
    Answer answer_;
    std::vector<Datagram> held_;
};

// Identical reads from many threads at once, every answer sent twice: an
// answer is taken only by the read it was sent for, so each read has the
// count of its own request, and every copy is unmatched.
TEST_F(SessionConcurrency, IdenticalReadsFromManyThreadsEachTakeTheirOwnAnswer) {
    constexpr int THREADS = 8;
    ReferencePeer server(1);
    OpenSession session(server.Port());
    std::atomic<int> requests{0};
    server.SetHook([&](const Datagram& d, ScriptedPeer& p) {
        if (d.bytes[0] != MSG_READ) return false;
        Bytes answer =
            B({MSG_READ_REPLY}) + Bytes(d.bytes.begin() + 1, d.bytes.begin() + 8) + B({++requests});
        ReplyTwiceAfter(p, d, answer);
        return true;
    });
    std::vector<int> got(THREADS, -1);
    std::vector<std::thread> callers;
    for (int t = 0; t < THREADS; ++t) {
        callers.emplace_back([&, t] {
            std::uint8_t byte = 0xEE;
            if (Tavrix_Read(session, 1, 64, 1, &byte, 5000) == 1) got[t] = byte;
        });
    }
    for (std::thread& caller : callers)
        caller.join();
    std::sort(got.begin(), got.end());
    for (int t = 0; t < THREADS; ++t)
        EXPECT_EQ(got[t], t + 1) << "the answers taken, in order";
    EXPECT_EQ(server.Peer().Count(), static_cast<std::size_t>(THREADS));
    EXPECT_TRUE(WaitUntil([&] { return LinkOf(session).unmatched == THREADS; }))
        << LinkOf(session).unmatched;
}

TEST_F(SessionConcurrency, DifferentReadsAreInFlightTogether) {
    constexpr int THREADS = TAVRIX_SESSION_SLOTS;
    ReferencePeer server(3);
    OpenSession session(server.Port());
    // The server answers nothing until every read is in, newest first: only
    // reads in flight together can all be answered.
    auto hook = std::make_shared<HoldingHook>(THREADS, [](const Bytes& request, std::size_t) {
        return ReferencePeer::ReadAnswer(3, request);
    });
    server.SetHook([hook](const Datagram& d, ScriptedPeer& p) { return (*hook)(d, p); });
    std::atomic<int> right{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < THREADS; ++t) {
        callers.emplace_back([&, t] {
            std::uint8_t data[8] = {};
            auto address = static_cast<std::uint32_t>(t * 100);
            if (Tavrix_Read(session, 2, address, 8, data, 5000) == 8 &&
                data[7] == ServerByte(3, address, 7))
                ++right;
        });
    }
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(right.load(), THREADS);
    EXPECT_EQ(server.Peer().Count(), static_cast<std::size_t>(THREADS)) << "each sent once";
}

TEST_F(SessionConcurrency, ManyThreadsOnOneSessionAllAnsweredRight) {
    constexpr int THREADS = 16;
    constexpr int ROUNDS = 150;
    ReferencePeer server(4);
    OpenSession session(server.Port());
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < THREADS; ++t) {
        callers.emplace_back([&, t] {
            for (int n = 0; n < ROUNDS; ++n) {
                std::uint8_t data[4] = {};
                auto address = static_cast<std::uint32_t>(t * 1000 + n % 3);
                if (Tavrix_Read(session, 1, address, 4, data, 5000) != 4 ||
                    data[3] != ServerByte(4, address, 3))
                    ++wrong;
            }
        });
    }
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(SessionConcurrency, RegistrationsTakeTurnsWithinTheirOwnLimits) {
    ReferencePeer server(1);
    OpenSession session(server.Port());
    // The first registration is answered only once a second has had time to
    // queue behind it: it must wait for its turn, not be refused.
    std::atomic<int> registrations{0};
    server.SetHook([&](const Datagram& d, ScriptedPeer&) {
        return d.bytes[0] == MSG_REGISTER && registrations.fetch_add(1) == 0;
    });
    std::int32_t first = 0;
    std::thread firstCaller([&] { first = Tavrix_Register(session, 2, 300); });
    ASSERT_TRUE(server.Peer().WaitForCount(1, 2s));
    std::int32_t second = Tavrix_Register(session, 3, 5000); // waits for the first's limit
    firstCaller.join();
    EXPECT_EQ(first, TAVRIX_TIMEOUT);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(server.Peer().Count(), 2u) << "one at a time: the second sent after the first ended";

    // A registration whose limit ends before its turn gets BUSY, nothing sent.
    registrations = 0;
    std::thread blocker([&] { Tavrix_Register(session, 2, 300); });
    ASSERT_TRUE(server.Peer().WaitForCount(3, 2s));
    EXPECT_EQ(Tavrix_Register(session, 2, 50), TAVRIX_BUSY);
    blocker.join();
    EXPECT_EQ(server.Peer().Count(), 3u);
}

TEST_F(SessionConcurrency, OverlappingWritesGoOneAtATimeAndOthersDoNot) {
    ReferencePeer server(1);
    OpenSession session(server.Port());
    std::atomic<bool> holdFirst{true};
    server.SetHook([&](const Datagram& d, ScriptedPeer&) {
        // The first write to address 100 is never answered.
        return d.bytes[0] == MSG_WRITE && Wire_Read32(d.bytes.data() + 2) == 100 &&
               holdFirst.exchange(false);
    });
    Bytes data = Pattern(10);
    std::int32_t first = 0;
    std::thread firstCaller([&] { first = Tavrix_Write(session, 1, 100, 10, data.data(), 400); });
    ASSERT_TRUE(server.Peer().WaitForCount(1, 2s));
    // Another area and a range beside it are not held back ...
    EXPECT_EQ(Tavrix_Write(session, 2, 100, 10, data.data(), 300), 1);
    EXPECT_EQ(Tavrix_Write(session, 1, 110, 10, data.data(), 300), 1);
    // ... an overlapping write is, until the first has ended.
    auto start = Clock::now();
    EXPECT_EQ(Tavrix_Write(session, 1, 105, 10, data.data(), 5000), 1);
    firstCaller.join();
    EXPECT_EQ(first, TAVRIX_TIMEOUT);
    EXPECT_GE(MillisecondsBetween(start, Clock::now()), 250.0);
    std::vector<Datagram> sent = server.Peer().Received();
    ASSERT_EQ(sent.size(), 4u) << "the first write sent once within its 400 ms";
    EXPECT_EQ(Wire_Read32(sent[3].bytes.data() + 2), 105u);
}

// A call held back, by a session whose request slots are all taken or by an
// overlapping write, ends as Busy when its limit does: nothing sent, no
// timeout counted.
TEST_F(SessionConcurrency, ACallHeldBackPastItsLimitIsBusyAndSendsNothing) {
    const std::int32_t shortMs = static_cast<std::int32_t>(Margin(200));
    const std::int32_t longMs = static_cast<std::int32_t>(Margin(10000));
    ReferencePeer server(1);
    server.SetSilent(true);
    TavrixOptions options = Options();
    options.waitMs = longMs; // the held calls send once
    options.sends = 1;
    {
        OpenSession session(server.Port(), &options);
        const std::int32_t handle = session.Handle();
        std::vector<std::thread> holders;
        for (int t = 0; t < TAVRIX_SESSION_SLOTS; ++t) {
            holders.emplace_back([&, t] {
                std::uint8_t data[4];
                Tavrix_Read(handle, 1, static_cast<std::uint32_t>(t) * 8, 4, data, longMs);
            });
        }
        ASSERT_TRUE(server.Peer().WaitForCount(TAVRIX_SESSION_SLOTS, 5s));
        std::uint8_t data[4];
        EXPECT_EQ(Tavrix_Read(handle, 2, 0, 4, data, shortMs), TAVRIX_BUSY) << "no slot free";
        EXPECT_EQ(server.Peer().Count(), static_cast<std::size_t>(TAVRIX_SESSION_SLOTS));
        EXPECT_EQ(LinkOf(session).timeoutsInARow, 0);
        EXPECT_EQ(session.Close(), TAVRIX_OK); // ends the holders
        for (std::thread& holder : holders)
            holder.join();
    }
    OpenSession session(server.Port(), &options);
    std::size_t before = server.Peer().Count();
    Bytes data = Pattern(10);
    std::thread first([&] { Tavrix_Write(session.Handle(), 1, 100, 10, data.data(), longMs); });
    ASSERT_TRUE(server.Peer().WaitForCount(before + 1, 5s));
    EXPECT_EQ(Tavrix_Write(session, 1, 105, 10, data.data(), shortMs), TAVRIX_BUSY) << "overlaps";
    EXPECT_EQ(server.Peer().Count(), before + 1);
    EXPECT_EQ(LinkOf(session).timeoutsInARow, 0);
    EXPECT_EQ(session.Close(), TAVRIX_OK);
    first.join();
}

TEST_F(SessionConcurrency, PushedMessagesKeepTheServersOrderWhileCallersRead) {
    constexpr int PUSHES = 2000;
    constexpr int THREADS = 4;
    ReferencePeer server(1);
    TavrixOptions options = Options();
    options.queueDepth = PUSHES;
    options.queueBytes = 1 << 20;
    options.receiveBufferBytes = 4 << 20;
    OpenSession session(server.Port(), &options);
    const std::int32_t handle = session.Handle();
    // Callers take the reader role and hand it back while the pushes come,
    // so both the I/O thread and callers take datagrams in.
    std::atomic<bool> reading{true};
    std::vector<std::thread> callers;
    for (int t = 0; t < THREADS; ++t) {
        callers.emplace_back([&, t] {
            std::uint8_t byte;
            // Reads with gaps between them, so the role often changes hands.
            while (reading.load()) {
                Tavrix_Read(handle, 1, static_cast<std::uint32_t>(t), 1, &byte, 2000);
                std::this_thread::sleep_for(std::chrono::microseconds(20 * (t + 1)));
            }
        });
    }
    for (int n = 0; n < PUSHES; ++n)
        server.Peer().SendTo(session.LocalPort(), B({MSG_DATA, 2, 0, n & 0xFF, n >> 8}));
    TavrixPushed message{};
    message.size = sizeof message;
    std::uint8_t payload[2];
    int outOfOrder = 0;
    int taken = 0;
    for (; taken < PUSHES; ++taken) {
        if (Tavrix_Receive(handle, &message, payload, 2, static_cast<std::int32_t>(Margin(5000))) !=
            2)
            break;
        if (payload[0] + (payload[1] << 8) != taken) ++outOfOrder;
    }
    reading = false;
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(taken, PUSHES);
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(LinkOf(handle).dropped, 0);
}

TEST_F(SessionConcurrency, CloseEndsEveryWaitingCallAtOnce) {
    ReferencePeer server(1);
    server.SetSilent(true);
    OpenSession session(server.Port());
    const std::int32_t handle = session.Handle(); // read by the callers, not the object
    constexpr int THREADS = 6;
    std::vector<std::int32_t> results(THREADS + 2, 0);
    std::vector<std::thread> callers;
    for (int t = 0; t < THREADS; ++t) {
        callers.emplace_back([&, t] {
            std::uint8_t data[4];
            results[t] = t % 2 == 0 ? Tavrix_Read(handle, 1, t, 4, data, 30000)
                                    : Tavrix_Register(handle, 1, 30000);
        });
    }
    callers.emplace_back([&] {
        TavrixPushed message{};
        message.size = sizeof message;
        std::uint8_t payload[4];
        results[THREADS] = Tavrix_Receive(handle, &message, payload, 4, 30000);
    });
    ASSERT_TRUE(server.Peer().WaitForCount(2, 2s)); // one read and one registration out
    auto start = Clock::now();
    EXPECT_EQ(session.Close(), TAVRIX_OK);
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_LT(MillisecondsBetween(start, Clock::now()), Margin(1000));
    for (int t = 0; t <= THREADS; ++t)
        EXPECT_EQ(results[t], TAVRIX_CLOSED) << "call " << t;
}

} // namespace
} // namespace tavrix::test

// Started requests: they run as their blocking forms do, complete exactly
// once through Tavrix_TakeCompleted (the wait handle and the callback telling
// when), hold a place of the window until taken, and can be cancelled.
#include "session_fixture.h"
#include "wait_handle.h"

namespace tavrix::test {
namespace {

bool WaitHandleSet(std::int32_t session) {
    intptr_t handle = 0;
    EXPECT_EQ(Tavrix_WaitHandle(session, &handle), TAVRIX_OK);
    return WaitHandleSignalled(handle, 0ms);
}

TavrixOptions Fast(std::int32_t waitMs, std::int32_t sends, std::int32_t window = 0) {
    TavrixOptions options = Options();
    options.waitMs = waitMs;
    options.sends = sends;
    options.window = window;
    return options;
}

void TAVRIX_CALL NoteEvents(std::int32_t, std::int32_t events, void* context) {
    static_cast<std::atomic<std::int32_t>*>(context)->fetch_or(events);
}

// Reads one after another, each started by the completion of the one before.
struct Chain {
    std::uint8_t block[4];
    std::atomic<int> done{0};
};

void TAVRIX_CALL RunChain(std::int32_t session, std::int32_t events, void* context) {
    auto& chain = *static_cast<Chain*>(context);
    if ((events & TAVRIX_EVENT_COMPLETED) == 0) return;
    std::int32_t number = 0, result = 0;
    while (Tavrix_TakeCompleted(session, &number, &result, 1, 0) == 1)
        if (result == 4 && chain.done.fetch_add(1) + 1 < 10)
            Tavrix_StartRead(session, 1, static_cast<std::uint32_t>(chain.done.load()), 4,
                             chain.block, 0);
}

using SessionStarted = SessionTest;

TEST_F(SessionStarted, EachKindCompletesOnceWithItsBlockingResult) {
    ReferencePeer server(5);
    OpenSession session(server.Port());
    std::uint8_t read[16] = {};
    const std::uint8_t data[3] = {1, 2, 3};
    std::int32_t reg = Tavrix_StartRegister(session, 3, 0);
    std::int32_t rd = Tavrix_StartRead(session, 2, 100, sizeof read, read, 0);
    std::int32_t wr = Tavrix_StartWrite(session, 2, 200, sizeof data, data, 0);
    ASSERT_GT(reg, 0);
    ASSERT_GT(rd, 0);
    ASSERT_GT(wr, 0);
    Completions done = TakeCompletions(session, 3);
    ASSERT_EQ(done.size(), 3u);
    EXPECT_EQ(done[reg], Tavrix_Register(session, 3, 0));
    EXPECT_EQ(done[rd], static_cast<std::int32_t>(sizeof read));
    EXPECT_EQ(done[wr], 5) << "the server's status byte";
    for (std::uint32_t i = 0; i < sizeof read; ++i)
        EXPECT_EQ(read[i], ServerByte(5, 100, i));
    // Handed over once: nothing more to take, and the wait handle is clear
    // (once the link's change to answering has been seen too).
    LinkOf(session);
    std::int32_t number = 0, result = 0;
    EXPECT_EQ(Tavrix_TakeCompleted(session, &number, &result, 1, 0), 0);
    EXPECT_FALSE(WaitHandleSet(session));
}

TEST_F(SessionStarted, TheWaitHandleAndTheCallbackTellOfACompletion) {
    ReferencePeer server(1);
    OpenSession session(server.Port());
    std::atomic<std::int32_t> events{0};
    ASSERT_EQ(Tavrix_SetCallback(session, NoteEvents, &events), TAVRIX_OK);
    std::uint8_t read[4] = {};
    ASSERT_GT(Tavrix_StartRead(session, 1, 0, sizeof read, read, 0), 0);
    EXPECT_TRUE(WaitUntil([&] { return (events.load() & TAVRIX_EVENT_COMPLETED) != 0; }));
    LinkOf(session); // its change to answering seen
    EXPECT_TRUE(WaitHandleSet(session)) << "set while a completion waits";
    EXPECT_EQ(TakeCompletions(session, 1).size(), 1u);
    EXPECT_FALSE(WaitHandleSet(session));
}

// From one thread, a whole window goes out before any answer comes back.
TEST_F(SessionStarted, OneThreadKeepsTheWholeWindowInFlight) {
    constexpr std::int32_t WINDOW = 8;
    std::mutex lock; // before the peer, whose thread may still use them as it stops
    std::vector<Datagram> held;
    ReferencePeer server(2);
    server.SetHook([&](const Datagram& d, ScriptedPeer& peer) {
        std::lock_guard<std::mutex> hold(lock);
        held.push_back(d);
        if (held.size() == WINDOW)
            for (const Datagram& request : held)
                peer.Reply(request, ReferencePeer::ReadAnswer(2, request.bytes));
        return true;
    });
    TavrixOptions options = Fast(2000, 1, WINDOW);
    OpenSession session(server.Port(), &options);
    std::uint8_t blocks[WINDOW][4] = {};
    for (std::int32_t i = 0; i < WINDOW; ++i)
        ASSERT_GT(Tavrix_StartRead(session, 1, static_cast<std::uint32_t>(i * 4), 4, blocks[i], 0),
                  0);
    std::uint8_t extra[4] = {};
    EXPECT_EQ(Tavrix_StartRead(session, 1, 999, 4, extra, 0), TAVRIX_BUSY) << "the window is full";
    Completions done = TakeCompletions(session, WINDOW);
    ASSERT_EQ(done.size(), static_cast<std::size_t>(WINDOW));
    for (auto [number, result] : done)
        EXPECT_EQ(result, 4) << number;
    for (std::int32_t i = 0; i < WINDOW; ++i)
        EXPECT_EQ(blocks[i][0], ServerByte(2, static_cast<std::uint32_t>(i * 4), 0)) << i;
    // Taken, the places are free again.
    EXPECT_GT(Tavrix_StartRead(session, 1, 999, 4, extra, 0), 0);
}

// The I/O thread resends and ends a started request as a blocking call's
// own thread would.
TEST_F(SessionStarted, ResendsAndTheTimeLimitRunWithoutACallerThread) {
    std::atomic<int> seen{0};
    ReferencePeer server(3);
    server.SetHook([&](const Datagram&, ScriptedPeer&) { return seen.fetch_add(1) == 0; });
    TavrixOptions options = Fast(static_cast<std::int32_t>(Margin(40)), 3);
    OpenSession session(server.Port(), &options);
    std::uint8_t read[4] = {};
    std::int32_t number = Tavrix_StartRead(session, 1, 0, 4, read, 0);
    Completions done = TakeCompletions(session, 1);
    EXPECT_EQ(done[number], 4) << "answered at the second send";
    EXPECT_EQ(server.Peer().Count(), 2u);

    server.SetSilent(true);
    server.SetHook(nullptr);
    auto start = Clock::now();
    number = Tavrix_StartRegister(session, 1, 0);
    done = TakeCompletions(session, 1);
    EXPECT_EQ(done[number], TAVRIX_TIMEOUT);
    EXPECT_GE(MillisecondsBetween(start, Clock::now()), 3 * Margin(40) * 0.9);
    EXPECT_EQ(server.Peer().Count(), 5u) << "three sends, then the limit";
    EXPECT_EQ(LinkOf(session).timeoutsInARow, 1);
}

TEST_F(SessionStarted, ACancelEndsTheRequestAndItsBufferIsLeftAlone) {
    std::mutex lock;
    std::vector<Datagram> kept;
    ReferencePeer server(4);
    server.SetHook([&](const Datagram& d, ScriptedPeer&) {
        std::lock_guard<std::mutex> hold(lock);
        kept.push_back(d);
        return true;
    });
    TavrixOptions options = Fast(5000, 1);
    OpenSession session(server.Port(), &options);
    std::uint8_t read[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    std::int32_t number = Tavrix_StartRead(session, 1, 0, 4, read, 0);
    Datagram request = FirstKept(kept, lock);
    ASSERT_FALSE(request.bytes.empty());
    EXPECT_EQ(Tavrix_Cancel(session, number), TAVRIX_OK);
    EXPECT_EQ(Tavrix_Cancel(session, number), TAVRIX_NOTHING_WAITING) << "ended already";
    // The answer that comes after the cancel is nobody's.
    server.Peer().Reply(request, ReferencePeer::ReadAnswer(4, request.bytes));
    EXPECT_TRUE(WaitUntil([&] { return LinkOf(session).unmatched == 1; }));
    EXPECT_EQ(read[0], 0xEE);
    Completions done = TakeCompletions(session, 1);
    EXPECT_EQ(done[number], TAVRIX_CANCELLED);
    for (std::int32_t unknown : {0, -1, number + 1, number})
        EXPECT_EQ(Tavrix_Cancel(session, unknown), TAVRIX_NOTHING_WAITING) << unknown;
}

// Two started reads of one block: the second goes once the first is
// answered and its copies can no longer come, so each takes its own answer.
TEST_F(SessionStarted, ConfusableStartedRequestsTakeTurns) {
    std::atomic<int> answers{0};
    ReferencePeer server(6);
    server.SetHook([&](const Datagram& d, ScriptedPeer& peer) {
        Bytes answer = ReferencePeer::ReadAnswer(6, d.bytes);
        answer.back() = static_cast<std::uint8_t>(answers.fetch_add(1));
        ReplyTwiceAfter(peer, d, answer);
        return true;
    });
    OpenSession session(server.Port());
    std::uint8_t first[2] = {}, second[2] = {};
    std::int32_t a = Tavrix_StartRead(session, 1, 10, 2, first, 0);
    std::int32_t b = Tavrix_StartRead(session, 1, 10, 2, second, 0);
    Completions done = TakeCompletions(session, 2);
    EXPECT_EQ(done[a], 2);
    EXPECT_EQ(done[b], 2);
    EXPECT_EQ(first[1], 0);
    EXPECT_EQ(second[1], 1) << "the second request took its own answer, not a copy";
    EXPECT_TRUE(WaitUntil([&] { return LinkOf(session).unmatched == 2; }));
}

// A started request waiting for its turn, when the limit ends first, ends
// busy with nothing sent.
TEST_F(SessionStarted, ATurnThatNeverComesEndsBusy) {
    ReferencePeer server(1);
    server.SetSilent(true);
    OpenSession session(server.Port());
    std::int32_t holder = Tavrix_StartRegister(session, 1, static_cast<std::int32_t>(Margin(400)));
    std::int32_t waiter = Tavrix_StartRegister(session, 2, static_cast<std::int32_t>(Margin(50)));
    Completions done = TakeCompletions(session, 1);
    EXPECT_EQ(done[waiter], TAVRIX_BUSY);
    EXPECT_EQ(server.Peer().Count(), 1u);
    EXPECT_EQ(Tavrix_Cancel(session, holder), TAVRIX_OK);
}

// A callback may start requests and take completions: here it runs a chain
// of reads, each started by the completion of the one before.
TEST_F(SessionStarted, ACallbackStartsTheNextRequestAndTakesCompletions) {
    ReferencePeer server(7);
    OpenSession session(server.Port());
    Chain chain{};
    ASSERT_EQ(Tavrix_SetCallback(session, RunChain, &chain), TAVRIX_OK);
    ASSERT_GT(Tavrix_StartRead(session, 1, 0, 4, chain.block, 0), 0);
    EXPECT_TRUE(WaitUntil([&] { return chain.done.load() == 10; }));
    EXPECT_EQ(server.Peer().Count(), 10u);
}

// A host that took completions with a wait and then waits elsewhere (its
// wait handle) still hears of the next answer: the socket goes back to the
// I/O thread when the host does not come back for more.
TEST_F(SessionStarted, AnAnswerAfterTheTakerLeftReachesTheWaitHandle) {
    std::atomic<int> seen{0};
    ReferencePeer server(2);
    server.SetHook([&](const Datagram& d, ScriptedPeer& peer) {
        if (seen.fetch_add(1) == 1)
            std::this_thread::sleep_for(
                std::chrono::milliseconds(static_cast<int>(Margin(50)))); // the second answer late
        peer.Reply(d, ReferencePeer::ReadAnswer(2, d.bytes));
        return true;
    });
    OpenSession session(server.Port());
    LinkOf(session);
    std::uint8_t first[2] = {}, second[2] = {};
    std::int32_t a = Tavrix_StartRead(session, 1, 0, 2, first, 0);
    ASSERT_TRUE(server.Peer().WaitForCount(1, 2s));
    std::int32_t b = Tavrix_StartRead(session, 1, 10, 2, second, 0);
    std::int32_t number = 0, result = 0;
    ASSERT_EQ(Tavrix_TakeCompleted(session, &number, &result, 1, 2000), 1);
    EXPECT_EQ(number, a);
    LinkOf(session);
    intptr_t handle = 0;
    ASSERT_EQ(Tavrix_WaitHandle(session, &handle), TAVRIX_OK);
    EXPECT_TRUE(WaitHandleSignalled(handle, std::chrono::milliseconds(2000)))
        << "the late answer was taken in with no taker waiting";
    ASSERT_EQ(Tavrix_TakeCompleted(session, &number, &result, 1, 0), 1);
    EXPECT_EQ(number, b);
    EXPECT_EQ(result, 2);
}

// A close ends every started request: afterwards nothing is handed over and
// no buffer is touched, even by an answer on its way.
TEST_F(SessionStarted, CloseEndsStartedRequestsAtOnce) {
    ReferencePeer server(1);
    server.SetSilent(true);
    TavrixOptions options = Fast(10000, 3);
    OpenSession session(server.Port(), &options);
    std::uint8_t read[4] = {};
    for (std::uint32_t i = 0; i < 4; ++i)
        ASSERT_GT(Tavrix_StartRead(session, 1, i * 8, 4, read, 0), 0);
    ASSERT_TRUE(server.Peer().WaitForCount(4, 2s));
    auto start = Clock::now();
    EXPECT_EQ(session.Close(), TAVRIX_OK);
    EXPECT_LT(MillisecondsBetween(start, Clock::now()), Margin(500));
    std::int32_t number = 0, result = 0;
    EXPECT_EQ(Tavrix_TakeCompleted(session.StaleHandle(), &number, &result, 1, 0), TAVRIX_CLOSED);
    EXPECT_EQ(Tavrix_StartRegister(session.StaleHandle(), 1, 0), TAVRIX_CLOSED);
    EXPECT_EQ(Tavrix_Cancel(session.StaleHandle(), 1), TAVRIX_CLOSED);
}

TEST_F(SessionStarted, TheWindowOptionIsCheckedAndAnOldRecordKeepsTheDefault) {
    ReferencePeer server(1);
    for (std::int32_t bad : {-1, TAVRIX_MAX_WINDOW + 1}) {
        TavrixOptions options = Fast(0, 0, bad);
        EXPECT_EQ(Tavrix_Open("127.0.0.1", server.Port(), 0, &options), TAVRIX_BAD_ARGUMENT) << bad;
    }
    // A record of the first version ends before the window: its host never
    // set it, whatever lies beyond.
    TavrixOptions old = Fast(0, 0, -1);
    old.size = 32;
    server.SetSilent(true);
    OpenSession session(server.Port(), &old);
    ASSERT_GT(session.Handle(), 0);
    std::uint8_t read[1] = {};
    for (std::uint32_t i = 0; i < TAVRIX_SESSION_SLOTS; ++i)
        EXPECT_GT(Tavrix_StartRead(session, 1, i, 1, read, 0), 0) << i;
    EXPECT_EQ(Tavrix_StartRead(session, 1, 99, 1, read, 0), TAVRIX_BUSY);
}

} // namespace
} // namespace tavrix::test

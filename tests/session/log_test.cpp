// The log hook: lines for the process's log and a session's own, at their
// levels, on the callback thread, limited in rate.
#include <string>

#include "handle_table.h"
#include "session_fixture.h"

namespace tavrix::test {
namespace {

// One line as the hook was given it. The text is copied into a string of its own, so a test can
// look at it after the callback has returned.
struct Heard {
    std::int32_t session, level, event;
    std::string text;
};

// A log that keeps what it hears.
class Lines {
  public:
    // Static, because the hook is a plain function with a context pointer: the `Lines` to fill
    // travels as `context`. It runs on the callback thread while the test's thread reads, so
    // `heard_` is touched only under `lock_`.
    static void TAVRIX_CALL Log(std::int32_t session, std::int32_t level, std::int32_t event,
                                const char* text, void* context) {
        auto& lines = *static_cast<Lines*>(context);
        std::lock_guard<std::mutex> hold(lines.lock_);
        lines.heard_.push_back(Heard{session, level, event, text});
    }
    // Gives copies in the order of arrival, so `front()` is the first line of the event and
    // `back()` the latest. With no such line the result is empty and `front()` would be undefined,
    // which is why the tests wait with `WaitFor` first.
    std::vector<Heard> Of(std::int32_t event) {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<Heard> found;
        for (const Heard& h : heard_)
            if (h.event == event) found.push_back(h);
        return found;
    }
    // Counts the lines of every event together, so a test can show that nothing else was heard.
    std::size_t Count() {
        std::lock_guard<std::mutex> hold(lock_);
        return heard_.size();
    }
    // True once at least `count` lines of the event have come since this object was made, not
    // since the last wait: a second link line is waited for with 2. Each look takes the lock and
    // lets it go again, so the callback can add lines between looks.
    bool WaitFor(std::int32_t event, std::size_t count = 1) {
        return WaitUntil([&] { return Of(event).size() >= count; });
    }

  private:
    std::mutex lock_;
    std::vector<Heard> heard_;
};

// The process's log is the process's: each test sets it back to none.
class SessionLog : public SessionTest {
  protected:
    void TearDown() override {
        // Session 0 stands for the process's log.
        Tavrix_SetLog(0, TAVRIX_LOG_OFF, nullptr, nullptr);
        SessionTest::TearDown();
    }
};

TEST_F(SessionLog, TheProcessLogHearsOfOpensAndCloses) {
    Lines lines;
    ASSERT_EQ(Tavrix_SetLog(0, TAVRIX_LOG_INFO, Lines::Log, &lines), TAVRIX_OK);
    ReferencePeer server(1);
    // Kept outside the block, as the line of the close is checked when the session is gone.
    std::int32_t handle = 0;
    {
        OpenSession session(server.Port());
        handle = session.Handle();
        ASSERT_TRUE(lines.WaitFor(TAVRIX_LOG_OPENED));
    }
    // The session ended with the block above, but its line comes on the callback thread, so it has
    // to be waited for.
    ASSERT_TRUE(lines.WaitFor(TAVRIX_LOG_CLOSED));
    Heard opened = lines.Of(TAVRIX_LOG_OPENED).front();
    EXPECT_EQ(opened.session, handle);
    EXPECT_EQ(opened.level, TAVRIX_LOG_INFO);
    EXPECT_NE(opened.text.find("127.0.0.1:" + std::to_string(server.Port())), std::string::npos)
        << opened.text;
    EXPECT_EQ(lines.Of(TAVRIX_LOG_CLOSED).front().session, handle);
}

// Set before any session opens, at the level of warnings only: the first open
// starts the thread that hands its lines over.
TEST_F(SessionLog, AProcessLogOfWarningsSetBeforeAnyOpenHearsThem) {
    Lines lines;
    ASSERT_EQ(Tavrix_SetLog(0, TAVRIX_LOG_WARNING, Lines::Log, &lines), TAVRIX_OK);
    ReferencePeer server(1);
    server.SetSilent(true);
    OpenSession session(server.Port());
    std::uint8_t byte = 0;
    EXPECT_EQ(Tavrix_Read(session, 1, 0, 1, &byte, static_cast<std::int32_t>(Margin(30))),
              TAVRIX_TIMEOUT);
    EXPECT_TRUE(lines.WaitFor(TAVRIX_LOG_LINK)) << "the server does not answer";
}

TEST_F(SessionLog, ASessionsLogHearsOfResendsRefusalsAndTheLink) {
    ReferencePeer server(1);
    std::atomic<int> seen{0};
    // True takes the datagram away from the server. `fetch_add` gives 0 for the first datagram
    // only, so the first send is lost and the resend is answered.
    server.SetHook([&](const Datagram&, ScriptedPeer&) { return seen.fetch_add(1) == 0; });
    TavrixOptions options = Options();
    options.waitMs = static_cast<std::int32_t>(Margin(30));
    options.sends = 2;
    OpenSession session(server.Port(), &options);
    Lines lines;
    // Refusals are told at the debug level; a higher one such as warning would leave them out.
    ASSERT_EQ(Tavrix_SetLog(session, TAVRIX_LOG_DEBUG, Lines::Log, &lines), TAVRIX_OK);
    std::uint8_t byte = 0;
    EXPECT_EQ(Tavrix_Read(session, 1, 7, 1, &byte, 0), 1) << "answered at its resend";
    ASSERT_TRUE(lines.WaitFor(TAVRIX_LOG_RESENT));
    EXPECT_NE(lines.Of(TAVRIX_LOG_RESENT).front().text.find("send 2 of 2"), std::string::npos);
    ASSERT_TRUE(lines.WaitFor(TAVRIX_LOG_LINK)) << "the link now answers";

    // Sent from the server's own address, so it is refused for what it holds and not for where it
    // comes from.
    server.Peer().SendTo(session.LocalPort(), B({0x55, 1, 2}));
    ASSERT_TRUE(lines.WaitFor(TAVRIX_LOG_REFUSED));
    Heard refused = lines.Of(TAVRIX_LOG_REFUSED).front();
    EXPECT_EQ(refused.level, TAVRIX_LOG_DEBUG);
    EXPECT_NE(refused.text.find("from 127.0.0.1:" + std::to_string(server.Port())),
              std::string::npos)
        << refused.text;

    server.SetSilent(true);
    // The hook refers to `seen`, which is declared after `server` and so is destroyed before it.
    server.SetHook(nullptr);
    EXPECT_EQ(Tavrix_Read(session, 1, 8, 1, &byte, 0), TAVRIX_TIMEOUT);
    // The first link line told that the server answers; the second is the one for its silence,
    // hence `back()` below.
    ASSERT_TRUE(lines.WaitFor(TAVRIX_LOG_LINK, 2));
    Heard down = lines.Of(TAVRIX_LOG_LINK).back();
    EXPECT_EQ(down.level, TAVRIX_LOG_WARNING);
    EXPECT_NE(down.text.find("does not answer"), std::string::npos) << down.text;
}

// Datagrams the socket's full receive buffer refused are told as a warning,
// with their count: here while the session's lock keeps its takers off the
// socket, so that the system has nowhere to put the rest of a burst.
TEST_F(SessionLog, ASessionsLogHearsOfDatagramsAFullReceiveBufferDropped) {
#ifdef _WIN32
    GTEST_SKIP() << "Winsock keeps no count of the datagrams a full receive buffer refused";
#else
    ReferencePeer server(1);
    TavrixOptions options = Options();
    // Far less than the burst: 64 datagrams of 1000 bytes are 64000 bytes, nearly eight times this
    // size.
    options.receiveBufferBytes = 8192;
    OpenSession session(server.Port(), &options);
    ASSERT_GT(session.Handle(), 0);
    Lines lines;
    ASSERT_EQ(Tavrix_SetLog(session, TAVRIX_LOG_WARNING, Lines::Log, &lines), TAVRIX_OK);
    const std::uint16_t port = session.LocalPort();
    const std::vector<std::uint8_t> burst(1000, 0x55);
    constexpr int SENT = 64;
    {
        Session* record = Table_Acquire(session.Handle());
        ASSERT_NE(record, nullptr);
        {
            // The guard has a block of its own so that the lock is let go before `Table_Release`
            // gives the record back.
            platform::LockGuard hold(record->lock);
            for (int i = 0; i < SENT; ++i)
                server.Peer().SendTo(port, burst);
        }
        Table_Release(record);
    }
    ASSERT_TRUE(lines.WaitFor(TAVRIX_LOG_DROPPED));
    Heard dropped = lines.Of(TAVRIX_LOG_DROPPED).front();
    EXPECT_EQ(dropped.level, TAVRIX_LOG_WARNING);
    EXPECT_EQ(dropped.session, session.Handle());
    EXPECT_NE(dropped.text.find("receive buffer"), std::string::npos) << dropped.text;
    int count = 0;
    // The count follows the first ": " after "was full". In "was full: 40 lost", `at` is the
    // colon, `at + 2` the 4, and `atoi` stops at the space with 40. If either piece is missing the
    // search ends in `npos`, and the assertion stops the test before the pointer is formed.
    std::size_t at = dropped.text.find(": ", dropped.text.find("was full"));
    ASSERT_NE(at, std::string::npos) << dropped.text;
    count = std::atoi(dropped.text.c_str() + at + 2);
    EXPECT_GT(count, 0) << dropped.text;
    EXPECT_LT(count, SENT) << "some of the burst fit: " << dropped.text;
#endif
}

// An IPv6 server's address is written in brackets, in its shortest form, in
// the lines that name it: the open's, a refusal's and the link's.
TEST_F(SessionLog, TheLinesOfAnIpv6SessionWriteItsAddressInBrackets) {
    if (!Ipv6LoopbackWorks()) GTEST_SKIP() << IPV6_LOOPBACK_MISSING;
    Lines opens;
    ASSERT_EQ(Tavrix_SetLog(0, TAVRIX_LOG_INFO, Lines::Log, &opens), TAVRIX_OK);
    ReferencePeer server(1, "::1");
    ScriptedPeer stranger("::1");
    // Given in its long form, so finding "[::1]" in the lines shows that the address was
    // shortened.
    OpenSession session(server.Port(), nullptr, "0:0:0:0:0:0:0:1");
    ASSERT_GT(session.Handle(), 0);
    ASSERT_TRUE(opens.WaitFor(TAVRIX_LOG_OPENED));
    const std::string at = "[::1]:" + std::to_string(server.Port());
    Heard opened = opens.Of(TAVRIX_LOG_OPENED).front();
    EXPECT_NE(opened.text.find("opened to " + at + " from local port"), std::string::npos)
        << opened.text;
    ASSERT_EQ(Tavrix_SetLog(0, TAVRIX_LOG_OFF, nullptr, nullptr), TAVRIX_OK);

    Lines lines;
    ASSERT_EQ(Tavrix_SetLog(session, TAVRIX_LOG_DEBUG, Lines::Log, &lines), TAVRIX_OK);
    std::uint8_t byte = 0;
    EXPECT_EQ(Tavrix_Read(session, 1, 7, 1, &byte, 0), 1);
    ASSERT_TRUE(lines.WaitFor(TAVRIX_LOG_LINK));
    EXPECT_NE(lines.Of(TAVRIX_LOG_LINK).front().text.find("the server at " + at + " answers"),
              std::string::npos)
        << lines.Of(TAVRIX_LOG_LINK).front().text;

    // A well-formed push of one byte from the server's address but another port: only its source
    // can get it refused.
    stranger.SendTo(session.LocalPort(), B({MSG_DATA, 1, 0, 66}));
    ASSERT_TRUE(lines.WaitFor(TAVRIX_LOG_REFUSED));
    Heard refused = lines.Of(TAVRIX_LOG_REFUSED).front();
    EXPECT_NE(refused.text.find("from [::1]:" + std::to_string(stranger.Port()) +
                                ": not from the server"),
              std::string::npos)
        << refused.text;
}

TEST_F(SessionLog, ALevelBelowALinesLeavesItOut) {
    ReferencePeer server(1);
    OpenSession session(server.Port());
    Lines lines;
    ASSERT_EQ(Tavrix_SetLog(session, TAVRIX_LOG_WARNING, Lines::Log, &lines), TAVRIX_OK);
    server.Peer().SendTo(session.LocalPort(), B({0x55}));
    // The refusal is counted before the test goes on, so the missing line was left out for its
    // level and not because the datagram was still on its way.
    ASSERT_TRUE(WaitUntil([&] { return LinkOf(session).refused == 1; }));
    std::uint8_t byte = 0;
    // The first answer changes the link as well, and the count at the end requires that line to be
    // left out too.
    EXPECT_EQ(Tavrix_Read(session, 1, 7, 1, &byte, 0), 1);
    // A line of the level would have come by the time a later one does.
    server.SetSilent(true);
    EXPECT_EQ(Tavrix_Read(session, 1, 8, 1, &byte, static_cast<std::int32_t>(Margin(30))),
              TAVRIX_TIMEOUT);
    ASSERT_TRUE(lines.WaitFor(TAVRIX_LOG_LINK));
    EXPECT_EQ(lines.Count(), 1u) << "only the warning";
}

// The session clock of the rate test, in milliseconds.
std::atomic<std::int64_t> testNowMs{1000};
std::int64_t TestNow() {
    return testNowMs.load();
}

TEST_F(SessionLog, AFloodOfRefusalsIsLimitedAndTheNextLineSaysHowManyWereLeftOut) {
    SessionClock_UseSource(TestNow);
    ReferencePeer server(1);
    OpenSession session(server.Port());
    Lines lines;
    ASSERT_EQ(Tavrix_SetLog(session, TAVRIX_LOG_DEBUG, Lines::Log, &lines), TAVRIX_OK);
    for (int i = 0; i < 200; ++i)
        server.Peer().SendTo(session.LocalPort(), B({0x55}));
    // All 200 must be taken in before the clock moves. One arriving later could use up the line
    // earned by then, and the count of 180 would be wrong.
    ASSERT_TRUE(WaitUntil([&] { return LinkOf(session).refused == 200; }));
    ASSERT_TRUE(lines.WaitFor(TAVRIX_LOG_REFUSED, 20));
    std::size_t burst = lines.Of(TAVRIX_LOG_REFUSED).size();
    EXPECT_EQ(burst, 20u) << "a burst of 20, with no time passing";
    // The rate earns a line in 50 ms: the next refusal is heard, with the
    // count of those left out.
    testNowMs += 60;
    server.Peer().SendTo(session.LocalPort(), B({0x55}));
    ASSERT_TRUE(lines.WaitFor(TAVRIX_LOG_REFUSED, burst + 1));
    EXPECT_NE(lines.Of(TAVRIX_LOG_REFUSED).back().text.find("(180 lines left out before)"),
              std::string::npos)
        << lines.Of(TAVRIX_LOG_REFUSED).back().text;
}

TEST_F(SessionLog, BadArgumentsAreRefused) {
    Lines lines;
    EXPECT_EQ(Tavrix_SetLog(0, -1, Lines::Log, &lines), TAVRIX_BAD_ARGUMENT);
    EXPECT_EQ(Tavrix_SetLog(0, TAVRIX_LOG_DEBUG + 1, Lines::Log, &lines), TAVRIX_BAD_ARGUMENT);
    // A handle with no open session gives the same result here as one already closed, not a bad
    // argument.
    EXPECT_EQ(Tavrix_SetLog(12345, TAVRIX_LOG_INFO, Lines::Log, &lines), TAVRIX_CLOSED);
    // A null function is accepted even with a level that would let lines through.
    EXPECT_EQ(Tavrix_SetLog(0, TAVRIX_LOG_INFO, nullptr, nullptr), TAVRIX_OK) << "null: off";
}

} // namespace
} // namespace tavrix::test

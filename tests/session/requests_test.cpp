// Requests, data and pushed messages of one session and of several at once.
#include <vector>

#include "engine.h"
#include "handle_table.h"
#include "session_fixture.h"
#include "test_seams.h"
#include "wait_handle.h"

namespace tavrix::test {
namespace {

using SessionRequests = SessionTest;

// Returns the bytes of a successful read and an empty vector for a zero or negative result, so a
// comparison with Expected fails on an error code too. The code itself is seen just through
// `result`.
Bytes ReadOf(std::int32_t session, std::uint8_t area, std::uint32_t address, std::int32_t length,
             std::int32_t* result = nullptr) {
    // The extra byte keeps the vector non-empty, so a read of length 0 still has an element behind
    // out.data().
    Bytes out(static_cast<std::size_t>(length) + 1, 0xEE);
    std::int32_t got = Tavrix_Read(session, area, address, length, out.data(), 0);
    if (result != nullptr) *result = got;
    out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return out;
}

// Builds the block a ReferencePeer with this id should answer, byte by byte from ServerByte. The
// id goes into each byte, so an answer from another server can be told apart by its content.
Bytes Expected(std::uint8_t id, std::uint32_t address, std::int32_t length) {
    Bytes out;
    for (std::int32_t i = 0; i < length; ++i)
        out.push_back(ServerByte(id, address, static_cast<std::uint32_t>(i)));
    return out;
}

// Makes seven calls that each send one message, then checks both the results and the exact bytes
// the server received. The indexes into `sent` follow the order of the calls: 0 and 1 are the
// registrations, 2 to 4 the reads, 5 the write and 6 the data message.
TEST_F(SessionRequests, EachCallAnsweredAndTheLocalPortReadBack) {
    ReferencePeer server(7);
    OpenSession session(server.Port());
    ASSERT_GT(session.Handle(), 0);
    EXPECT_GT(session.LocalPort(), 0);

    // A limit of 0 does not mean "do not wait" for a request: the call still returns the server's
    // answer, 1 for the even value and 2 for the odd one.
    EXPECT_EQ(Tavrix_Register(session, 4, 0), 1);
    EXPECT_EQ(Tavrix_Register(session, 5, 0), 2);
    std::int32_t result = 0;
    EXPECT_EQ(ReadOf(session, 3, 258, 16, &result), Expected(7, 258, 16));
    EXPECT_EQ(result, 16);
    // The block starts 16 bytes below 2^32 and is 7992 long, so it runs past the highest 32-bit
    // address. With the 8-byte head its answer is 8000 bytes, as long as a data message with the
    // largest payload (3 + 7997).
    EXPECT_EQ(ReadOf(session, 3, 0xFFFFFFF0u, 7992, &result), Expected(7, 0xFFFFFFF0u, 7992));
    // A read of no bytes takes a null buffer and still goes to the server: it is sent[4], and the
    // count of seven below includes it.
    std::int32_t empty = Tavrix_Read(session, 1, 9, 0, nullptr, 0);
    EXPECT_EQ(empty, 0);
    Bytes data = Pattern(100);
    // A write's result is the byte the server puts in its answer, here the id 7 given to the
    // ReferencePeer.
    EXPECT_EQ(Tavrix_Write(session, 2, 40, 100, data.data(), 0), 7);
    EXPECT_EQ(Tavrix_Send(session, data.data(), 100), TAVRIX_OK);
    // Tavrix_Send gets no answer to wait for, so its datagram may still be on the way when the
    // call returns. The wait makes sent[6] exist before it is indexed.
    ASSERT_TRUE(server.Peer().WaitForCount(7, 2s));

    std::vector<Datagram> sent = server.Peer().Received();
    EXPECT_EQ(sent[0].bytes, B({MSG_REGISTER, 4}));
    // Numbers go out low byte first: address 258 is 0x0102, sent as 2, 1, 0, 0, and length 16 as
    // 16, 0.
    EXPECT_EQ(sent[2].bytes, B({MSG_READ, 3, 2, 1, 0, 0, 16, 0}));
    EXPECT_EQ(sent[5].bytes, B({MSG_WRITE, 2, 40, 0, 0, 0, 100, 0}) + data);
    EXPECT_EQ(sent[6].bytes, B({MSG_DATA, 100, 0}) + data);
    EXPECT_EQ(sent[6].sourcePort, session.LocalPort());
    EXPECT_EQ(LinkOf(session).state, TAVRIX_LINK_ANSWERING);
}

// Runs reads and writes on four sessions at once while each server also pushes two messages to its
// own session. The ids 10 to 13 mark answers and pushed payloads, so anything delivered to the
// wrong session shows up as a wrong byte.
TEST_F(SessionRequests, SeveralSessionsEachSeeOnlyTheirOwnServer) {
    constexpr int SERVERS = 4;
    std::vector<std::unique_ptr<ReferencePeer>> servers;
    std::vector<std::unique_ptr<OpenSession>> sessions;
    for (int i = 0; i < SERVERS; ++i) {
        servers.push_back(std::make_unique<ReferencePeer>(static_cast<std::uint8_t>(10 + i)));
        sessions.push_back(std::make_unique<OpenSession>(servers[i]->Port()));
        ASSERT_GT(sessions[i]->Handle(), 0);
    }
    std::vector<std::thread> callers;
    std::atomic<int> wrong{0};
    for (int i = 0; i < SERVERS; ++i) {
        // `i` is captured by value because the loop variable changes while the threads run; the
        // rest is shared by reference and outlives them through the joins below.
        callers.emplace_back([&, i] {
            for (std::uint32_t n = 0; n < 200; ++n) {
                // Address and id both enter the expected bytes, so this catches an answer from
                // another server as well as one meant for another read of the same session.
                if (ReadOf(*sessions[i], 1, n, 24) != Expected(servers[i]->Id(), n, 24)) ++wrong;
                Bytes one = B({static_cast<int>(n)});
                if (Tavrix_Write(*sessions[i], 1, n, 1, one.data(), 0) != servers[i]->Id()) ++wrong;
            }
        });
    }
    // Each server pushes to its own session, tagged with its id.
    for (int i = 0; i < SERVERS; ++i) {
        // A pushed write has the layout of a write request: area i, address 1, length 1, then the
        // tag 10 + i. It arrives while the callers' own writes are in progress and must be queued,
        // not taken for an answer.
        servers[i]->Peer().SendTo(sessions[i]->LocalPort(),
                                  B({MSG_WRITE, i, 1, 0, 0, 0, 1, 0, 10 + i}));
        servers[i]->Peer().SendTo(sessions[i]->LocalPort(), B({MSG_DATA, 1, 0, 10 + i}));
    }
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(wrong.load(), 0);
    for (int i = 0; i < SERVERS; ++i) {
        // The caller fills in `size` before Tavrix_Receive; the other fields are read back after
        // the call.
        TavrixPushed message{};
        message.size = sizeof message;
        std::uint8_t payload[TAVRIX_MAX_PAYLOAD];
        ASSERT_EQ(Tavrix_Receive(*sessions[i], &message, payload, sizeof payload, 2000), 1);
        EXPECT_EQ(message.kind, TAVRIX_PUSHED_WRITE);
        EXPECT_EQ(message.area, i);
        EXPECT_EQ(message.address, 1u);
        EXPECT_EQ(payload[0], 10 + i);
        // The data message was sent second and is expected second, so the queue hands messages out
        // in order of arrival.
        ASSERT_EQ(Tavrix_Receive(*sessions[i], &message, payload, sizeof payload, 2000), 1);
        EXPECT_EQ(message.kind, TAVRIX_PUSHED_DATA);
        EXPECT_EQ(message.area, 0);
        EXPECT_EQ(payload[0], 10 + i);
        EXPECT_EQ(Tavrix_Receive(*sessions[i], &message, payload, sizeof payload, 0),
                  TAVRIX_NOTHING_WAITING);
        // Neither the pushed messages nor the answers to 400 requests per session may be counted
        // as answers without a request.
        EXPECT_EQ(LinkOf(*sessions[i]).unmatched, 0);
    }
}

// Sends five messages, tagged 0 to 4, into a queue of three. Dropping the oldest loses 0 and 1 and
// leaves 2, 3, 4; dropping the newest loses 3 and 4 and leaves 0, 1, 2. Even tags are writes and
// odd ones data messages, so the first tag kept also tells which kind to expect.
TEST_F(SessionRequests, PushedMessagesKeepTheirKindAndTheQueueDropsByItsPolicy) {
    struct Case {
        const char* name;
        std::int32_t dropNewest;
        int firstKept; // tag of the first message still queued
    };
    for (Case c : {Case{"drop oldest", 0, 2}, Case{"drop newest", 1, 0}}) {
        SCOPED_TRACE(c.name);
        ReferencePeer server(1);
        TavrixOptions options = Options();
        options.queueDepth = 3;
        options.dropNewest = c.dropNewest;
        OpenSession session(server.Port(), &options);
        ASSERT_GT(session.Handle(), 0);
        // A write and a data message whose bytes after the type are equal.
        for (int tag = 0; tag < 5; ++tag)
            server.Peer().SendTo(session.LocalPort(), tag % 2 == 0
                                                          ? B({MSG_WRITE, 2, 1, 0, 0, 0, 1, 0, tag})
                                                          : B({MSG_DATA, 1, 0, tag}));
        // With room for three, the second drop can come no earlier than the fifth arrival, so
        // nothing is received before the queue has settled.
        ASSERT_TRUE(WaitUntil([&] { return LinkOf(session).dropped == 2; }));
        TavrixPushed message{};
        message.size = sizeof message;
        std::uint8_t payload[16];
        ASSERT_EQ(Tavrix_Receive(session, &message, payload, sizeof payload, 0), 1);
        EXPECT_EQ(payload[0], c.firstKept);
        EXPECT_EQ(message.kind, c.firstKept % 2 == 0 ? TAVRIX_PUSHED_WRITE : TAVRIX_PUSHED_DATA);
        // The drops are reported with the next message received, whichever end of the queue they
        // came from, and then the count starts again from 0.
        EXPECT_EQ(message.dropped, 2);
        ASSERT_EQ(Tavrix_Receive(session, &message, payload, sizeof payload, 0), 1);
        EXPECT_EQ(message.dropped, 0);
    }
}

TEST_F(SessionRequests, QueueBytesBoundThePayloadsAndALargePayloadWaitsForRoom) {
    ReferencePeer server(1);
    TavrixOptions options = Options();
    // The queue has room for exactly one largest payload. With the 1-byte message already in it,
    // the big one would make 7998 of 7997 bytes, so the small one is dropped to let it in.
    options.queueBytes = TAVRIX_MAX_PAYLOAD;
    OpenSession session(server.Port(), &options);
    Bytes big = B({MSG_DATA, 0x3D, 0x1F}) + Pattern(TAVRIX_MAX_PAYLOAD); // 7997 bytes
    server.Peer().SendTo(session.LocalPort(), B({MSG_DATA, 1, 0, 1}));
    server.Peer().SendTo(session.LocalPort(), big);
    ASSERT_TRUE(WaitUntil([&] { return LinkOf(session).dropped == 1; }));
    TavrixPushed message{};
    message.size = sizeof message;
    std::vector<std::uint8_t> payload(TAVRIX_MAX_PAYLOAD);
    // Too small a buffer: the message stays, and its record tells its size.
    EXPECT_EQ(Tavrix_Receive(session, &message, payload.data(), 100, 0), TAVRIX_BAD_ARGUMENT);
    EXPECT_EQ(message.length, TAVRIX_MAX_PAYLOAD);
    // On success the result is the payload's length. The refused call above consumed neither the
    // message nor the drop count, which is still 1 here.
    ASSERT_EQ(Tavrix_Receive(session, &message, payload.data(), TAVRIX_MAX_PAYLOAD, 0),
              TAVRIX_MAX_PAYLOAD);
    EXPECT_EQ(payload, Pattern(TAVRIX_MAX_PAYLOAD));
    EXPECT_EQ(message.dropped, 1);
}

TEST_F(SessionRequests, AnEmptyPayloadNeedsNoBuffer) {
    ReferencePeer server(1);
    OpenSession session(server.Port());
    server.Peer().SendTo(session.LocalPort(), B({MSG_WRITE, 4, 9, 0, 0, 0, 0, 0}));
    TavrixPushed message{};
    message.size = sizeof message;
    // The result 0 means a message with an empty payload was received; an empty queue gives
    // TAVRIX_NOTHING_WAITING instead. The null buffer is accepted because there is nothing to
    // copy.
    ASSERT_EQ(Tavrix_Receive(session, &message, nullptr, 0, 2000), 0);
    EXPECT_EQ(message.kind, TAVRIX_PUSHED_WRITE);
    EXPECT_EQ(message.area, 4);
    EXPECT_EQ(message.address, 9u);
}

// Takes the handle through both of its causes in turn, a link change and a pushed message, and
// checks that dealing with each one makes it unreadable again.
TEST_F(SessionRequests, WaitHandleIsReadableWhileAMessageWaitsOrALinkChangeIsUnseen) {
    ReferencePeer server(1);
    OpenSession session(server.Port());
    intptr_t handle = -1;
    ASSERT_EQ(Tavrix_WaitHandle(session, &handle), TAVRIX_OK);
    auto readable = [&](int ms) {
        return WaitHandleSignalled(handle, std::chrono::milliseconds(ms));
    };
    EXPECT_FALSE(readable(0));
    EXPECT_EQ(Tavrix_Register(session, 2, 0), 1); // nothing heard -> answering
    // No waiting time is allowed: the handle must already be signalled when the request that
    // changed the link state returns.
    EXPECT_TRUE(readable(0));
    // Called for its effect: reading the link state marks the change as seen, which clears the
    // handle.
    LinkOf(session);
    EXPECT_FALSE(readable(0));
    server.Peer().SendTo(session.LocalPort(), B({MSG_DATA, 1, 0, 9}));
    // Here a wait is needed, since the datagram arrives on its own time and no call has waited for
    // it.
    EXPECT_TRUE(readable(static_cast<int>(Margin(2000))));
    TavrixPushed message{};
    message.size = sizeof message;
    std::uint8_t payload[4];
    EXPECT_EQ(Tavrix_Receive(session, &message, payload, sizeof payload, 0), 1);
    EXPECT_FALSE(readable(0));
}

// What Record writes and the tests wait on. `lock` guards `calls`; `closeFromCallback` is set
// before the callback is installed and is read without the lock. Its default 0 matches no session,
// as open handles are greater than 0.
struct CallbackLog {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<std::int32_t, std::int32_t>> calls; // session, events
    std::int32_t closeFromCallback = 0;
};

// Closes first and logs afterwards, so a test that finds an entry knows the close has returned.
// Notifying under the lock keeps a waiter from going on, and ending the log, before notify_all is
// done.
void TAVRIX_CALL Record(std::int32_t session, std::int32_t events, void* context) {
    auto* log = static_cast<CallbackLog*>(context);
    if (log->closeFromCallback == session) Tavrix_Close(session);
    std::lock_guard<std::mutex> hold(log->lock);
    log->calls.emplace_back(session, events);
    log->changed.notify_all();
}

TEST_F(SessionRequests, CallbackRunsOnTheLibraryThreadForPushesAndLinkChanges) {
    ReferencePeer server(1);
    OpenSession session(server.Port());
    CallbackLog log;
    ASSERT_EQ(Tavrix_SetCallback(session, Record, &log), TAVRIX_OK);
    EXPECT_EQ(Tavrix_Register(session, 2, 0), 1);
    server.Peer().SendTo(session.LocalPort(), B({MSG_DATA, 1, 0, 9}));
    std::unique_lock<std::mutex> hold(log.lock);
    // The two events may come in one call or be spread over several, so the bits of the calls so
    // far are combined before they are compared.
    ASSERT_TRUE(log.changed.wait_for(hold, 5s, [&] {
        std::int32_t seen = 0;
        for (auto& call : log.calls)
            seen |= call.second;
        return seen == (TAVRIX_EVENT_LINK | TAVRIX_EVENT_PUSHED);
    }));
    for (auto& call : log.calls)
        EXPECT_EQ(call.first, session.Handle());
}

// Shared between the Slow callback and its test: `entered` tells the test the callback is running,
// `release` lets it return, and `calls` counts how often it was started.
struct SlowCallback {
    std::atomic<int> calls{0};
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
};

void TAVRIX_CALL Slow(std::int32_t, std::int32_t, void* context) {
    auto* slow = static_cast<SlowCallback*>(context);
    // Counted before `entered` is set, so a test that has seen `entered` also sees this call in
    // the count.
    slow->calls.fetch_add(1);
    slow->entered = true;
    WaitUntil([&] { return slow->release.load(); });
}

TEST_F(SessionRequests, ACallbackReplacedIsNeitherRunningNorStartedOnceSetCallbackReturns) {
    ReferencePeer server(1);
    OpenSession session(server.Port());
    SlowCallback slow;
    ASSERT_EQ(Tavrix_SetCallback(session, Slow, &slow), TAVRIX_OK);
    server.Peer().SendTo(session.LocalPort(), B({MSG_DATA, 1, 0, 1}));
    ASSERT_TRUE(WaitUntil([&] { return slow.entered.load(); }));
    std::atomic<bool> replaced{false};
    // The replacement runs on its own thread because it should block until Slow returns, and Slow
    // returns once this test sets `release`.
    std::thread replacer([&] {
        Tavrix_SetCallback(session, nullptr, nullptr);
        replaced = true;
    });
    // A passing run spends the full 100 ms here, since the condition must stay false for that
    // long.
    EXPECT_FALSE(WaitUntil([&] { return replaced.load(); }, 100ms))
        << "returned while the old callback ran";
    slow.release = true;
    replacer.join();
    server.Peer().SendTo(session.LocalPort(), B({MSG_DATA, 1, 0, 2}));
    TavrixPushed message{};
    message.size = sizeof message;
    std::uint8_t payload[4];
    ASSERT_EQ(Tavrix_Receive(session, &message, payload, sizeof payload, 0), 1);
    // Once the second message has been received, its push has been through the library. The count
    // of 1 then shows that it did not start the replaced callback.
    ASSERT_EQ(Tavrix_Receive(session, &message, payload, sizeof payload, 2000), 1);
    EXPECT_EQ(slow.calls.load(), 1);
}

struct BlockingCallback {
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
};

void TAVRIX_CALL BlockUntilReleased(std::int32_t, std::int32_t, void* context) {
    auto* self = static_cast<BlockingCallback*>(context);
    self->entered = true;
    // The 30 s cap matters when an assertion ends the test before `release` is set: the session's
    // close waits for this callback, which then still returns.
    WaitUntil([&] { return self->release.load(); }, 30s);
}

// One session's callback stuck and its queue overflowing: another session's
// requests are each answered at their first send all the same.
TEST_F(SessionRequests, AnotherSessionsSlowCallbackAndFullQueueDelayNoAnswer) {
    ReferencePeer slowServer(1);
    ReferencePeer server(2);
    BlockingCallback callback; // outlives the sessions, whose close waits for it
    OpenSession slow(slowServer.Port());
    OpenSession session(server.Port());
    ASSERT_EQ(Tavrix_SetCallback(slow, BlockUntilReleased, &callback), TAVRIX_OK);
    // The callback is held on the first events while the rest arrive, so the drops waited for
    // below show that datagrams are still taken in during a stuck callback.
    for (int i = 0; i < 100; ++i)
        slowServer.Peer().SendTo(slow.LocalPort(), B({MSG_DATA, 1, 0, i}));
    ASSERT_TRUE(WaitUntil([&] { return callback.entered.load(); }));
    ASSERT_TRUE(WaitUntil([&] { return LinkOf(slow).dropped > 0; })) << "the queue is full";

    constexpr std::uint32_t READS = 50;
    for (std::uint32_t n = 0; n < READS; ++n)
        EXPECT_EQ(ReadOf(session, 1, n, 8), Expected(server.Id(), n, 8)) << "read " << n;
    // A late answer would have made the session send its read again, and the server would have
    // counted more than 50.
    EXPECT_EQ(server.Peer().Count(), READS) << "every read answered at its first send";
    EXPECT_TRUE(callback.entered.load());
    // Must come before the end of the scope, where closing `slow` waits for the callback to
    // return.
    callback.release = true;
}

// The counterpart of the replacement test for closing: Close is called on a second thread while
// Slow runs, must still be waiting after 100 ms, and returns once Slow is released.
TEST_F(SessionRequests, CloseWaitsForARunningCallbackOfItsSession) {
    ReferencePeer server(1);
    OpenSession session(server.Port());
    SlowCallback slow;
    ASSERT_EQ(Tavrix_SetCallback(session, Slow, &slow), TAVRIX_OK);
    server.Peer().SendTo(session.LocalPort(), B({MSG_DATA, 1, 0, 1}));
    ASSERT_TRUE(WaitUntil([&] { return slow.entered.load(); }));
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        session.Close();
        closed = true;
    });
    EXPECT_FALSE(WaitUntil([&] { return closed.load(); }, 100ms))
        << "returned while the session's callback ran";
    slow.release = true;
    closer.join();
    EXPECT_EQ(slow.calls.load(), 1);
}

// The callback closes its session while another thread waits in
// Tavrix_SetCallback for that callback to end.
struct ClosingCallback {
    // Set as the callback starts, so the test begins the replacement only while the callback is
    // running and there is something to wait for.
    std::atomic<bool> entered{false};
};

// A callback closed the last session. Its teardown, and with it the end of
// the library's threads, comes after the callback has returned; the threads
// then wait for the next open or close, which this makes, so that none is
// left when the program ends.
void EndThreadsLeftByACallbacksClose(ReferencePeer& server) {
    // The stranded threads appear only after the callback has returned and the teardown has run,
    // so this state is waited for before the open and close that end them.
    ASSERT_TRUE(WaitUntil([] { return Engine_HoldsStrandedThreads(); }));
    OpenSession next(server.Port());
    next.Close();
    EXPECT_FALSE(Engine_HoldsStrandedThreads());
}

// Closes its session once the replacer waits for it: read under the
// session's lock, a thread counted on callbackDone has let go of that lock
// inside its wait, so the close's signal cannot come before it.
void TAVRIX_CALL CloseOnceReplacing(std::int32_t session, std::int32_t, void* context) {
    static_cast<ClosingCallback*>(context)->entered = true;
    Session* record = Table_Acquire(session);
    ASSERT_NE(record, nullptr);
    // The lock is taken anew for each check and let go in between, which gives the replacer the
    // chance to take it and enter its wait.
    EXPECT_TRUE(WaitUntil([&] {
        platform::LockGuard hold(record->lock);
        return platform::Condition_Waiting(record->callbackDone) > 0;
    })) << "the replacer never waited for the callback";
    // The reference from Table_Acquire is given back before the close, so the callback holds none
    // of its own while the session is being closed.
    Table_Release(record);
    Tavrix_Close(session);
}

TEST_F(SessionRequests, ACallbackClosingItsSessionEndsAReplacersWait) {
    ReferencePeer server(1);
    OpenSession session(server.Port());
    // The plain handle is kept because the replacer and the checks go on using it after the
    // callback has closed the session.
    const std::int32_t handle = session.Handle();
    ClosingCallback callback;
    ASSERT_EQ(Tavrix_SetCallback(handle, CloseOnceReplacing, &callback), TAVRIX_OK);
    server.Peer().SendTo(session.LocalPort(), B({MSG_DATA, 1, 0, 1}));
    ASSERT_TRUE(WaitUntil([&] { return callback.entered.load(); }));
    std::atomic<bool> replaced{false};
    std::thread replacer([&] {
        Tavrix_SetCallback(handle, nullptr, nullptr);
        replaced = true;
    });
    // A replacer and a closing callback that waited for each other would never finish; the 3 s
    // limit turns that into a reported failure.
    EXPECT_TRUE(WaitUntil([&] { return replaced.load(); }, 3s))
        << "the close and the replace wait for each other";
    EXPECT_TRUE(WaitUntil([&] { return Tavrix_LocalPort(handle) == TAVRIX_CLOSED; }));
    replacer.join();
    session.Close();
    EndThreadsLeftByACallbacksClose(server);
}

TEST_F(SessionRequests, ACallbackMayCloseItsOwnSession) {
    ReferencePeer server(1);
    OpenSession session(server.Port());
    CallbackLog log;
    // Set before the callback is installed, so the first call already finds it.
    log.closeFromCallback = session.Handle();
    ASSERT_EQ(Tavrix_SetCallback(session, Record, &log), TAVRIX_OK);
    server.Peer().SendTo(session.LocalPort(), B({MSG_DATA, 1, 0, 9}));
    {
        // The callback records after its close: once it has, it is done with
        // the log, which this scope may then end.
        std::unique_lock<std::mutex> hold(log.lock);
        ASSERT_TRUE(log.changed.wait_for(hold, 5s, [&] { return !log.calls.empty(); }));
    }
    // No polling is needed: Record logs after Tavrix_Close has returned, so the handle must
    // already be refused.
    EXPECT_EQ(Tavrix_LocalPort(session), TAVRIX_CLOSED);
    EXPECT_EQ(session.Close(), TAVRIX_CLOSED);
    EndThreadsLeftByACallbacksClose(server);
    // After the last session was closed from a callback and its threads have ended, a new session
    // must open and get its answers as usual.
    OpenSession next(server.Port());
    EXPECT_EQ(Tavrix_Register(next, 2, 0), 1);
}

} // namespace
} // namespace tavrix::test

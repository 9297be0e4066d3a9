// A copy of an answer that reached the socket while the first request was
// quiet, but that a busy machine had not taken in yet, is taken in before the
// next confusable request goes out, and so counted as unmatched rather than
// taken by it (docs/sessions.md, Matching).
//
// The engine is driven here on the test's own thread (no I/O thread, the
// test's clock) so that the copy stays on the socket exactly as long as the
// case needs: a session made by Session_Create, started reads begun with
// Started_Begin, answers dispatched with Dispatch_Datagram, and the socket
// read at last with Reader_TakeInWaiting, as its reader would.
//
// Where callers read the socket, what waits there is taken in before every
// request goes out, whether or not an earlier request's record is still kept.
#include "dispatch.h"
#include "reader_role.h"
#include "session_fixture.h"
#include "session_life.h"
#include "started_requests.h"

namespace tavrix::test {
namespace {

std::int64_t clockMs = 0;
std::int64_t TestClock() {
    return clockMs;
}

class QuietRecordReuse : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        // Where only the I/O thread takes datagrams in, it catches up instead.
        if (!platform::Poller_CallersMayRead()) GTEST_SKIP() << "callers do not read sockets here";
        clockMs = 1000;
        SessionClock_UseSource(TestClock);
        SessionOptions options{};
        options.waitMs = 50;
        options.sends = 1;
        options.queueDepth = 4;
        options.queueBytes = MAX_DATA_PAYLOAD;
        options.receiveBufferBytes = -1;
        options.sendBufferBytes = -1;
        options.window = 1;
        options.steadyWaits = true;
        options.waitFloorMs = 20;
        const std::uint8_t loopback[4] = {127, 0, 0, 1};
        platform::SocketAddress peer = platform::SocketAddress_IPv4(loopback, server_.Port());
        std::int32_t result = 0;
        session_ = Session_Create(peer, 0, options, result);
        ASSERT_NE(session_, nullptr);
        // Where a request falls due while a wait is under way.
        session_->poller = platform::Poller_Create();
        // Held as every thread in the engine holds it; a send lets go of it.
        platform::Lock_Acquire(session_->lock);
    }
    void TearDown() override {
        if (session_ != nullptr) {
            platform::Lock_Release(session_->lock);
            platform::PollerHandle poller = session_->poller;
            Session_Destroy(session_);
            platform::Poller_Destroy(poller);
        }
        SessionTest::TearDown();
    }

    std::int32_t StartRead(const BlockHeader& block, std::uint8_t* destination) {
        StartedRequest request{};
        request.kind = SlotKind::Read;
        request.owner = SlotOwner::Started;
        request.header = block;
        request.destination = destination;
        request.deadlineUs = SessionClock_NowUs() + 50 * US_PER_MS;
        return Started_Begin(*session_, request);
    }
    static Bytes ReadAnswer(const BlockHeader& block, std::uint8_t fill) {
        Bytes answer(BLOCK_HEAD_BYTES + block.length, fill);
        Message_BuildRead(answer.data(), block);
        answer[0] = MSG_READ_REPLY;
        return answer;
    }
    // Sends a copy of `answer` to the session's socket, where it waits.
    void CopyReachesTheSocket(const Bytes& answer) {
        server_.SendTo(session_->localPort, answer);
        ASSERT_NE(platform::Socket_WaitReadable(session_->socket, 0, 5000) & platform::READY_SOCKET,
                  0);
    }
    void Answer(const Bytes& answer) {
        const std::uint8_t server[4] = {127, 0, 0, 1};
        Dispatch_Datagram(*session_, answer.data(), static_cast<std::int32_t>(answer.size()),
                          platform::SocketAddress_IPv4(server, server_.Port()),
                          SessionClock_NowUs(), NO_SLOT);
    }
    std::int32_t TakeOne(std::int32_t& result) {
        std::int32_t number = 0;
        return Started_Take(*session_, &number, &result, 1);
    }

    ScriptedPeer server_;
    Session* session_ = nullptr;
};

TEST_F(QuietRecordReuse, ACopyOnTheSocketIsNotTakenAfterAnotherRequestTookTheQuietRecordOver) {
    const BlockHeader first{1, 100, 4};
    const BlockHeader other{1, 200, 4};
    std::uint8_t firstBytes[4] = {}, otherBytes[4] = {}, againBytes[4] = {};
    std::int32_t result = 0;

    // The first read is answered, and a copy of its answer reaches the socket
    // within its duplicate window; nothing takes it in yet.
    ASSERT_GT(StartRead(first, firstBytes), 0);
    const Bytes answer = ReadAnswer(first, 0x11);
    Answer(answer);
    CopyReachesTheSocket(answer);
    ASSERT_EQ(TakeOne(result), 1);
    ASSERT_EQ(result, 4);

    // Its quiet time ends; a read of another block ends, taking its record.
    clockMs += 2;
    ASSERT_GT(StartRead(other, otherBytes), 0);
    Answer(ReadAnswer(other, 0x33));
    ASSERT_EQ(TakeOne(result), 1);

    // The same block again: the copy must be taken in before this read goes.
    ASSERT_GT(StartRead(first, againBytes), 0);
    Reader_TakeInWaiting(*session_);
    EXPECT_EQ(TakeOne(result), 0) << "the read took the copy of the earlier answer";
    EXPECT_EQ(againBytes[0], 0);
    EXPECT_EQ(session_->link.unmatched, 1);
}

// As above, with so many reads of other blocks in between that each record,
// the first read's included, has been taken over: nothing is left to say
// the first read ever went out but that a record was taken over while the
// socket had not been found empty since.
TEST_F(QuietRecordReuse, ACopyOnTheSocketIsTakenInAfterEveryRecordWasTakenOver) {
    const BlockHeader first{1, 100, 4};
    std::uint8_t firstBytes[4] = {}, otherBytes[4] = {}, againBytes[4] = {};
    std::int32_t result = 0;
    ASSERT_GT(StartRead(first, firstBytes), 0);
    const Bytes answer = ReadAnswer(first, 0x11);
    Answer(answer);
    CopyReachesTheSocket(answer);
    ASSERT_EQ(TakeOne(result), 1);
    for (std::int32_t i = 0; i < QUIET_RECORDS_PER_SLOT; ++i) {
        clockMs += 2;
        const BlockHeader other{1, static_cast<std::uint32_t>(200 + 4 * i), 4};
        ASSERT_GT(StartRead(other, otherBytes), 0) << i;
        Answer(ReadAnswer(other, 0x33));
        ASSERT_EQ(TakeOne(result), 1) << i;
    }
    clockMs += 2;
    ASSERT_GT(StartRead(first, againBytes), 0);
    Reader_TakeInWaiting(*session_);
    EXPECT_EQ(TakeOne(result), 0) << "the read took the copy of the earlier answer";
    EXPECT_EQ(againBytes[0], 0);
    EXPECT_EQ(session_->link.unmatched, 1);
}

// An answer on the socket that no kept record explains (a copy later than
// its request's quiet time, whose record has long been taken over) is taken
// in before a read of that block goes out, even when the socket was found
// empty since that request ended: it came before the read began, so it is
// not the read's.
TEST_F(QuietRecordReuse, AnAnswerThatCameBeforeAReadBeganIsNeverItsAnswer) {
    std::uint8_t bytes[4] = {};
    std::int32_t result = 0;
    const BlockHeader block{1, 100, 4};
    ASSERT_GT(StartRead(block, bytes), 0);
    Answer(ReadAnswer(block, 0x11));
    ASSERT_EQ(TakeOne(result), 1);
    for (std::int32_t i = 0; i < QUIET_RECORDS_PER_SLOT; ++i) {
        clockMs += 2;
        const BlockHeader other{1, static_cast<std::uint32_t>(200 + 4 * i), 4};
        ASSERT_GT(StartRead(other, bytes), 0) << i;
        Answer(ReadAnswer(other, 0x33));
        ASSERT_EQ(TakeOne(result), 1) << i;
    }
    clockMs += 2;
    Reader_TakeInWaiting(*session_); // finds the socket empty
    CopyReachesTheSocket(ReadAnswer(block, 0x11));
    std::uint8_t again[4] = {};
    ASSERT_GT(StartRead(block, again), 0);
    EXPECT_EQ(session_->link.unmatched, 1) << "the socket was not read before the request went";
    Reader_TakeInWaiting(*session_);
    EXPECT_EQ(TakeOne(result), 0) << "the read took an answer that came before it began";
    EXPECT_EQ(again[0], 0);
}

// The same case with no request in between: the record is still there, the
// copy is taken in first and counted.
TEST_F(QuietRecordReuse, ACopyOnTheSocketIsTakenInBeforeTheNextConfusableRead) {
    const BlockHeader first{1, 100, 4};
    std::uint8_t firstBytes[4] = {}, againBytes[4] = {};
    std::int32_t result = 0;
    ASSERT_GT(StartRead(first, firstBytes), 0);
    const Bytes answer = ReadAnswer(first, 0x11);
    Answer(answer);
    CopyReachesTheSocket(answer);
    ASSERT_EQ(TakeOne(result), 1);
    clockMs += 2;
    ASSERT_GT(StartRead(first, againBytes), 0);
    Reader_TakeInWaiting(*session_);
    EXPECT_EQ(TakeOne(result), 0);
    EXPECT_EQ(againBytes[0], 0);
    EXPECT_EQ(session_->link.unmatched, 1);
}

} // namespace
} // namespace tavrix::test

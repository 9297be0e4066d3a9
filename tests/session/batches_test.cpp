// Batches: a list of reads or writes spread over the window from one call.
#include <numeric>

#include "session_fixture.h"

namespace tavrix::test {
namespace {

// The parallel arrays of one batch, entry i at index i in each. The blocks lie back to back in the
// buffer, so entry i starts at i * length. The results start as 12345, which shows up if the call
// leaves an entry unset.
struct Blocks {
    std::vector<std::int32_t> areas, lengths, results;
    std::vector<std::uint32_t> addresses;
    std::vector<std::uint8_t> buffer;
    explicit Blocks(std::int32_t count, std::int32_t length = 4)
        : areas(count, 1), lengths(count, length), results(count, 12345), addresses(count),
          buffer(static_cast<std::size_t>(count * length)) {
        // Addresses 100 apart keep the blocks from overlapping and let a test get the entry back
        // from an address: 400 / 100 is entry 4.
        for (std::int32_t i = 0; i < count; ++i)
            addresses[i] = static_cast<std::uint32_t>(i * 100);
    }
    std::int32_t Count() const { return static_cast<std::int32_t>(areas.size()); }
    // Gives the number of entries that succeeded; what became of each one is in results.
    std::int32_t Read(std::int32_t session, std::int32_t limitMs = 0) {
        return Tavrix_ReadBatch(session, Count(), areas.data(), addresses.data(), lengths.data(),
                                buffer.data(), static_cast<std::int32_t>(buffer.size()),
                                results.data(), limitMs);
    }
    std::int32_t Write(std::int32_t session, std::int32_t limitMs = 0) {
        return Tavrix_WriteBatch(session, Count(), areas.data(), addresses.data(), lengths.data(),
                                 buffer.data(), static_cast<std::int32_t>(buffer.size()),
                                 results.data(), limitMs);
    }
};

using SessionBatches = SessionTest;

// Forty reads through a window of eight: never more than eight out at once,
// every block in its place.
TEST_F(SessionBatches, AReadBatchSpreadsOverTheWindow) {
    std::mutex lock; // before the peer, whose thread may still use them as it stops
    std::int32_t out = 0, most = 0;
    ReferencePeer server(3);
    server.SetHook([&](const Datagram& d, ScriptedPeer& peer) {
        {
            std::lock_guard<std::mutex> hold(lock);
            most = std::max(most, ++out);
        }
        std::this_thread::sleep_for(1ms);
        {
            // The count drops before the answer leaves. The answer frees a place in the window,
            // and a request sent into it must not find the old one still counted.
            std::lock_guard<std::mutex> hold(lock);
            --out;
        }
        peer.Reply(d, ReferencePeer::ReadAnswer(3, d.bytes));
        // True tells the peer that the hook dealt with the datagram, so it adds no answer of its
        // own.
        return true;
    });
    TavrixOptions options = Options();
    options.window = 8;
    OpenSession session(server.Port(), &options);
    Blocks blocks(40);
    EXPECT_EQ(blocks.Read(session), 40);
    for (std::int32_t i = 0; i < 40; ++i) {
        EXPECT_EQ(blocks.results[i], 4) << i;
        // The expected bytes follow from the entry's own address, so swapped answers would show:
        // entry 2 must hold the bytes of address 200 at 8 to 11.
        for (std::uint32_t b = 0; b < 4; ++b)
            EXPECT_EQ(blocks.buffer[i * 4 + b], ServerByte(3, blocks.addresses[i], b)) << i;
    }
    EXPECT_EQ(server.Peer().Count(), 40u);
    EXPECT_LE(most, 8);
}

TEST_F(SessionBatches, AWriteBatchGivesEachEntryItsStatus) {
    ReferencePeer server(9);
    OpenSession session(server.Port());
    Blocks blocks(20, 3);
    // Numbers the 60 bytes 0 to 59, so the bytes of a block tell which entry it belongs to.
    std::iota(blocks.buffer.begin(), blocks.buffer.end(), 0);
    EXPECT_EQ(blocks.Write(session), 20);
    for (std::int32_t result : blocks.results)
        EXPECT_EQ(result, 9);
    // Each write carried its own three bytes.
    for (const Datagram& d : server.Peer().Received()) {
        // Writes may arrive in any order, so the entry is worked out from the address: 400 gives
        // entry 4, whose first byte is 4 * 3 = 12.
        std::uint32_t address = Wire_Read32(d.bytes.data() + OFFSET_ADDRESS);
        std::size_t entry = address / 100;
        ASSERT_EQ(d.bytes.size(), static_cast<std::size_t>(BLOCK_HEAD_BYTES + 3));
        EXPECT_EQ(d.bytes[BLOCK_HEAD_BYTES], static_cast<std::uint8_t>(entry * 3));
    }
}

// One limit for the whole batch: entries answered within it succeed, the
// others time out, or end busy when their turn never came.
TEST_F(SessionBatches, TheLimitBoundsTheWholeBatch) {
    ReferencePeer server(1);
    server.SetHook([](const Datagram& d, ScriptedPeer&) {
        std::uint32_t address = Wire_Read32(d.bytes.data() + OFFSET_ADDRESS);
        // False leaves the answer to the peer, here for addresses 0 and 100. True without a reply
        // swallows the requests from 200 up.
        return address >= 200; // only the first two answered
    });
    TavrixOptions options = Options();
    // Entries 0 and 1 are answered and free their places. Entries 2 and 3 then hold both until the
    // limit, so 4 and 5 are never sent and end busy.
    options.window = 2;
    OpenSession session(server.Port(), &options);
    Blocks blocks(6);
    auto start = Clock::now();
    EXPECT_EQ(blocks.Read(session, static_cast<std::int32_t>(Margin(150))), 2);
    EXPECT_LT(MillisecondsBetween(start, Clock::now()), Margin(150) + Margin(500));
    EXPECT_EQ(blocks.results[0], 4);
    EXPECT_EQ(blocks.results[1], 4);
    std::int32_t timeouts = 0, busy = 0;
    for (std::int32_t i = 2; i < 6; ++i) {
        timeouts += blocks.results[i] == TAVRIX_TIMEOUT;
        busy += blocks.results[i] == TAVRIX_BUSY;
    }
    EXPECT_EQ(timeouts, 2) << "the window's two places held the first unanswered ones";
    EXPECT_EQ(busy, 2);
}

TEST_F(SessionBatches, ACloseEndsTheBatchWithClosedEntries) {
    ReferencePeer server(1);
    server.SetSilent(true);
    OpenSession session(server.Port());
    Blocks blocks(4);
    // Starts at 1 so that the 0 expected below can only come from the batch call.
    std::int32_t succeeded = 1;
    std::thread batch([&] { succeeded = blocks.Read(session); });
    // All four reads must be out before the close, so that it meets a batch already waiting for
    // answers.
    ASSERT_TRUE(server.Peer().WaitForCount(4, 2s));
    EXPECT_EQ(session.Close(), TAVRIX_OK);
    // The batch thread writes succeeded and the results, so they may be read only after the join.
    batch.join();
    EXPECT_EQ(succeeded, 0);
    for (std::int32_t result : blocks.results)
        EXPECT_EQ(result, TAVRIX_CLOSED);
}

} // namespace
} // namespace tavrix::test

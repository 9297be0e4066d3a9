// Every bad argument, stale handles, and the results' texts.
#include <set>
#include <string>
#include <vector>

#include "session_fixture.h"

namespace tavrix::test {
namespace {

using SessionArguments = SessionTest;

// Each case spoils one argument of an otherwise good call, so a refusal can only come from that
// argument. The server is real and listening, which means a case let through by mistake would open
// a working session instead of failing for some other reason.
TEST_F(SessionArguments, OpenRefusesEveryBadArgument) {
    ReferencePeer server(1);
    TavrixOptions small = Options();
    // The other fields keep the values of Options(), so the size alone is at fault. A caller
    // states in it how many bytes of the record it knows.
    small.size = 28;
    // Builds a fresh Options() for each case and lets the lambda change one field of it, so no
    // case inherits the bad value of another.
    auto with = [](auto change) {
        TavrixOptions options = Options();
        change(options);
        return options;
    };
    // The ports are 32 bits wide so that -1 and 65536 reach the call unchanged. Where useOptions
    // is false, the options are only a filler and a null pointer is passed in their place.
    struct Case {
        const char* name;
        const char* address;
        std::int32_t port;
        std::int32_t localPort;
        TavrixOptions options;
        bool useOptions;
    };
    std::uint16_t p = server.Port();
    // The numeric cases sit just outside what is allowed: 65536 is the first number a 16-bit port
    // cannot hold, and TAVRIX_MAX_PAYLOAD - 1 leaves the queue one byte short of a single full
    // payload.
    std::vector<Case> cases = {
        {"null address", nullptr, p, 0, {}, false},
        {"empty address", "", p, 0, {}, false},
        {"three fields", "127.0.1", p, 0, {}, false},
        {"five fields", "127.0.0.1.1", p, 0, {}, false},
        {"field above 255", "127.0.0.256", p, 0, {}, false},
        {"blank", " 127.0.0.1", p, 0, {}, false},
        {"sign", "127.0.0.+1", p, 0, {}, false},
        {"trailing", "127.0.0.1x", p, 0, {}, false},
        {"port 0", "127.0.0.1", 0, 0, {}, false},
        {"port above 65535", "127.0.0.1", 65536, 0, {}, false},
        {"negative local port", "127.0.0.1", p, -1, {}, false},
        {"local port above 65535", "127.0.0.1", p, 65536, {}, false},
        {"options too small", "127.0.0.1", p, 0, small, true},
        {"negative wait", "127.0.0.1", p, 0, with([](auto& o) { o.waitMs = -1; }), true},
        {"wait too long", "127.0.0.1", p, 0, with([](auto& o) { o.waitMs = 600001; }), true},
        {"sends above 100", "127.0.0.1", p, 0, with([](auto& o) { o.sends = 101; }), true},
        {"negative depth", "127.0.0.1", p, 0, with([](auto& o) { o.queueDepth = -1; }), true},
        {"drop policy 2", "127.0.0.1", p, 0, with([](auto& o) { o.dropNewest = 2; }), true},
        {"queue bytes below a payload", "127.0.0.1", p, 0,
         with([](auto& o) { o.queueBytes = TAVRIX_MAX_PAYLOAD - 1; }), true},
        {"receive buffer -2", "127.0.0.1", p, 0, with([](auto& o) { o.receiveBufferBytes = -2; }),
         true},
        {"send buffer too big", "127.0.0.1", p, 0,
         with([](auto& o) { o.sendBufferBytes = 16 * 1024 * 1024 + 1; }), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::int32_t result =
            Tavrix_Open(c.address, c.port, c.localPort, c.useOptions ? &c.options : nullptr);
        EXPECT_EQ(result, TAVRIX_BAD_ARGUMENT);
        // Handles are positive and failures are not, so this closes a session that was opened by
        // mistake and keeps it from lingering through the cases that follow.
        if (result > 0) Tavrix_Close(result);
    }
    // A larger record of a later version is read as far as this one knows it.
    struct Later {
        // The known record must stay first: the call gets its address and finds the extra field
        // directly behind it.
        TavrixOptions known;
        std::int32_t future;
    } later{Options(), 77};
    // The size covers the extra field too, so it is larger than the library's own record. The open
    // must accept that and pass over the 77.
    later.known.size = sizeof later;
    later.known.waitMs = 5;
    OpenSession opened(p, &later.known);
    EXPECT_GT(opened.Handle(), 0);
    // This covers the accepted open as well: opening a session puts nothing on the wire by itself.
    EXPECT_EQ(server.Peer().Count(), 0u) << "nothing sent by a refused open";
}

// The session is live and the remaining arguments of each call are good, so neither a closed
// handle nor a second mistake can explain the result.
TEST_F(SessionArguments, CallsRefuseEveryBadArgumentAndSendNothing) {
    ReferencePeer server(1);
    OpenSession session(server.Port());
    std::uint8_t buffer[TAVRIX_MAX_PAYLOAD] = {};
    TavrixPushed message{};
    message.size = sizeof message;
    TavrixPushed smallMessage{};
    // The record is zeroed and only its size is wrong, unlike the message above, which states its
    // full size.
    smallMessage.size = 20;
    TavrixLink smallLink{};
    smallLink.size = 24;
    std::int32_t s = session.Handle();
    std::int32_t numbers[4] = {};
    std::int32_t results[4] = {};
    const std::int32_t areas[2] = {1, 2};
    // Only the second entry is bad, here and in badLengths. The batch must be refused as a whole,
    // with its good first entry not sent either.
    const std::int32_t badAreas[2] = {1, 256};
    const std::uint32_t addresses[2] = {0, 8};
    // Two blocks of 4 bytes need 8 bytes of buffer, so the batch cases pass 8 as a fitting size
    // and 7 as the first that is too small.
    const std::int32_t lengths[2] = {4, 4};
    const std::int32_t badLengths[2] = {4, 7993};
    // The calls are stored now and run in the loop below. They capture the locals by reference, so
    // those must outlive the list.
    struct Case {
        const char* name;
        std::function<std::int32_t()> call;
    };
    std::vector<Case> cases = {
        {"registration -1", [&] { return Tavrix_Register(s, -1, 0); }},
        {"registration 256", [&] { return Tavrix_Register(s, 256, 0); }},
        {"registration limit -1", [&] { return Tavrix_Register(s, 1, -1); }},
        {"read area -1", [&] { return Tavrix_Read(s, -1, 0, 1, buffer, 0); }},
        {"read area 256", [&] { return Tavrix_Read(s, 256, 0, 1, buffer, 0); }},
        {"read length -1", [&] { return Tavrix_Read(s, 1, 0, -1, buffer, 0); }},
        {"read length 7993", [&] { return Tavrix_Read(s, 1, 0, 7993, buffer, 0); }},
        {"read no destination", [&] { return Tavrix_Read(s, 1, 0, 1, nullptr, 0); }},
        {"read limit -1", [&] { return Tavrix_Read(s, 1, 0, 1, buffer, -1); }},
        {"write area 256", [&] { return Tavrix_Write(s, 256, 0, 1, buffer, 0); }},
        {"write length 7993", [&] { return Tavrix_Write(s, 1, 0, 7993, buffer, 0); }},
        {"write no source", [&] { return Tavrix_Write(s, 1, 0, 1, nullptr, 0); }},
        {"write limit -5", [&] { return Tavrix_Write(s, 1, 0, 1, buffer, -5); }},
        {"send length -1", [&] { return Tavrix_Send(s, buffer, -1); }},
        {"send length 7998", [&] { return Tavrix_Send(s, buffer, 7998); }},
        {"send no data", [&] { return Tavrix_Send(s, nullptr, 1); }},
        {"receive no record", [&] { return Tavrix_Receive(s, nullptr, buffer, 10, 0); }},
        {"receive record too small",
         [&] { return Tavrix_Receive(s, &smallMessage, buffer, 10, 0); }},
        {"receive no buffer", [&] { return Tavrix_Receive(s, &message, nullptr, 10, 0); }},
        {"receive capacity -1", [&] { return Tavrix_Receive(s, &message, buffer, -1, 0); }},
        {"receive wait -1", [&] { return Tavrix_Receive(s, &message, buffer, 10, -1); }},
        {"wait handle null", [&] { return Tavrix_WaitHandle(s, nullptr); }},
        {"link null", [&] { return Tavrix_Link(s, nullptr); }},
        {"link record too small", [&] { return Tavrix_Link(s, &smallLink); }},
        {"start registration 256", [&] { return Tavrix_StartRegister(s, 256, 0); }},
        {"start registration limit -1", [&] { return Tavrix_StartRegister(s, 1, -1); }},
        {"start read area 256", [&] { return Tavrix_StartRead(s, 256, 0, 1, buffer, 0); }},
        {"start read length 7993", [&] { return Tavrix_StartRead(s, 1, 0, 7993, buffer, 0); }},
        {"start read no destination", [&] { return Tavrix_StartRead(s, 1, 0, 1, nullptr, 0); }},
        {"start write length -1", [&] { return Tavrix_StartWrite(s, 1, 0, -1, buffer, 0); }},
        {"start write no source", [&] { return Tavrix_StartWrite(s, 1, 0, 1, nullptr, 0); }},
        {"start write limit -1", [&] { return Tavrix_StartWrite(s, 1, 0, 1, buffer, -1); }},
        {"take no numbers", [&] { return Tavrix_TakeCompleted(s, nullptr, results, 4, 0); }},
        {"take no results", [&] { return Tavrix_TakeCompleted(s, numbers, nullptr, 4, 0); }},
        {"take capacity 0", [&] { return Tavrix_TakeCompleted(s, numbers, results, 0, 0); }},
        {"take wait -1", [&] { return Tavrix_TakeCompleted(s, numbers, results, 4, -1); }},
        {"batch count 0",
         [&] { return Tavrix_ReadBatch(s, 0, areas, addresses, lengths, buffer, 8, results, 0); }},
        {"batch count over the most",
         [&] {
             // The arrays hold just two entries, so the count has to be refused before any entry
             // is looked at; otherwise the call would read past their ends.
             return Tavrix_ReadBatch(s, TAVRIX_MAX_BATCH + 1, areas, addresses, lengths, buffer, 8,
                                     results, 0);
         }},
        {"batch no areas",
         [&] {
             return Tavrix_ReadBatch(s, 2, nullptr, addresses, lengths, buffer, 8, results, 0);
         }},
        {"batch no results",
         [&] { return Tavrix_ReadBatch(s, 2, areas, addresses, lengths, buffer, 8, nullptr, 0); }},
        {"batch buffer too small",
         [&] { return Tavrix_ReadBatch(s, 2, areas, addresses, lengths, buffer, 7, results, 0); }},
        {"batch no buffer",
         [&] {
             return Tavrix_WriteBatch(s, 2, areas, addresses, lengths, nullptr, 8, results, 0);
         }},
        {"batch area 256",
         [&] {
             return Tavrix_WriteBatch(s, 2, badAreas, addresses, lengths, buffer, 8, results, 0);
         }},
        {"batch length 7993",
         [&] {
             // The whole buffer is offered here because the two lengths add up to 7997: with the 8
             // bytes of the other cases, the lack of room alone would explain the refusal.
             return Tavrix_ReadBatch(s, 2, areas, addresses, badLengths, buffer, sizeof buffer,
                                     results, 0);
         }},
        {"batch limit -1",
         [&] { return Tavrix_ReadBatch(s, 2, areas, addresses, lengths, buffer, 8, results, -1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), TAVRIX_BAD_ARGUMENT);
    }
    // A length of 0 needs no buffer.
    EXPECT_EQ(Tavrix_Send(s, nullptr, 0), TAVRIX_OK);
    // The result of a read is its number of bytes, so 0 is a success here. The request still goes
    // to the server and is counted below.
    EXPECT_EQ(Tavrix_Read(s, 1, 0, 0, nullptr, 0), 0);
    // Datagrams arrive on their own time, so the test waits for the empty send and the empty read
    // before it counts. Anything sent by a refused call would push the count above these two.
    ASSERT_TRUE(server.Peer().WaitForCount(2, 2s));
    EXPECT_EQ(server.Peer().Count(), 2u) << "nothing sent by a refused call";
}

TEST_F(SessionArguments, StaleAndUnknownHandlesGiveClosed) {
    ReferencePeer server(1);
    OpenSession first(server.Port());
    // The number is kept before the close, to be used afterwards as a handle that was once good.
    std::int32_t stale = first.Handle();
    ASSERT_EQ(first.Close(), TAVRIX_OK);
    // Handles are never given again, even where the table's place is free.
    std::set<std::int32_t> seen;
    // Each session is closed before the next one opens, so its place in the table is free for
    // reuse while its number must not come back.
    for (int i = 0; i < 20; ++i) {
        std::int32_t handle = Tavrix_Open("127.0.0.1", server.Port(), 0, nullptr);
        // Since the stale handle is positive, this also catches an open that failed with a
        // negative result.
        ASSERT_GT(handle, stale);
        EXPECT_TRUE(seen.insert(handle).second);
        Tavrix_Close(handle);
    }
    // The arguments below are well formed, with both records stating their full size, so that the
    // handle is the only thing wrong.
    std::uint8_t buffer[8];
    TavrixPushed message{};
    message.size = sizeof message;
    TavrixLink link{};
    link.size = sizeof link;
    intptr_t waitHandle = 0;
    // Covers a handle that was closed, zero, negative numbers down to the lowest, and one not yet
    // given: the set is sorted, so its last element is the highest handle seen, and 1000 more lies
    // beyond it.
    for (std::int32_t handle : {stale, 0, -1, INT32_MIN, *seen.rbegin() + 1000}) {
        SCOPED_TRACE(handle);
        // For the stale handle this is a second close, which reports closed like the other calls.
        EXPECT_EQ(Tavrix_Close(handle), TAVRIX_CLOSED);
        EXPECT_EQ(Tavrix_LocalPort(handle), TAVRIX_CLOSED);
        EXPECT_EQ(Tavrix_Register(handle, 1, 0), TAVRIX_CLOSED);
        EXPECT_EQ(Tavrix_Read(handle, 1, 0, 1, buffer, 0), TAVRIX_CLOSED);
        EXPECT_EQ(Tavrix_Write(handle, 1, 0, 1, buffer, 0), TAVRIX_CLOSED);
        EXPECT_EQ(Tavrix_Send(handle, buffer, 1), TAVRIX_CLOSED);
        EXPECT_EQ(Tavrix_Receive(handle, &message, buffer, 8, 0), TAVRIX_CLOSED);
        EXPECT_EQ(Tavrix_WaitHandle(handle, &waitHandle), TAVRIX_CLOSED);
        EXPECT_EQ(Tavrix_SetCallback(handle, nullptr, nullptr), TAVRIX_CLOSED);
        EXPECT_EQ(Tavrix_Link(handle, &link), TAVRIX_CLOSED);
    }
    EXPECT_EQ(server.Peer().Count(), 0u);
}

// The first session holds its local port until the end of the test. The number itself is valid, so
// the second open must report a socket failure and not a bad argument.
TEST_F(SessionArguments, OpenFailsOnALocalPortInUse) {
    ReferencePeer server(1);
    OpenSession first(server.Port());
    EXPECT_EQ(Tavrix_Open("127.0.0.1", server.Port(), first.LocalPort(), nullptr),
              TAVRIX_SOCKET_FAILED);
}

TEST_F(SessionArguments, EveryResultHasItsOwnText) {
    std::set<std::string> texts;
    // The loop relies on the codes running without a gap from TAVRIX_CANCELLED, the lowest, up to
    // TAVRIX_TIMEOUT. An insert into the set fails when two codes share a text.
    for (std::int32_t result = TAVRIX_CANCELLED; result <= TAVRIX_TIMEOUT; ++result)
        EXPECT_TRUE(texts.insert(Tavrix_ResultText(result)).second) << result;
    EXPECT_STREQ(Tavrix_ResultText(0), "ok");
    // Results from 0 up are statuses or byte counts, not failures, so they share one text.
    EXPECT_STREQ(Tavrix_ResultText(255), "ok");
    // The first number below the known codes. A new code added there makes this check fail, a sign
    // that the loop above must start lower.
    EXPECT_STREQ(Tavrix_ResultText(TAVRIX_CANCELLED - 1), "unknown result");
    EXPECT_STREQ(Tavrix_ResultText(INT32_MIN), "unknown result");
}

} // namespace
} // namespace tavrix::test

// The dispatch rules of the receiver thread, applied to one datagram in
// receiveBuffer with a chosen kind awaiting its answer. No endpoint and no
// thread: DispatchDatagram is called directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "client_fixture.h"

using namespace tavrix;
using namespace tavrix::test;

namespace {

// The requests the awaiting kinds hold.
const Bytes REGISTER_REQUEST = B({MSG_REGISTER, 1});
// Area 3, address 0x01020304 with its low byte first, then length 16. The address bytes all
// differ, so a comparison that skips or swaps one is noticed.
const Bytes READ_REQUEST = B({MSG_READ, 3, 0x04, 0x03, 0x02, 0x01, 16, 0});
// Area 9, address 258 and length 2, followed by the two data bytes, which a write reply doesn't
// echo.
const Bytes WRITE_REQUEST = B({MSG_WRITE, 9, 2, 1, 0, 0, 2, 0, 0x55, 0x66});

// ReadAnswered is a read whose reply has been stored but not yet collected by its caller; another
// reply must not overwrite it.
enum class Awaiting { Nothing, Register, Read, Write, ReadAnswered };
// Answered and Pushed both count as taken, so the dispatch must return true for them and false for
// Dropped.
enum class Outcome { Dropped, Answered, Pushed };

// Fields that an outcome doesn't use stay 0 or empty. A new row needs a unique name of letters and
// digits, because it becomes part of the test's name.
struct DispatchCase {
    const char* name;
    Awaiting awaiting;
    Bytes stale;    // what receiveBuffer held before, from an earlier datagram
    Bytes datagram; // copied over its start; the dispatch sees its length
    Outcome outcome;
    std::int32_t value; // Answered: result, read length or status
    Bytes bytes;        // Answered read: the data; Pushed: the ring payload
};
void PrintTo(const DispatchCase& c, std::ostream* os) {
    *os << c.name;
}

// Works on its own copy, so the shared good replies stay intact. The index must lie inside the
// datagram, as nothing checks it.
Bytes With(Bytes bytes, std::size_t at, int value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    return bytes;
}
// The size must not exceed the datagram's. Cutting the good read reply to 23 keeps its 8 header
// bytes and 15 of the 16 data bytes.
Bytes Cut(const Bytes& bytes, std::size_t size) {
    return Bytes(bytes.begin(), bytes.begin() + size);
}

// The constants from here to the table build on one another and are initialised in the order they
// stand, so each must stay below those it uses.
const Bytes DATA16 = Pattern(16, 0x40);
const Bytes GOOD_READ_REPLY = ReadReply(READ_REQUEST, DATA16);
// Nine bytes: the echoed header of eight and the status. A status of 200 also shows that the byte
// is read as unsigned, since a signed reading would give -56.
const Bytes GOOD_WRITE_REPLY = WriteReply(WRITE_REQUEST, 200);
// An earlier pushed write whose bytes after the type are those of a full
// answer: what a rule reading past a short datagram would find.
const Bytes STALE_READ = With(GOOD_READ_REPLY, 0, MSG_WRITE);
// Its status of 77 differs from the good reply's 200, so a value taken from leftover bytes can be
// recognised.
const Bytes STALE_WRITE = With(WriteReply(WRITE_REQUEST, 77), 0, MSG_WRITE);
// Byte 1 holds a valid result, so a rule that reads past a one-byte reply would accept a
// registration here.
const Bytes STALE_REGISTER = B({MSG_DATA, 1, 0, 0});

// A refused row should break one rule and satisfy the others, so that no other check hides a
// missing one. ReadReplyLengthDiffers, for instance, announces 15 bytes and is cut to 8 + 15 = 23,
// so it is consistent in itself and fails only against the 16 requested.
// ReadReplyAddressDiffersInOneByte changes just the highest address byte, from 0x01 to 0x81.
const DispatchCase DISPATCH_CASES[] = {
    // Rule 1: registration answers.
    {"RegisterResult1", Awaiting::Register, {}, RegisterReply(1), Outcome::Answered, 1, {}},
    {"RegisterResult2", Awaiting::Register, {}, RegisterReply(2), Outcome::Answered, 2, {}},
    {"RegisterResult0Ignored", Awaiting::Register, {}, RegisterReply(0), Outcome::Dropped, 0, {}},
    {"RegisterResult3Ignored", Awaiting::Register, {}, RegisterReply(3), Outcome::Dropped, 0, {}},
    {"RegisterResult255Ignored",
     Awaiting::Register,
     {},
     RegisterReply(255),
     Outcome::Dropped,
     0,
     {}},
    {"RegisterReplyLongerTakesByte1",
     Awaiting::Register,
     {},
     B({7, 2, 1, 1}),
     Outcome::Answered,
     2,
     {}},
    {"RegisterReplyOfOneByteDropped",
     Awaiting::Register,
     STALE_REGISTER,
     B({7}),
     Outcome::Dropped,
     0,
     {}},
    {"RegisterReplyWhileNothingAwaits",
     Awaiting::Nothing,
     {},
     RegisterReply(1),
     Outcome::Dropped,
     0,
     {}},
    {"RegisterReplyWhileOnlyReadAwaits",
     Awaiting::Read,
     {},
     RegisterReply(1),
     Outcome::Dropped,
     0,
     {}},
    // Rule 2: read answers.
    {"ReadReplyEchoing", Awaiting::Read, {}, GOOD_READ_REPLY, Outcome::Answered, 16, DATA16},
    {"ReadReplyBytesBeyondLengthIgnored",
     Awaiting::Read,
     {},
     GOOD_READ_REPLY + B({1, 2, 3}),
     Outcome::Answered,
     16,
     DATA16},
    {"ReadReplyAreaDiffers",
     Awaiting::Read,
     {},
     With(GOOD_READ_REPLY, 1, 4),
     Outcome::Dropped,
     0,
     {}},
    {"ReadReplyAddressDiffersInOneByte",
     Awaiting::Read,
     {},
     With(GOOD_READ_REPLY, 5, 0x81),
     Outcome::Dropped,
     0,
     {}},
    {"ReadReplyLengthDiffers",
     Awaiting::Read,
     {},
     Cut(With(GOOD_READ_REPLY, 6, 15), 23),
     Outcome::Dropped,
     0,
     {}},
    {"ReadReplyOfSevenBytesDropped",
     Awaiting::Read,
     STALE_READ,
     Cut(GOOD_READ_REPLY, 7),
     Outcome::Dropped,
     0,
     {}},
    {"ReadReplyOfHeaderOnlyDropped",
     Awaiting::Read,
     STALE_READ,
     Cut(GOOD_READ_REPLY, 8),
     Outcome::Dropped,
     0,
     {}},
    {"ReadReplyShortOfDataDropped",
     Awaiting::Read,
     STALE_READ,
     Cut(GOOD_READ_REPLY, 8 + 15),
     Outcome::Dropped,
     0,
     {}},
    {"ReadReplyWhileNothingAwaits",
     Awaiting::Nothing,
     {},
     GOOD_READ_REPLY,
     Outcome::Dropped,
     0,
     {}},
    {"SecondReadReplyWhileAnswerUntaken",
     Awaiting::ReadAnswered,
     {},
     ReadReply(READ_REQUEST, Pattern(16, 0x90)),
     Outcome::Dropped,
     0,
     {}},
    {"WriteReplyToAWaitingRead",
     Awaiting::Read,
     {},
     WriteReply(READ_REQUEST, 5),
     Outcome::Dropped,
     0,
     {}},
    // Rule 3: write answers.
    {"WriteReplyEchoing", Awaiting::Write, {}, GOOD_WRITE_REPLY, Outcome::Answered, 200, {}},
    {"WriteReplyStatus0",
     Awaiting::Write,
     {},
     WriteReply(WRITE_REQUEST, 0),
     Outcome::Answered,
     0,
     {}},
    {"WriteReplyStatus255",
     Awaiting::Write,
     {},
     WriteReply(WRITE_REQUEST, 255),
     Outcome::Answered,
     255,
     {}},
    {"WriteReplyBytesBeyondStatusIgnored",
     Awaiting::Write,
     {},
     GOOD_WRITE_REPLY + B({9, 9}),
     Outcome::Answered,
     200,
     {}},
    {"WriteReplyOfEightBytesDropped",
     Awaiting::Write,
     STALE_WRITE,
     Cut(GOOD_WRITE_REPLY, 8),
     Outcome::Dropped,
     0,
     {}},
    {"WriteReplyOfFiveBytesDropped",
     Awaiting::Write,
     STALE_WRITE,
     Cut(GOOD_WRITE_REPLY, 5),
     Outcome::Dropped,
     0,
     {}},
    {"WriteReplyLengthDiffers",
     Awaiting::Write,
     {},
     With(GOOD_WRITE_REPLY, 6, 3),
     Outcome::Dropped,
     0,
     {}},
    {"WriteReplyWhileNothingAwaits",
     Awaiting::Nothing,
     {},
     GOOD_WRITE_REPLY,
     Outcome::Dropped,
     0,
     {}},
    // Rule 4: pushed messages, whatever awaits.
    {"PushedDataOfTenBytes",
     Awaiting::Nothing,
     {},
     B({5, 10, 0}) + Pattern(10),
     Outcome::Pushed,
     0,
     B({10, 0}) + Pattern(10)},
    {"PushedWriteOfFiveBytes",
     Awaiting::Write,
     {},
     B({3, 1, 2, 0, 0, 0, 5, 0}) + Pattern(5),
     Outcome::Pushed,
     0,
     B({1, 2, 0, 0, 0, 5, 0}) + Pattern(5)},
    {"PushedWriteEchoingTheReadHeader",
     Awaiting::Read,
     {},
     STALE_READ,
     Outcome::Pushed,
     0,
     Bytes(STALE_READ.begin() + 1, STALE_READ.end())},
    {"PushedMaxDatagram",
     Awaiting::Nothing,
     {},
     B({5}) + Pattern(MAX_DATAGRAM - 1),
     Outcome::Pushed,
     0,
     Pattern(MAX_DATAGRAM - 1)},
    {"PushedTypeByteAloneDropped",
     Awaiting::Nothing,
     B({5, 1, 0, 7}),
     B({5}),
     Outcome::Dropped,
     0,
     {}},
    {"PushedWriteTypeByteAloneDropped",
     Awaiting::Nothing,
     B({3, 1, 2}),
     B({3}),
     Outcome::Dropped,
     0,
     {}},
    // Rule 5: everything else.
    {"ReadRequestDropped", Awaiting::Read, {}, READ_REQUEST, Outcome::Dropped, 0, {}},
    {"RegisterRequestDropped", Awaiting::Register, {}, REGISTER_REQUEST, Outcome::Dropped, 0, {}},
    {"TypeZeroDropped", Awaiting::Nothing, {}, B({0, 1, 2, 3}), Outcome::Dropped, 0, {}},
    {"TypeEightDropped", Awaiting::Nothing, {}, B({8, 1, 2, 3}), Outcome::Dropped, 0, {}},
    {"Type255Dropped", Awaiting::Nothing, {}, B({255}), Outcome::Dropped, 0, {}},
};

// The client is never connected here, so no receiver thread runs and the tests may set and read
// its fields without synchronisation.
class Dispatch : public FreshClient, public ::testing::WithParamInterface<DispatchCase> {
  protected:
    // Puts the case's kind into the awaiting state with its request, and
    // marks every answer store so a stray write shows.
    void SetUp() override {
        // The base set-up goes first so that it can't undo the state placed below.
        FreshClient::SetUp();
        // No answer yields -7, whereas 0 would not do as a mark because it is a valid write
        // status.
        Client.registerResult = -7;
        Client.readReplyLength = -7;
        Client.writeStatus = -7;
        std::memset(Client.readReplyData, 0xEE, sizeof Client.readReplyData);
        // All three requests are in place whichever kind awaits, so a rule that compares only the
        // bytes and forgets the pending state would accept a reply it must drop.
        std::memcpy(Client.registerRequest, REGISTER_REQUEST.data(), REGISTER_REQUEST.size());
        std::memcpy(Client.readRequest, READ_REQUEST.data(), READ_REQUEST.size());
        std::memcpy(Client.writeRequest, WRITE_REQUEST.data(), WRITE_REQUEST.size());
        switch (GetParam().awaiting) {
        case Awaiting::Nothing:
            break;
        case Awaiting::Register:
            Client.registerPending = PENDING_AWAITING;
            break;
        case Awaiting::Read:
            Client.readPending = PENDING_AWAITING;
            break;
        case Awaiting::Write:
            Client.writePending = PENDING_AWAITING;
            break;
        case Awaiting::ReadAnswered:
            Client.readPending = PENDING_ANSWERED;
            break;
        }
        // Recorded after the switch, so the test can demand that each kind not answered keeps
        // exactly this state.
        expectedPending[0] = Client.registerPending;
        expectedPending[1] = Client.readPending;
        expectedPending[2] = Client.writePending;
    }

    std::uint8_t expectedPending[3] = {};
};

TEST_P(Dispatch, AppliesItsRule) {
    const DispatchCase& c = GetParam();
    // The order matters: zeroes, then the stale bytes, then the datagram on top. For
    // WriteReplyOfEightBytesDropped this leaves the old 77 at index 8, just past the eight bytes
    // the dispatch is told about.
    std::memset(Client.receiveBuffer, 0, sizeof Client.receiveBuffer);
    std::copy(c.stale.begin(), c.stale.end(), Client.receiveBuffer);
    std::copy(c.datagram.begin(), c.datagram.end(), Client.receiveBuffer);

    // Only the new datagram's length is passed, so that number alone separates its bytes from the
    // stale ones behind them.
    bool taken = DispatchDatagram(static_cast<std::int32_t>(c.datagram.size()));
    // A datagram taken ends the receiver's pass; one dropped does not.
    EXPECT_EQ(taken, c.outcome != Outcome::Dropped);

    // Both arrays use the order register, read, write, the same as expectedPending, so one index
    // addresses a kind in all three.
    std::int32_t stores[3] = {Client.registerResult, Client.readReplyLength, Client.writeStatus};
    std::uint8_t pending[3] = {Client.registerPending, Client.readPending, Client.writePending};
    // Stays -1 for dropped and pushed datagrams, which makes the loop below check all three kinds
    // as untouched.
    int answeredKind = -1;
    if (c.outcome == Outcome::Answered) {
        // The answered kind follows from the awaiting one, as a case has at most one kind
        // awaiting.
        answeredKind = c.awaiting == Awaiting::Register ? 0 : c.awaiting == Awaiting::Read ? 1 : 2;
        EXPECT_EQ(pending[answeredKind], PENDING_ANSWERED);
        EXPECT_EQ(stores[answeredKind], c.value);
        if (answeredKind == 1) {
            EXPECT_EQ(Bytes(Client.readReplyData, Client.readReplyData + c.bytes.size()), c.bytes);
            // For ReadReplyBytesBeyondLengthIgnored the three extra bytes must not reach index 16,
            // which still holds the fill.
            EXPECT_EQ(Client.readReplyData[c.bytes.size()], 0xEE)
                << "only the answer's length is copied";
        }
    }
    for (int kind = 0; kind < 3; ++kind) {
        if (kind == answeredKind) continue;
        EXPECT_EQ(pending[kind], expectedPending[kind]) << "kind " << kind;
        EXPECT_EQ(stores[kind], -7) << "kind " << kind;
    }
    // A refused read reply must not leave data behind either, even when its length and pending
    // state were kept.
    if (answeredKind != 1) {
        EXPECT_EQ(Client.readReplyData[0], 0xEE);
    }

    if (c.outcome == Outcome::Pushed) {
        // One step of the cursor means exactly one slot was used; this relies on each test
        // starting with the cursor at 0.
        EXPECT_EQ(Client.ring.writeCursor, 1);
        // The payload is the datagram without its type byte: the 13 bytes of PushedDataOfTenBytes
        // come out as 12.
        EXPECT_EQ(Take(), c.bytes);
    } else {
        EXPECT_EQ(Client.ring.writeCursor, 0) << "nothing enters the ring";
        // Catches a slot that was filled although the cursor never moved.
        EXPECT_EQ(Client.ring.slots[0].payloadLength, 0);
    }
    // The ring must now be empty in every case, so a pushed message can't be delivered twice.
    EXPECT_EQ(Take(), Bytes{});
}

// The name replaces the row's index in the test name, so a failure points to its case and rows can
// be added or moved without renaming others.
INSTANTIATE_TEST_SUITE_P(Rules, Dispatch, ::testing::ValuesIn(DISPATCH_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

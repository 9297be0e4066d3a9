// Mem_Receive: one look at the endpoint, a pushed message split into area,
// address and data, and never a byte from outside the datagram.
#include "direct_fixture.h"

using namespace tavrix;
using namespace tavrix::test;

namespace {

// Markers that no case expects as an area or address, so an argument left alone can be told from
// one set to 0.
constexpr std::uint8_t AREA_UNTOUCHED = 0xAA;
constexpr std::uint32_t ADDRESS_UNTOUCHED = 0xDEADBEEF;
constexpr std::uint8_t DATA_UNTOUCHED = 0xEE;

struct OutArguments {
    std::uint8_t area = AREA_UNTOUCHED;
    std::uint32_t address = ADDRESS_UNTOUCHED;
    std::uint8_t data[MAX_DATAGRAM];
    // The whole array is marked, so a write anywhere behind the expected data shows up.
    OutArguments() { std::fill(std::begin(data), std::end(data), DATA_UNTOUCHED); }
    // The fields are not reset between calls: a second Receive on the same object still shows what
    // the first one left there.
    std::int32_t Receive() { return Mem_Receive(&area, &address, data); }
    // True when no data byte from `count` on was written.
    bool UntouchedFrom(std::size_t count) const {
        return std::all_of(data + count, std::end(data),
                           [](std::uint8_t b) { return b == DATA_UNTOUCHED; });
    }
};

// The 8-byte head of a pushed write, with address and length low byte first: Write(1, 16, 100)
// gives MSG_WRITE, 1, 16, 0, 0, 0, 100, 0. The length is only what the head claims; the caller
// appends the data and may append less.
Bytes Write(std::uint8_t area, std::uint32_t address, std::uint16_t length) {
    return B({MSG_WRITE, area, static_cast<int>(address & 0xFF),
              static_cast<int>((address >> 8) & 0xFF), static_cast<int>((address >> 16) & 0xFF),
              static_cast<int>(address >> 24), length & 0xFF, length >> 8});
}

// The 3-byte head of a data message, length low byte first: Data(300) gives MSG_DATA, 44, 1.
Bytes Data(std::uint16_t length) {
    return B({MSG_DATA, length & 0xFF, length >> 8});
}

} // namespace

struct PushedCase {
    const char* name;
    Bytes datagram;
    std::int32_t result;
    // Tells two kinds of result 0 apart: a message without data sets area and address, a dropped
    // datagram leaves both as they were.
    bool setsAreaAndAddress;
    std::uint8_t area;
    std::uint32_t address;
    Bytes data; // what lands in the destination; nothing behind it is written
};
void PrintTo(const PushedCase& c, std::ostream* os) {
    *os << c.name;
}

class Receive : public DirectClientTest, public ::testing::WithParamInterface<PushedCase> {};

TEST_P(Receive, HandsOverOnlyBytesOfTheDatagram) {
    const PushedCase& c = GetParam();
    // Push returns once the datagram is in the endpoint, so the single look that Mem_Receive takes
    // cannot come too early.
    Push(c.datagram);
    OutArguments out;
    EXPECT_EQ(out.Receive(), c.result);
    EXPECT_EQ(out.area, c.setsAreaAndAddress ? c.area : AREA_UNTOUCHED);
    EXPECT_EQ(out.address, c.setsAreaAndAddress ? c.address : ADDRESS_UNTOUCHED);
    EXPECT_EQ(Bytes(out.data, out.data + c.data.size()), c.data);
    EXPECT_TRUE(out.UntouchedFrom(c.data.size()));

    // The datagram is gone, whatever became of it.
    OutArguments again;
    // Holds for dropped datagrams too: one that stayed in the endpoint would block the messages
    // behind it.
    EXPECT_EQ(again.Receive(), 0);
}

// The sizes sit on the limits. A write of 7992 bytes behind its 8-byte head and data of 7997
// behind its 3-byte head both make 8000 bytes, the largest datagram; data of 7998 makes 8001 and
// is dropped whole. Data(0) alone has 3 bytes and is dropped, while one more byte makes it a valid
// message of length 0. Where the length field claims more than arrived, the result is what
// arrived: 100 claimed with 30 present gives 30.
INSTANTIATE_TEST_SUITE_P(
    Direct, Receive,
    ::testing::Values(
        // Every field byte counts as unsigned.
        PushedCase{"WriteSplitIntoFields", B({3, 1, 0xFF, 0, 0, 0, 0x90, 0x01}) + Pattern(400), 400,
                   true, 1, 255, Pattern(400)},
        PushedCase{"WriteAtTheTopAddress", Write(0xFE, 0xFFFFFFFF, 2) + B({7, 8}), 2, true, 0xFE,
                   0xFFFFFFFF, B({7, 8})},
        PushedCase{"WriteOfTheLargestBlock", Write(9, 1, 7992) + Pattern(7992, 3), 7992, true, 9, 1,
                   Pattern(7992, 3)},
        PushedCase{"WriteWithoutData", Write(4, 5, 0), 0, true, 4, 5, {}},
        PushedCase{"DataAsAreaAndAddressZero", Data(20) + Pattern(20, 7), 20, true, 0, 0,
                   Pattern(20, 7)},
        PushedCase{"DataOfLengthZero", Data(0) + B({9}), 0, true, 0, 0, {}},
        PushedCase{"DataFillingTheLargestDatagram", Data(7997) + Pattern(7997, 1), 7997, true, 0, 0,
                   Pattern(7997, 1)},
        PushedCase{"BytesBehindTheCountIgnored", Data(5) + Pattern(10), 5, true, 0, 0, Pattern(5)},
        // A length field never reaches past the end of the datagram.
        PushedCase{"WriteLengthBeyondTheDatagram", Write(1, 16, 100) + Pattern(30), 30, true, 1, 16,
                   Pattern(30)},
        PushedCase{"DataLengthBeyondTheDatagram", Data(0xFFFF) + Pattern(10), 10, true, 0, 0,
                   Pattern(10)},
        PushedCase{"WriteShorterThanItsHead", B({3, 1, 2, 3, 4, 5, 6}), 0, false, 0, 0, {}},
        PushedCase{"OneByte", B({5}), 0, false, 0, 0, {}},
        PushedCase{"TwoBytes", B({3, 1}), 0, false, 0, 0, {}},
        PushedCase{"ThreeByteData", Data(0), 0, false, 0, 0, {}},
        // Answers that come after their call gave up are dropped.
        PushedCase{"LateReadReply", B({2}) + Head(16) + Pattern(16), 0, false, 0, 0, {}},
        PushedCase{"LateWriteReply", B({4}) + Head(4) + B({1}), 0, false, 0, 0, {}},
        PushedCase{"LateRegisterReply", B({7, 1}), 0, false, 0, 0, {}},
        PushedCase{"LongerThanTheLargestDatagram", Data(7998) + Pattern(7998), 0, false, 0, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DirectClientTest, ReceiveWithNothingWaitingWritesNothing) {
    OutArguments out;
    auto start = Clock::now();
    EXPECT_EQ(out.Receive(), 0);
    // An empty endpoint must not make the call wait.
    EXPECT_LT(MillisecondsBetween(start, Clock::now()), 100.0);
    EXPECT_EQ(out.area, AREA_UNTOUCHED);
    EXPECT_EQ(out.address, ADDRESS_UNTOUCHED);
    EXPECT_TRUE(out.UntouchedFrom(0));
}

// Without somewhere to put every part the message stays in the endpoint.
TEST_F(DirectClientTest, ReceiveWithAMissingOutArgumentTakesNothing) {
    Push(Write(1, 2, 3) + B({4, 5, 6}));
    OutArguments out;
    EXPECT_EQ(Mem_Receive(nullptr, &out.address, out.data), 0);
    EXPECT_EQ(Mem_Receive(&out.area, nullptr, out.data), 0);
    EXPECT_EQ(Mem_Receive(&out.area, &out.address, nullptr), 0);
    EXPECT_EQ(out.address, ADDRESS_UNTOUCHED);
    EXPECT_EQ(out.area, AREA_UNTOUCHED);
    EXPECT_TRUE(out.UntouchedFrom(0));
    // The three refused calls left the message in place, so its 3 data bytes still arrive.
    EXPECT_EQ(out.Receive(), 3);
}

// The scripted peer at 127.0.0.1 is not the peer while 127.0.0.2 is.
TEST_F(DirectClientTest, ReceiveDropsADatagramFromAnotherAddress) {
    // SetUp also connected with local port 0, so this call changes the peer and keeps the
    // endpoint.
    ASSERT_EQ(Mem_Connect("127.0.0.2", peer.Port(), 0), 1);
    Push(Data(2) + B({1, 2}));
    OutArguments out;
    EXPECT_EQ(out.Receive(), 0);
    EXPECT_TRUE(out.UntouchedFrom(0));
    // The endpoint is kept again, so the 0 that follows means the datagram was used up by the
    // earlier Receive, not lost with a closed endpoint.
    ASSERT_EQ(Mem_Connect(peer.Address(), peer.Port(), 0), 1);
    EXPECT_EQ(out.Receive(), 0); // taken and gone
    Push(Data(1) + B({9}));
    EXPECT_EQ(out.Receive(), 1);
    EXPECT_EQ(out.data[0], 9);
}

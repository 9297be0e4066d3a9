// Mem_Reg, Mem_Read and Mem_Write: one send, and the first datagram that
// arrives is the answer.
#include "direct_fixture.h"

using namespace tavrix;
using namespace tavrix::test;

namespace {

using Answers = std::vector<Bytes>;

// An answer comes at once, so no call here should come near its 1000 ms wait.
constexpr double PROMPT_MS = 500.0;

// For a peer that stays silent but still records the requests it gets.
Answers Nothing(const Bytes&) {
    return {};
}

} // namespace

struct RegisterCase {
    const char* name;
    std::int32_t registration;
    // Sent in this order for the one request; a second entry shows whether the call looks past the
    // first.
    Answers answers;
    std::int32_t result;
};
void PrintTo(const RegisterCase& c, std::ostream* os) {
    *os << c.name;
}

class Register : public DirectClientTest, public ::testing::WithParamInterface<RegisterCase> {};

// Checks the result, the time taken and the exact request. The time matters for the failing cases
// as well: a wrong first answer must end the call with -1 at once, not leave it waiting for a
// better one.
TEST_P(Register, TakesTheFirstDatagramThatFits) {
    const RegisterCase& c = GetParam();
    AnswerWith([&](const Bytes&) { return c.answers; });
    auto start = Clock::now();
    EXPECT_EQ(Mem_Reg(c.registration), c.result);
    EXPECT_LT(MillisecondsBetween(start, Clock::now()), PROMPT_MS);
    // An assertion that ends the test, because the next line reads element 0.
    ASSERT_EQ(peer.Count(), 1u);
    // Only the low byte travels: 258 is 0x102 and goes out as 2.
    EXPECT_EQ(peer.Received()[0].bytes, B({MSG_REGISTER, c.registration & 0xFF}));
}

// Only results 1 and 2 count as success. Size decides whether a datagram is seen at all: 2 + 18 =
// 20 bytes are taken as the answer, while 2 + 19 = 21 bytes are passed over and the call goes on
// to the next datagram, which gives 2. A datagram that fits but has another type or result ends
// the call, even with a good answer right behind it.
INSTANTIATE_TEST_SUITE_P(
    Direct, Register,
    ::testing::Values(
        RegisterCase{"ResultOne", 1, {B({7, 1})}, 1}, RegisterCase{"ResultTwo", 1, {B({7, 2})}, 2},
        RegisterCase{"OnlyLow8BitsSent", 258, {B({7, 2})}, 2},
        RegisterCase{"ResultThreeFails", 1, {B({7, 3}), B({7, 1})}, -1},
        RegisterCase{"ResultZeroFails", 1, {B({7, 0})}, -1},
        RegisterCase{"OtherTypeFails", 1, {B({2, 1}), B({7, 1})}, -1},
        // Byte 1 of the buffer still holds the request's 1: no result was sent.
        RegisterCase{"SingleByteFails", 1, {B({7})}, -1},
        RegisterCase{"PushedMessageTakenAsTheAnswer", 1, {B({5, 1, 0, 1}), B({7, 1})}, -1},
        RegisterCase{"TwentyBytesFit", 1, {B({7, 2}) + Bytes(18, 9)}, 2},
        RegisterCase{"TwentyOneBytesNeverSeen", 1, {B({7, 1}) + Bytes(19, 9), B({7, 2})}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReadCase {
    const char* name;
    std::int32_t length;
    std::function<Answers(const Bytes& request)> answer;
    // Comes from the answer's length field, so it can differ from the number of bytes written to
    // the destination.
    std::int32_t result;
    Bytes written; // what lands in the destination; nothing behind it is written
};
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class Read : public DirectClientTest, public ::testing::WithParamInterface<ReadCase> {};

// The destination is larger than any request and filled with 0xEE, so the test sees both the bytes
// that should be written and any written behind them. The request must be the type byte followed
// by area 3, address 258 as 2, 1, 0, 0 and the length, low byte first.
TEST_P(Read, ReportsTheAnswersLengthAndCopiesTheRequestedBytes) {
    const ReadCase& c = GetParam();
    AnswerWith(c.answer);
    Bytes destination(MAX_DATAGRAM, 0xEE);
    auto start = Clock::now();
    EXPECT_EQ(Mem_Read(3, 258, c.length, destination.data()), c.result);
    EXPECT_LT(MillisecondsBetween(start, Clock::now()), PROMPT_MS);
    EXPECT_EQ(Bytes(destination.begin(), destination.begin() + c.written.size()), c.written);
    EXPECT_TRUE(std::all_of(destination.begin() + c.written.size(), destination.end(),
                            [](std::uint8_t b) { return b == 0xEE; }));
    ASSERT_EQ(peer.Count(), 1u);
    EXPECT_EQ(peer.Received()[0].bytes, B({MSG_READ}) + Head(static_cast<std::uint16_t>(c.length)));
}

// Result and copy follow different lengths. With 100 requested and 50 answered, the result is 50,
// yet 100 bytes are written, the last 50 of them zero. With 10 requested and 40 answered, the
// result is 40 and 10 bytes are written. A length field of 0 gives 0 and writes nothing, even with
// 100 data bytes behind it.
INSTANTIATE_TEST_SUITE_P(
    Direct, Read,
    ::testing::Values(
        ReadCase{"FullAnswer", 100,
                 [](const Bytes& r) { return Answers{Echo(MSG_READ_REPLY, r) + Pattern(100, 1)}; },
                 100, Pattern(100, 1)},
        // The requested length is copied; what the answer lacks reads as zero.
        ReadCase{"ShorterAnswer", 100,
                 [](const Bytes&) { return Answers{B({2}) + Head(50) + Pattern(50, 1)}; }, 50,
                 Pattern(50, 1) + Bytes(50, 0)},
        ReadCase{"LongerAnswerCutToTheRequest", 10,
                 [](const Bytes&) { return Answers{B({2}) + Head(40) + Pattern(40, 1)}; }, 40,
                 Pattern(10, 1)},
        ReadCase{"ZeroRequestedAnsweredWithTwenty",
                 0,
                 [](const Bytes&) { return Answers{B({2}) + Head(20) + Pattern(20, 1)}; },
                 20,
                 {}},
        ReadCase{"LengthFieldZero",
                 100,
                 [](const Bytes&) { return Answers{B({2}) + Head(0) + Pattern(100, 1)}; },
                 0,
                 {}},
        ReadCase{"SixBytes",
                 100,
                 [](const Bytes&) {
                     // Ends before the length field in bytes 6 and 7, so it counts as length 0.
                     return Answers{B({2, 3, 2, 1, 0, 0})};
                 },
                 0,
                 {}},
        ReadCase{"OtherHeaderAccepted", 16,
                 [](const Bytes&) {
                     // Area and address differ from those requested, and the answer is accepted
                     // all the same; the length 16 comes from bytes 6 and 7.
                     return Answers{B({MSG_READ_REPLY, 9, 9, 9, 9, 9, 16, 0}) + Pattern(16, 1)};
                 },
                 16, Pattern(16, 1)},
        // Bytes 6-7 of a pushed data message are taken as the length.
        ReadCase{"PushedDataTakenAsTheAnswer", 16,
                 [](const Bytes&) {
                     // Behind the 3-byte head the pattern 0, 1, 2 and so on begins at byte 3, so
                     // bytes 6 and 7 hold 3 and 4, read as 0x0403. The copy starts at byte 8 with
                     // the value 5; 15 bytes are left of the 16 requested, and the last one
                     // becomes zero.
                     return Answers{B({MSG_DATA, 20, 0}) + Pattern(20)};
                 },
                 0x0403, Pattern(15, 5) + Bytes(1, 0)},
        ReadCase{"LargestBlock", MAX_BLOCK,
                 [](const Bytes& r) { return Answers{Echo(MSG_READ_REPLY, r) + Pattern(7992, 2)}; },
                 MAX_BLOCK, Pattern(7992, 2)}),
    [](const auto& info) { return std::string(info.param.name); });

// Nothing of an earlier answer shows through a shorter later one.
TEST_F(DirectClientTest, ReadStoreIsClearedForEveryAnswer) {
    int call = 0;
    AnswerWith([&](const Bytes& r) {
        // The first request gets 100 data bytes, later ones 50, so the second answer is shorter
        // than the first.
        return Answers{++call == 1 ? Echo(MSG_READ_REPLY, r) + Pattern(100, 1)
                                   : B({2}) + Head(50) + Pattern(50, 200)};
    });
    Bytes destination(100);
    ASSERT_EQ(Mem_Read(3, 258, 100, destination.data()), 100);
    ASSERT_EQ(Mem_Read(3, 258, 100, destination.data()), 50);
    // The destination still held the first answer when the second read began, so its last 50 bytes
    // are zero only if the second read wrote zeros there.
    EXPECT_EQ(destination, Pattern(50, 200) + Bytes(50, 0));
}

// A null destination is refused only when there is something to copy; a read of length 0 still
// sends its request and takes the answer.
TEST_F(DirectClientTest, ReadOfZeroNeedsNoDestination) {
    AnswerWith([](const Bytes& r) { return Answers{Echo(MSG_READ_REPLY, r)}; });
    EXPECT_EQ(Mem_Read(3, 258, 0, nullptr), 0);
    EXPECT_EQ(peer.Count(), 1u);
}

struct WriteCase {
    const char* name;
    std::int32_t length;
    std::function<Answers(const Bytes& request)> answer;
    std::int32_t result;
};
void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class Write : public DirectClientTest, public ::testing::WithParamInterface<WriteCase> {};

// Byte 8 is the one behind the echoed 8-byte head. It is returned unsigned, so 255 stays 255 and
// cannot be mistaken for -1.
TEST_P(Write, ReportsByte8OfTheAnswer) {
    const WriteCase& c = GetParam();
    AnswerWith(c.answer);
    Bytes source = Pattern(static_cast<std::size_t>(c.length), 11);
    auto start = Clock::now();
    EXPECT_EQ(Mem_Write(3, source.data(), 258, c.length), c.result);
    EXPECT_LT(MillisecondsBetween(start, Clock::now()), PROMPT_MS);
    ASSERT_EQ(peer.Count(), 1u);
    EXPECT_EQ(peer.Received()[0].bytes,
              B({MSG_WRITE}) + Head(static_cast<std::uint16_t>(c.length)) + source);
    // The answer never reaches Mem_Receive.
    ASSERT_TRUE(AnswersSentFor(1));
    std::uint8_t area = 0;
    std::uint32_t address = 0;
    Bytes data(MAX_DATAGRAM);
    EXPECT_EQ(Mem_Receive(&area, &address, data.data()), 0);
}

// An answer without a byte 8 gives 0. The request itself carries 11 there, the first source byte,
// so these cases also show that nothing of the request is read as the status. The largest block
// makes a request of 8 + 7992 = 8000 bytes.
INSTANTIATE_TEST_SUITE_P(
    Direct, Write,
    ::testing::Values(
        WriteCase{"StatusOne", 4, [](const Bytes& r) { return Answers{Echo(4, r) + B({1})}; }, 1},
        WriteCase{"StatusZero", 4, [](const Bytes& r) { return Answers{Echo(4, r) + B({0})}; }, 0},
        WriteCase{"StatusIsUnsigned", 4,
                  [](const Bytes& r) { return Answers{Echo(4, r) + B({255})}; }, 255},
        WriteCase{"EightByteAnswerIsStatusZero", 4,
                  [](const Bytes& r) { return Answers{Echo(4, r)}; }, 0},
        WriteCase{"ThreeByteAnswerIsStatusZero", 4,
                  [](const Bytes&) {
                      return Answers{B({4, 3, 2})};
                  },
                  0},
        WriteCase{"WithoutData", 0, [](const Bytes& r) { return Answers{Echo(4, r) + B({1})}; }, 1},
        WriteCase{"LargestBlockFillsTheDatagram", MAX_BLOCK,
                  [](const Bytes& r) { return Answers{Echo(4, r) + B({7})}; }, 7},
        // A pushed data message of 20 bytes is the answer: its byte 8 counts.
        WriteCase{"PushedDataTakenAsTheAnswer", 4,
                  [](const Bytes&) {
                      // The pattern begins at byte 3 with 30, so byte 8 holds 35.
                      return Answers{B({MSG_DATA, 20, 0}) + Pattern(20, 30)};
                  },
                  35}),
    [](const auto& info) { return std::string(info.param.name); });

// The first datagram from the peer is the answer even when it waited in the
// endpoint before the request went out; the peer here never answers.
struct WaitingCase {
    const char* name;
    Bytes waiting;
    // Wraps the request so that one test body can run a register, a read or a write.
    std::function<std::int32_t()> call;
    std::int32_t result;
};
void PrintTo(const WaitingCase& c, std::ostream* os) {
    *os << c.name;
}

class WaitingBeforeTheRequest : public DirectClientTest,
                                public ::testing::WithParamInterface<WaitingCase> {};

// With a silent peer, the waiting datagram is the only possible answer. The quick return shows
// that it was used, and the wait at the end shows that the request was sent nevertheless.
TEST_P(WaitingBeforeTheRequest, IsTakenAsTheAnswer) {
    const WaitingCase& c = GetParam();
    AnswerWith(Nothing);
    Push(c.waiting);
    auto start = Clock::now();
    EXPECT_EQ(c.call(), c.result);
    EXPECT_LT(MillisecondsBetween(start, Clock::now()), PROMPT_MS);
    EXPECT_TRUE(peer.WaitForCount(1, std::chrono::seconds(1)));
}

INSTANTIATE_TEST_SUITE_P(
    Direct, WaitingBeforeTheRequest,
    ::testing::Values(WaitingCase{"RegisterReply", B({7, 2}), [] { return Mem_Reg(1); }, 2},
                      WaitingCase{
                          "PushedWriteForARead", B({3, 1, 0, 0, 0, 0, 4, 0}) + Pattern(4, 50),
                          [] {
                              std::uint8_t data[4] = {};
                              std::int32_t r = Mem_Read(3, 258, 4, data);
                              // Folds the check of the copied bytes into the result: -2 stands for
                              // wrong data and differs from the -1 of a failed call. Bytes 6 and 7
                              // of the pushed write hold 4 and 0, hence the expected 4.
                              return r == 4 && Bytes(data, data + 4) == Pattern(4, 50) ? r : -2;
                          },
                          4},
                      WaitingCase{"StaleWriteReply", B({4}) + Head(1) + B({9}),
                                  [] {
                                      std::uint8_t byte = 0;
                                      return Mem_Write(1, &byte, 2, 1);
                                  },
                                  9}),
    [](const auto& info) { return std::string(info.param.name); });

// An answer that comes after its call gave up is the next request's answer.
TEST_F(DirectClientTest, LateAnswerIsTakenByTheNextRequest) {
    // The read gives up after its 1000 ms, and its reply leaves the peer at about 1200 ms. By then
    // the write is waiting, and its own 1000 ms have not run out.
    AnswerWith([](const Bytes& r) {
        // Writes get no answer, so the 77 can come only from the late read reply.
        if (r[0] != MSG_READ) return Answers{};
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        return Answers{Echo(MSG_READ_REPLY, r) + Pattern(16, 77)};
    });
    std::uint8_t data[16] = {};
    EXPECT_EQ(Mem_Read(3, 258, 16, data), -1);
    std::uint8_t byte = 0;
    EXPECT_EQ(Mem_Write(1, &byte, 2, 1), 77); // byte 8: the read reply's first data byte
}

struct RefusalCase {
    const char* name;
    std::function<std::int32_t()> call;
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class Refusal : public DirectClientTest, public ::testing::WithParamInterface<RefusalCase> {};

// Out-of-range lengths and missing buffers give 0 at once, with nothing sent.
TEST_P(Refusal, GivesZeroAndSendsNothing) {
    // The peer stands ready to answer, so a request sent by mistake would not show up as a
    // timeout.
    AnswerWith([](const Bytes& r) { return Answers{Echo(2, r)}; });
    EXPECT_EQ(GetParam().call(), 0);
    // The result 0 alone proves little, since an answered request can also give 0. This check
    // replaces the responder and sends a marker message, so it has to come after the call.
    EXPECT_TRUE(NothingSent());
}

namespace {
// Larger than the lengths just over the limits, 7993 and 7998, so those are refused for the length
// and not for want of room.
std::uint8_t BUFFER[2 * MAX_DATAGRAM];
} // namespace

// 7993 is one above the largest block, and 7998 one above the data that fits a datagram. The low
// 16 bits of 65536 are 0, so a length cut to its 16-bit field before the check would pass as an
// empty request. The missing buffers come with length 1, because with length 0 a read or data
// message needs none.
INSTANTIATE_TEST_SUITE_P(
    Direct, Refusal,
    ::testing::Values(
        RefusalCase{"ReadNegative", [] { return Mem_Read(1, 2, -1, BUFFER); }},
        RefusalCase{"ReadAboveLargestBlock", [] { return Mem_Read(1, 2, 7993, BUFFER); }},
        RefusalCase{"ReadOfWrappingLength", [] { return Mem_Read(1, 2, 65536, BUFFER); }},
        RefusalCase{"ReadWithoutDestination", [] { return Mem_Read(1, 2, 1, nullptr); }},
        RefusalCase{"WriteNegative", [] { return Mem_Write(1, BUFFER, 2, -1); }},
        RefusalCase{"WriteAboveLargestBlock", [] { return Mem_Write(1, BUFFER, 2, 7993); }},
        RefusalCase{"WriteOfWrappingLength", [] { return Mem_Write(1, BUFFER, 2, 65536); }},
        RefusalCase{"WriteWithoutSource", [] { return Mem_Write(1, nullptr, 2, 1); }},
        RefusalCase{"DataNegative", [] { return Mem_TransData(BUFFER, -1); }},
        RefusalCase{"DataAboveTheDatagram", [] { return Mem_TransData(BUFFER, 7998); }},
        RefusalCase{"DataOfWrappingLength", [] { return Mem_TransData(BUFFER, 65536); }},
        RefusalCase{"DataWithoutBuffer", [] { return Mem_TransData(nullptr, 1); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Confirmed requests against a live peer: the bytes they send, the answers
// they take, their resends one second apart and their giving up after three.
#include <climits>
#include <functional>

#include "client_fixture.h"

using namespace tavrix;
using namespace tavrix::test;

namespace {

// Timing tolerances for a loaded machine: a resend follows a little over
// 1000 ms after the send before it (as the peer sees it, so a little early is
// possible when the peer notes the first send late).
constexpr double RESEND_MIN_MS = 1000 - Margin(50);
constexpr double RESEND_MAX_MS = 1000 + Margin(500);
constexpr double ANSWERED_AT_ONCE_MS = Margin(100);

std::uint8_t destination[MAX_DATAGRAM];
const Bytes SOURCE = Pattern(MAX_BLOCK, 0x21);

// One call of a confirmed request, what it must send, the answer the peer
// gives and what the call then returns.
struct RequestCase {
    const char* name;
    std::function<std::int32_t()> call;
    Bytes request;
    std::function<Bytes(const Bytes& request)> answer;
    std::int32_t result;
    Bytes delivered; // read: the bytes expected at the destination
};
void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << c.name;
}

Bytes ReadOf(int area, int address, int length) {
    return B({MSG_READ, area & 0xFF, address & 0xFF, (address >> 8) & 0xFF, (address >> 16) & 0xFF,
              (address >> 24) & 0xFF, length & 0xFF, length >> 8});
}
Bytes WriteOf(int area, int address, int length) {
    Bytes header = ReadOf(area, address, length);
    header[0] = MSG_WRITE;
    return header + Bytes(SOURCE.begin(), SOURCE.begin() + length);
}

const RequestCase REQUEST_CASES[] = {
    {"RegisterAnswered1",
     [] { return Mem_Reg(1); },
     B({6, 1}),
     [](const Bytes&) { return RegisterReply(1); },
     1,
     {}},
    {"RegisterAnswered2",
     [] { return Mem_Reg(7); },
     B({6, 7}),
     [](const Bytes&) { return RegisterReply(2); },
     2,
     {}},
    {"RegisterValueCutToLowByte",
     [] { return Mem_Reg(258); },
     B({6, 2}),
     [](const Bytes&) { return RegisterReply(1); },
     1,
     {}},
    {"RegisterReplyLongerTakesByte1",
     [] { return Mem_Reg(-1); },
     B({6, 255}),
     [](const Bytes&) {
         return B({7, 2, 9, 9});
     },
     2,
     {}},
    {"Read100At258", [] { return Mem_Read(7, 258, 100, destination); },
     B({1, 7, 2, 1, 0, 0, 100, 0}), [](const Bytes& r) { return ReadReply(r, Pattern(100, 9)); },
     100, Pattern(100, 9)},
    {"ReadArea511AddressMinusOne", [] { return Mem_Read(511, -1, 4, destination); },
     B({1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 4, 0}),
     [](const Bytes& r) {
         return ReadReply(r, B({4, 3, 2, 1}));
     },
     4, B({4, 3, 2, 1})},
    {"ReadOfLengthZero",
     [] { return Mem_Read(1, 2, 0, destination); },
     ReadOf(1, 2, 0),
     [](const Bytes& r) { return ReadReply(r, {}); },
     0,
     {}},
    {"ReadOfMaxBlockTakesAWholeMaxDatagram",
     [] { return Mem_Read(2, 0x10000, MAX_BLOCK, destination); }, ReadOf(2, 0x10000, MAX_BLOCK),
     [](const Bytes& r) { return ReadReply(r, Pattern(MAX_BLOCK, 5)); }, MAX_BLOCK,
     Pattern(MAX_BLOCK, 5)},
    {"ReadReplyBytesBeyondLengthIgnored", [] { return Mem_Read(0, 0, 3, destination); },
     ReadOf(0, 0, 3),
     [](const Bytes& r) {
         return ReadReply(r, B({1, 2, 3, 4, 5, 6}));
     },
     3, B({1, 2, 3})},
    {"WriteStatus0",
     [] { return Mem_Write(9, SOURCE.data(), 258, 5); },
     WriteOf(9, 258, 5),
     [](const Bytes& r) { return WriteReply(r, 0); },
     0,
     {}},
    {"WriteStatus255",
     [] { return Mem_Write(9, SOURCE.data(), 0x7FFFFFFF, 2); },
     WriteOf(9, 0x7FFFFFFF, 2),
     [](const Bytes& r) { return WriteReply(r, 255); },
     255,
     {}},
    {"WriteOfLengthZero",
     [] { return Mem_Write(1, nullptr, 1, 0); },
     WriteOf(1, 1, 0),
     [](const Bytes& r) { return WriteReply(r, 3); },
     3,
     {}},
    {"WriteOfMaxBlockIsAMaxDatagram",
     [] { return Mem_Write(4, SOURCE.data(), 8, MAX_BLOCK); },
     WriteOf(4, 8, MAX_BLOCK),
     [](const Bytes& r) { return WriteReply(r, 17); },
     17,
     {}},
    {"WriteReplyBytesBeyondStatusIgnored",
     [] { return Mem_Write(1, SOURCE.data(), 1, 1); },
     WriteOf(1, 1, 1),
     [](const Bytes& r) {
         return WriteReply(r, 44) + B({1, 2});
     },
     44,
     {}},
};

class AnsweredAtOnce : public ConnectedClient, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(AnsweredAtOnce, OneSendAndTheAnswerWithinMilliseconds) {
    const RequestCase& c = GetParam();
    peer.SetResponder([&](const Datagram& d, ScriptedPeer& p) { p.Reply(d, c.answer(d.bytes)); });
    std::memset(destination, 0xEE, sizeof destination);

    auto start = Clock::now();
    EXPECT_EQ(c.call(), c.result);
    double took = MillisecondsBetween(start, Clock::now());
    EXPECT_LT(took, ANSWERED_AT_ONCE_MS);
    RecordProperty("answered_ms", std::to_string(took));

    EXPECT_EQ(Bytes(destination, destination + c.delivered.size()), c.delivered);
    EXPECT_EQ(destination[c.delivered.size()], 0xEE) << "nothing copied beyond the length";
    auto sent = peer.Received();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, c.request);
    EXPECT_EQ(
        Client.registerPending.load() + Client.readPending.load() + Client.writePending.load(), 0)
        << "every kind idle again";
}

INSTANTIATE_TEST_SUITE_P(Calls, AnsweredAtOnce, ::testing::ValuesIn(REQUEST_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    std::function<std::int32_t()> call;
};
void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

const RefusedCase REFUSED_CASES[] = {
    {"ReadOverMaxBlock", [] { return Mem_Read(0, 0, MAX_BLOCK + 1, destination); }},
    {"ReadNegative", [] { return Mem_Read(0, 0, -1, destination); }},
    {"ReadMostNegative", [] { return Mem_Read(0, 0, INT_MIN, destination); }},
    {"ReadNoDestination", [] { return Mem_Read(0, 0, 4, nullptr); }},
    {"WriteOverMaxBlock", [] { return Mem_Write(0, SOURCE.data(), 0, MAX_BLOCK + 1); }},
    {"WriteNegative", [] { return Mem_Write(0, SOURCE.data(), 0, -1); }},
    {"WriteMostNegative", [] { return Mem_Write(0, SOURCE.data(), 0, INT_MIN); }},
    {"WriteNoSource", [] { return Mem_Write(0, nullptr, 0, 4); }},
};

class RefusedAtOnce : public ConnectedClient, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedAtOnce, ZeroAndNothingSent) {
    std::memset(destination, 0xEE, sizeof destination);
    auto start = Clock::now();
    EXPECT_EQ(GetParam().call(), 0);
    EXPECT_LT(MillisecondsBetween(start, Clock::now()), ANSWERED_AT_ONCE_MS);
    EXPECT_EQ(destination[0], 0xEE);
    EXPECT_EQ(Client.readPending.load() + Client.writePending.load(), 0);
    // A data message sent behind the refusal is the first thing the peer
    // sees: datagrams of one socket arrive in order, so a request sent
    // before it would have come first.
    const Bytes marker = B({1});
    ASSERT_EQ(Mem_TransData(marker.data(), 1), 1);
    ASSERT_TRUE(peer.WaitForCount(1, 2s));
    EXPECT_EQ(peer.Received()[0].bytes, B({MSG_DATA, 1, 0, 1}));
}

INSTANTIATE_TEST_SUITE_P(Calls, RefusedAtOnce, ::testing::ValuesIn(REFUSED_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The three kinds, for the timing tests.
struct KindCase {
    const char* name;
    std::uint8_t requestType;
    std::function<std::int32_t()> call;
    std::function<Bytes(const Bytes& request)> answer;
    std::int32_t result;
};
void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.name;
}

const KindCase KIND_CASES[] = {
    {"Register", MSG_REGISTER, [] { return Mem_Reg(1); },
     [](const Bytes&) { return RegisterReply(2); }, 2},
    {"Read", MSG_READ, [] { return Mem_Read(3, 258, 16, destination); },
     [](const Bytes& r) { return ReadReply(r, Pattern(16, 50)); }, 16},
    {"Write", MSG_WRITE, [] { return Mem_Write(3, SOURCE.data(), 258, 16); },
     [](const Bytes& r) { return WriteReply(r, 99); }, 99},
};

class Resend : public ConnectedClient, public ::testing::WithParamInterface<KindCase> {};

TEST_P(Resend, AnsweredOnlyOnTheSecondSend) {
    const KindCase& c = GetParam();
    std::atomic<int> sends{0};
    peer.SetResponder([&](const Datagram& d, ScriptedPeer& p) {
        if (++sends == 2) p.Reply(d, c.answer(d.bytes));
    });
    auto start = Clock::now();
    EXPECT_EQ(c.call(), c.result);
    EXPECT_GT(MillisecondsBetween(start, Clock::now()), 1000.0)
        << "the resend waited out a whole second";
    // The calling thread does the sending, so nothing can follow the call's
    // return: a data message sent now is the next datagram the peer sees.
    const Bytes marker = B({0x4D});
    ASSERT_EQ(Mem_TransData(marker.data(), 1), 1);
    ASSERT_TRUE(peer.WaitForCount(3, 2s));
    auto sent = peer.Received();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].bytes, B({MSG_DATA, 1, 0, 0x4D})) << "no third send";
    EXPECT_EQ(sent[0].bytes, sent[1].bytes) << "a resend carries the same bytes";
    double gap = MillisecondsBetween(sent[0].at, sent[1].at);
    EXPECT_GT(gap, RESEND_MIN_MS);
    EXPECT_LT(gap, RESEND_MAX_MS);
}

// Silent peer: three sends about 1 s apart, -1 a little over 3 s after the
// first; an answer at 3.5 s finds nothing awaiting it and is dropped; a new
// request of the kind is accepted at once.
TEST_P(Resend, SilentPeerGivesUpAfterThreeSends) {
    const KindCase& c = GetParam();
    auto start = Clock::now();
    EXPECT_EQ(c.call(), -1);
    double gaveUp = MillisecondsBetween(start, Clock::now());
    RecordProperty("gave_up_ms", std::to_string(gaveUp));
    auto sent = peer.Received();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_LT(MillisecondsBetween(start, sent[0].at), Margin(200)) << "the first send goes at once";
    for (int i = 1; i < 3; ++i) {
        double gap = MillisecondsBetween(sent[i - 1].at, sent[i].at);
        EXPECT_GT(gap, RESEND_MIN_MS) << i;
        EXPECT_LT(gap, RESEND_MAX_MS) << i;
        EXPECT_EQ(sent[i].bytes, sent[0].bytes);
    }
    double sinceFirst = MillisecondsBetween(sent[0].at, Clock::now());
    EXPECT_GT(sinceFirst, 3000 - Margin(50));
    EXPECT_LT(sinceFirst, 3000 + Margin(600));
    EXPECT_GT(gaveUp, 3000.0);

    std::this_thread::sleep_until(sent[0].at + 3500ms);
    Push(c.answer(sent[0].bytes));
    Settle(); // dropped: not in the ring, and no kind holds an answer
    EXPECT_EQ(Take(), Bytes{});
    EXPECT_EQ(
        Client.registerPending.load() + Client.readPending.load() + Client.writePending.load(), 0);

    peer.SetResponder([&](const Datagram& d, ScriptedPeer& p) { p.Reply(d, c.answer(d.bytes)); });
    start = Clock::now();
    EXPECT_EQ(c.call(), c.result);
    EXPECT_LT(MillisecondsBetween(start, Clock::now()), ANSWERED_AT_ONCE_MS);
}

// Two answers to one read, to its first and second sends: the call completes
// once; the second answer is dropped.
TEST_P(Resend, TwoAnswersCompleteTheCallOnce) {
    const KindCase& c = GetParam();
    std::atomic<int> sends{0};
    peer.SetResponder([&](const Datagram& d, ScriptedPeer& p) {
        if (++sends == 2) {
            p.Reply(d, c.answer(d.bytes));
            p.Reply(d, c.answer(d.bytes));
        }
    });
    EXPECT_EQ(c.call(), c.result);
    Settle();
    EXPECT_EQ(Take(), Bytes{});
    EXPECT_EQ(
        Client.registerPending.load() + Client.readPending.load() + Client.writePending.load(), 0)
        << "the second answer is not held for a later request";
    EXPECT_EQ(Sent(c.requestType).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Resend, ::testing::ValuesIn(KIND_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

using Registration = ConnectedClient;

// Registration answers carry nothing to match them with: the late answer to
// a registration that gave up completes the next one.
TEST_F(Registration, LateReplyCompletesANewRegistration) {
    EXPECT_EQ(Mem_Reg(1), -1);
    auto first = peer.Received();
    ASSERT_EQ(first.size(), 3u);
    std::atomic<std::int32_t> result{-100};
    std::thread second([&] { result = Mem_Reg(5); });
    ASSERT_TRUE(peer.WaitForCount(4, 2s)) << "the new registration's request";
    Push(RegisterReply(2));
    second.join();
    EXPECT_EQ(result.load(), 2);
    auto all = peer.Received();
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(all[3].bytes, B({6, 5}));
}

using Read = ConnectedClient;

TEST_F(Read, ForeignSenderIsNeverDispatched) {
    if (!ForeignSourceIsSeen()) GTEST_SKIP() << FOREIGN_SOURCE_UNSEEN;
    ScriptedPeer foreign("127.0.0.2");
    std::atomic<int> sends{0};
    peer.SetResponder([&](const Datagram& d, ScriptedPeer& p) {
        if (++sends == 1) {
            foreign.SendTo(clientPort, ReadReply(d.bytes, Pattern(16, 0xF0)));
            foreign.SendTo(clientPort, B({MSG_DATA, 1, 0, 0xF1}));
        } else {
            p.Reply(d, ReadReply(d.bytes, Pattern(16, 0x10)));
        }
    });
    std::memset(destination, 0, sizeof destination);
    EXPECT_EQ(Mem_Read(3, 258, 16, destination), 16);
    EXPECT_EQ(Bytes(destination, destination + 16), Pattern(16, 0x10));
    EXPECT_EQ(Sent(MSG_READ).size(), 2u) << "the foreign answer did not count";
    Settle();
    EXPECT_EQ(Take(), Bytes{}) << "the foreign push did not count";
}

} // namespace

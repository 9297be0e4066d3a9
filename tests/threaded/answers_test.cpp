// Answers that must not complete a request: echoes that differ, results out
// of range, the wrong kind, and answers shorter than the bytes their rule
// reads. Each comes back for the first send; the request then resends, and
// the right answer to the second send completes it. Where a short answer
// would leave bytes of an earlier datagram to be read, the peer pushes such
// a datagram first: none of its bytes may reach the host.
#include <functional>

#include "client_fixture.h"

using namespace tavrix;
using namespace tavrix::test;

namespace {

std::uint8_t destination[MAX_DATAGRAM];
const Bytes SOURCE = Pattern(16, 0x61);

enum class Kind { Register, Read, Write };

struct WrongAnswerCase {
    const char* name;
    Kind kind;
    // Pushed just before the wrong answer (empty: nothing), built from the request.
    std::function<Bytes(const Bytes& request)> earlier;
    std::function<Bytes(const Bytes& request)> wrong;
};
void PrintTo(const WrongAnswerCase& c, std::ostream* os) {
    *os << c.name;
}

Bytes With(Bytes bytes, std::size_t at, int value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    return bytes;
}
Bytes Cut(const Bytes& bytes, std::size_t size) {
    return Bytes(bytes.begin(), bytes.begin() + size);
}

// The right answers, and the results they give.
const Bytes READ_DATA = Pattern(16, 0x30);
Bytes RightAnswer(Kind kind, const Bytes& request) {
    switch (kind) {
    case Kind::Register:
        return RegisterReply(2);
    case Kind::Read:
        return ReadReply(request, READ_DATA);
    case Kind::Write:
        return WriteReply(request, 200);
    }
    return {};
}
// A pushed write holding, behind its type, the bytes of a full answer that
// would give another result.
Bytes StaleRead(const Bytes& r) {
    return With(ReadReply(r, Pattern(16, 0xC0)), 0, MSG_WRITE);
}
Bytes StaleWrite(const Bytes& r) {
    return With(WriteReply(r, 77), 0, MSG_WRITE);
}

const WrongAnswerCase WRONG_ANSWER_CASES[] = {
    {"RegisterResult0", Kind::Register, nullptr, [](const Bytes&) { return RegisterReply(0); }},
    {"RegisterResult3", Kind::Register, nullptr, [](const Bytes&) { return RegisterReply(3); }},
    {"RegisterReplyOfOneByte", Kind::Register,
     [](const Bytes&) {
         return B({MSG_DATA, 1, 0});
     },
     [](const Bytes&) { return B({MSG_REGISTER_REPLY}); }},
    {"ReadEchoAreaDiffers", Kind::Read, nullptr,
     [](const Bytes& r) { return With(ReadReply(r, READ_DATA), 1, r[1] + 1); }},
    {"ReadEchoAddressDiffersInOneByte", Kind::Read, nullptr,
     [](const Bytes& r) { return With(ReadReply(r, READ_DATA), 4, r[4] ^ 0x80); }},
    {"ReadEchoLengthDiffers", Kind::Read, nullptr,
     [](const Bytes& r) { return Cut(With(ReadReply(r, READ_DATA), 6, 15), 8 + 15); }},
    {"ReadAnsweredByAWriteReply", Kind::Read, nullptr,
     [](const Bytes& r) { return WriteReply(r, 1); }},
    {"ReadReplyShorterThanItsHeader", Kind::Read, StaleRead,
     [](const Bytes& r) { return Cut(ReadReply(r, {}), 7); }},
    {"ReadReplyOfTheHeaderAlone", Kind::Read, StaleRead,
     [](const Bytes& r) { return ReadReply(r, {}); }},
    {"ReadReplyShortOfData", Kind::Read, StaleRead,
     [](const Bytes& r) { return ReadReply(r, Pattern(10, 0x30)); }},
    {"WriteEchoAddressDiffers", Kind::Write, nullptr,
     [](const Bytes& r) { return With(WriteReply(r, 5), 2, r[2] + 1); }},
    {"WriteReplyShorterThanItsHeader", Kind::Write, StaleWrite,
     [](const Bytes& r) { return Cut(WriteReply(r, 5), 6); }},
    {"WriteReplyOfExactlyEightBytes", Kind::Write, StaleWrite,
     [](const Bytes& r) { return Cut(WriteReply(r, 5), 8); }},
    {"WriteAnsweredByAReadReply", Kind::Write, nullptr,
     [](const Bytes& r) { return ReadReply(r, READ_DATA); }},
};

class WrongAnswer : public ConnectedClient,
                    public ::testing::WithParamInterface<WrongAnswerCase> {};

TEST_P(WrongAnswer, IsDroppedAndTheRequestResends) {
    const WrongAnswerCase& c = GetParam();
    std::atomic<int> sends{0};
    peer.SetResponder([&](const Datagram& d, ScriptedPeer& p) {
        if (++sends == 1) {
            if (c.earlier) p.Reply(d, c.earlier(d.bytes));
            p.Reply(d, c.wrong(d.bytes));
        } else {
            p.Reply(d, RightAnswer(c.kind, d.bytes));
        }
    });
    std::memset(destination, 0xEE, sizeof destination);

    std::int32_t result = 0;
    switch (c.kind) {
    case Kind::Register:
        EXPECT_EQ(result = Mem_Reg(1), 2);
        break;
    case Kind::Read:
        EXPECT_EQ(result = Mem_Read(3, 0x01020304, 16, destination), 16);
        EXPECT_EQ(Bytes(destination, destination + 16), READ_DATA);
        EXPECT_EQ(destination[16], 0xEE);
        break;
    case Kind::Write:
        EXPECT_EQ(result = Mem_Write(3, SOURCE.data(), 0x01020304, 16), 200);
        break;
    }
    auto sent = peer.Received();
    ASSERT_EQ(sent.size(), 2u) << "the wrong answer did not complete the first send";
    EXPECT_EQ(sent[0].bytes, sent[1].bytes);

    // The earlier push, if any, is the only thing in the ring.
    if (c.earlier) {
        Bytes earlier = c.earlier(sent[0].bytes);
        EXPECT_EQ(Take(), Bytes(earlier.begin() + 1, earlier.end()));
    }
    EXPECT_EQ(Take(), Bytes{});
}

INSTANTIATE_TEST_SUITE_P(Answers, WrongAnswer, ::testing::ValuesIn(WRONG_ANSWER_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

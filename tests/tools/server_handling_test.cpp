// The server's message rules, offline: one datagram in, the datagrams out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fault_injection.h"
#include "message_handling.h"
#include "scripted_peer.h"
#include "server_options.h"
#include "wire.h"

namespace tavrix::server {
namespace {

using test::B;
using test::Bytes;
using test::Pattern;
using test::operator+;

// Passes single datagrams to HandleDatagram with a ServerState built in the test, and compares the
// answers, pushes and drop reason it returns. The Case table gives, for each message, the clients
// registered beforehand, the sender, the bytes in and the exact datagrams out. Rules that span
// several messages, such as reading back a write or the limit on clients, have tests that keep one
// state across calls. The rest covers the repeatability and rate of the fault injector and the
// server's option parsing.
const ClientAddress A{{127, 0, 0, 1}, 40001};
const ClientAddress C{{127, 0, 0, 1}, 40002};
const ClientAddress D{{127, 0, 0, 2}, 40001}; // same port, other address: another client

// Reduces an outgoing datagram to recipient and bytes, with equality over both, so a whole list
// can be compared at once.
struct Sent {
    ClientAddress to;
    Bytes bytes;
    bool operator==(const Sent&) const = default;
};

// Keeps the order of handled.out, which makes that order part of what the table checks.
std::vector<Sent> SentOf(const Handled& handled) {
    std::vector<Sent> sent;
    for (const Outgoing& out : handled.out)
        sent.push_back({out.to, out.bytes});
    return sent;
}

void PrintTo(const Sent& s, std::ostream* os) {
    *os << ClientAddress_Text(s.to) << " <-";
    // The cast prints numbers; a std::uint8_t would otherwise go to the stream as a character.
    for (std::uint8_t b : s.bytes)
        *os << ' ' << static_cast<int>(b);
}

// 64-byte areas keep the edges of the area near.
constexpr std::uint32_t AREA = 64;

struct Case {
    const char* name;
    std::vector<ClientAddress> registered; // before the datagram
    ClientAddress from;
    Bytes in;
    // Order counts: the answer to the sender comes first, then the pushes in the order the clients
    // stand in registered.
    std::vector<Sent> out;
    bool dropped;
};

// Area 2 holds 0, 1, 2, ... from address 8 on (stored before each case).
Bytes Stored(std::size_t count, std::uint8_t first) {
    // The byte at address n is n - 8, so a read from address 10 expects a block whose first byte
    // is 2.
    return Pattern(count, first);
}

// 60 + 4 = 64 ends exactly at the edge of the area; the same length at address 61 would end at 65
// and is the failing case in the table.
const Bytes WRITE_4 = B({3, 2, 60, 0, 0, 0, 4, 0, 9, 8, 7, 6}); // the last 4 bytes of area 2

// Addresses and lengths are little-endian, so 0x39, 0x1F is 7993, one more than MAX_BLOCK. A write
// outside the area is answered with status 0, but one over MAX_BLOCK is dropped unanswered. In the
// wrapping read, 0xFFFFFFFF + 2 is 1 in 32 bits, which would look inside the area if the sum were
// not guarded. A zero-length read at address 64 is valid, since 64 + 0 does not pass the end.
std::vector<Case> Cases() {
    return {
        {"ReadAnsweredWithEchoAndBlock",
         {},
         A,
         B({1, 2, 10, 0, 0, 0, 4, 0}),
         {{A, B({2, 2, 10, 0, 0, 0, 4, 0}) + Stored(4, 2)}},
         false},
        {"ReadOfLengthZeroAtTheEnd",
         {},
         A,
         B({1, 2, 64, 0, 0, 0, 0, 0}),
         {{A, B({2, 2, 64, 0, 0, 0, 0, 0})}},
         false},
        {"ReadOfAnAreaNeverWrittenIsZeros",
         {},
         A,
         B({1, 9, 0, 0, 0, 0, 3, 0}),
         {{A, B({2, 9, 0, 0, 0, 0, 3, 0, 0, 0, 0})}},
         false},
        {"ReadOneBytePastTheAreaNotAnswered", {}, A, B({1, 2, 61, 0, 0, 0, 4, 0}), {}, true},
        {"ReadWhoseAddressWrapsNotAnswered",
         {},
         A,
         B({1, 2, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0}),
         {},
         true},
        {"ReadLongerThanMaxBlockNotAnswered", {}, A, B({1, 2, 0, 0, 0, 0, 0x39, 0x1F}), {}, true},
        {"ReadOfNineBytesDropped", {}, A, B({1, 2, 10, 0, 0, 0, 4, 0, 0}), {}, true},
        {"ReadOfSevenBytesDropped", {}, A, B({1, 2, 10, 0, 0, 0, 4}), {}, true},
        {"WriteStoredAndPushedToOthersOnly",
         {A, C, D},
         A,
         WRITE_4,
         {{A, B({4, 2, 60, 0, 0, 0, 4, 0, 1})}, {C, WRITE_4}, {D, WRITE_4}},
         false},
        {"WriteFromUnregisteredClientPushedToAll",
         {C},
         A,
         WRITE_4,
         {{A, B({4, 2, 60, 0, 0, 0, 4, 0, 1})}, {C, WRITE_4}},
         false},
        {"WriteOutsideTheAreaStatusZeroNoPush",
         {A, C},
         A,
         B({3, 2, 61, 0, 0, 0, 4, 0, 1, 2, 3, 4}),
         {{A, B({4, 2, 61, 0, 0, 0, 4, 0, 0})}},
         false},
        {"WriteOfLengthZero",
         {},
         A,
         B({3, 2, 5, 0, 0, 0, 0, 0}),
         {{A, B({4, 2, 5, 0, 0, 0, 0, 0, 1})}},
         false},
        {"WriteLongerThanItsLengthFieldDropped",
         {},
         A,
         B({3, 2, 0, 0, 0, 0, 1, 0, 7, 7}),
         {},
         true},
        {"WriteShorterThanItsLengthFieldDropped",
         {},
         A,
         B({3, 2, 0, 0, 0, 0, 3, 0, 7, 7}),
         {},
         true},
        {"WriteShorterThanItsHeadDropped", {}, A, B({3, 2, 0, 0, 0, 0, 0}), {}, true},
        {"RegisterNew", {C}, A, B({6, 77}), {{A, B({7, 1})}}, false},
        {"RegisterAgain", {A}, A, B({6, 77}), {{A, B({7, 2})}}, false},
        {"RegisterFromOtherAddressSamePortIsNew", {A}, D, B({6, 1}), {{D, B({7, 1})}}, false},
        {"RegisterOfThreeBytesDropped", {}, A, B({6, 1, 0}), {}, true},
        {"DataForwardedToOthers",
         {A, C, D},
         A,
         B({5, 2, 0, 0xAA, 0xBB}),
         {{C, B({5, 2, 0, 0xAA, 0xBB})}, {D, B({5, 2, 0, 0xAA, 0xBB})}},
         false},
        {"DataWithoutBytesForwarded", {A, C}, C, B({5, 0, 0}), {{A, B({5, 0, 0})}}, false},
        {"DataFromUnregisteredClientDropped", {C}, A, B({5, 1, 0, 1}), {}, true},
        {"DataWhoseLengthDisagreesDropped", {A, C}, A, B({5, 3, 0, 1}), {}, true},
        {"DataOfTwoBytesDropped", {A, C}, A, B({5, 0}), {}, true},
        {"EmptyDatagramDropped", {A}, A, {}, {}, true},
        {"ReplyCodesDropped", {A}, A, B({7, 1}), {}, true},
        {"UnknownCodeDropped", {A}, A, B({9, 1, 2, 3}), {}, true},
        {"CodeZeroDropped", {A}, A, B({0}), {}, true},
        {"OversizedWriteDropped",
         {A, C},
         A,
         B({3, 2, 0, 0, 0, 0, 0x39, 0x1F}) + Bytes(MAX_BLOCK + 1, 1),
         {},
         true},
    };
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class MessageRules : public testing::TestWithParam<Case> {};

// Each case gets a fresh state, so registrations and stored bytes cannot carry over from one row
// to the next.
TEST_P(MessageRules, AnswersAndPushes) {
    const Case& c = GetParam();
    ServerState state(AREA);
    // 56 bytes from address 8 fill the area to its end at 64, so reads near the edge meet known
    // values.
    state.memory.Store(2, 8, Pattern(56, 0));
    for (const ClientAddress& client : c.registered)
        state.clients.Add(client);

    Handled handled = HandleDatagram(state, c.from, c.in);

    EXPECT_EQ(SentOf(handled), c.out);
    // Only the presence of a reason is compared; its text is printed on failure and may be
    // reworded freely.
    EXPECT_EQ(!handled.dropReason.empty(), c.dropped) << handled.dropReason;
}

// The name field becomes part of the GoogleTest test name, so it must be unique in the table and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, MessageRules, testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MessageRulesState, WriteThenReadGivesTheBlockBack) {
    ServerState state; // the default 64 KiB areas
    Bytes block = Pattern(MAX_BLOCK, 5);
    Bytes write = B({3, 255, 0x48, 0x20, 0, 0, 0x38, 0x1F}) + block; // address 65536 - 7992
    // The status is the last byte of the write's answer. at(0) throws if there is no answer, and
    // the assertion stops the test because the read below depends on this write.
    ASSERT_EQ(HandleDatagram(state, A, write).out.at(0).bytes.back(), WRITE_STATUS_STORED);

    // The same area, address and length bytes as the write, with the read code 1 in place of 3.
    Handled read = HandleDatagram(state, A, B({1, 255, 0x48, 0x20, 0, 0, 0x38, 0x1F}));
    ASSERT_EQ(read.out.size(), 1u);
    // The 8-byte head plus 7992 bytes of data fills a datagram to its limit of 8000.
    EXPECT_EQ(read.out[0].bytes.size(), static_cast<std::size_t>(MAX_DATAGRAM));
    EXPECT_EQ(Bytes(read.out[0].bytes.begin() + 8, read.out[0].bytes.end()), block);
    // Other areas stay zero.
    Handled other = HandleDatagram(state, A, B({1, 254, 0x48, 0x20, 0, 0, 1, 0}));
    // A one-byte read, so the last byte of the answer is the data itself.
    EXPECT_EQ(other.out.at(0).bytes.back(), 0);
}

TEST(MessageRulesState, RegisteredSetIsBounded) {
    ServerState state;
    // Each port makes a distinct client, which fills the set exactly to its limit. The counter has
    // 16 bits, so the limit has to stay below 65535 for this loop to end.
    for (std::uint16_t port = 1; port <= MAX_REGISTERED_CLIENTS; ++port)
        ASSERT_EQ(HandleDatagram(state, ClientAddress{{127, 0, 0, 1}, port}, B({6, 0})).out.size(),
                  1u);
    // A new address once the set is full: the client gets no answer, and only the drop reason
    // tells why.
    Handled full = HandleDatagram(state, ClientAddress{{127, 0, 0, 3}, 1}, B({6, 0}));
    EXPECT_TRUE(full.out.empty());
    EXPECT_FALSE(full.dropReason.empty());
    // Known clients still get their answer.
    EXPECT_EQ(HandleDatagram(state, ClientAddress{{127, 0, 0, 1}, 1}, B({6, 0})).out.at(0).bytes,
              B({7, 2}));
}

TEST(FaultInjection, SameSeedSameDrops) {
    // Two injectors share a seed and the third differs in nothing but the seed, so any difference
    // in its sequence comes from there.
    FaultInjector first(PER_MILLION / 2, 1), second(PER_MILLION / 2, 1), other(PER_MILLION / 2, 2);
    std::vector<bool> a, b, c;
    for (int i = 0; i < 200; ++i) {
        a.push_back(first.DropNext());
        b.push_back(second.DropNext());
        c.push_back(other.DropNext());
    }
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    long drops = std::count(a.begin(), a.end(), true);
    // Half of 200 is about 100. The band is wide, and the seed is fixed, so it catches a wrong
    // rate and not chance variation.
    EXPECT_GT(drops, 60);
    EXPECT_LT(drops, 140);
}

TEST(FaultInjection, NoneAndAll) {
    // The two ends of the range must be exact: rate 0 drops nothing and PER_MILLION drops
    // everything, where an off-by-one in the comparison would let a rare draw through.
    FaultInjector none(0, 7), all(PER_MILLION, 7);
    for (int i = 0; i < 100; ++i) {
        EXPECT_FALSE(none.DropNext());
        EXPECT_TRUE(all.DropNext());
    }
}

struct OptionCase {
    std::vector<const char*> args;
    // Tells only whether the error is empty; the wording of the error is not checked.
    bool good;
};

void PrintTo(const OptionCase& c, std::ostream* os) {
    for (const char* arg : c.args)
        *os << arg << ' ';
}

class ServerCommandLine : public testing::TestWithParam<OptionCase> {};

TEST_P(ServerCommandLine, AcceptsOrRejects) {
    // The program name takes the first slot, so a row without arguments parses as argc 1 and must
    // be accepted with the defaults.
    std::vector<const char*> argv = {"tavrix-server"};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    ParsedServerOptions parsed = ServerOptions_Parse(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(parsed.error.empty(), GetParam().good) << parsed.error;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServerCommandLine,
    testing::Values(
        OptionCase{{}, true}, OptionCase{{"--port", "0"}, true},
        OptionCase{{"--port=65535", "-v"}, true}, OptionCase{{"--port", "65536"}, false},
        OptionCase{{"--port", "-1"}, false}, OptionCase{{"--port"}, false},
        OptionCase{{"--address", "127.0.0.2"}, true}, OptionCase{{"--address", "127.0.0"}, false},
        OptionCase{{"--address", "127.0.0.256"}, false},
        OptionCase{{"--address", "localhost"}, false}, OptionCase{{"--area-size", "16M"}, true},
        OptionCase{{"--area-size", "17M"}, false}, OptionCase{{"--area-size", "12k"}, true},
        OptionCase{{"--area-size", "12x"}, false}, OptionCase{{"--drop-percent", "100"}, true},
        OptionCase{{"--drop-percent", "100.5"}, false}, OptionCase{{"--drop", "0.5"}, true},
        OptionCase{{"--drop", "1.5"}, false}, OptionCase{{"--drop", "half"}, false},
        OptionCase{{"--delay-ms", "60001"}, false},
        OptionCase{{"--seed", "18446744073709551615"}, true},
        OptionCase{{"--seed", "18446744073709551616"}, false}, OptionCase{{"--frobnicate"}, false},
        OptionCase{{"stray"}, false}));

TEST(ServerCommandLineValues, AreStored) {
    const char* argv[] = {
        "tavrix-server", "--address", "127.0.0.2",  "--port", "7400",   "--area-size", "1K",
        "--drop",        "0.25",      "--delay-ms", "30",     "--seed", "0x10",        "--verbose"};
    // 14 is the number of entries in argv and has to change with the list; a smaller count would
    // leave the last options, --verbose first, unparsed.
    ParsedServerOptions parsed = ServerOptions_Parse(14, argv);
    ASSERT_TRUE(parsed.error.empty()) << parsed.error;
    const ServerOptions& o = parsed.options;
    EXPECT_EQ(o.address[3], 2);
    EXPECT_EQ(o.port, 7400);
    EXPECT_EQ(o.areaBytes, 1024u);
    // The fraction 0.25 is stored as 250000 in a million.
    EXPECT_EQ(o.dropPerMillion, PER_MILLION / 4);
    EXPECT_EQ(o.delayMs, 30u);
    EXPECT_EQ(o.seed, 16u);
    EXPECT_TRUE(o.verbose);
    const char* percent[] = {"tavrix-server", "--drop-percent", "12.5"};
    // 12.5 percent is 0.125 of a million, 125000, so fractions of a percent survive the conversion
    // to an integer.
    EXPECT_EQ(ServerOptions_Parse(3, percent).options.dropPerMillion, 125000u);
}

} // namespace
} // namespace tavrix::server

// Reading the peer's dotted text into the four address bytes.
#include "endpoint.h"

#include <array>
#include <cstring>

#include <gtest/gtest.h>

using namespace tavrix;

namespace {

using Address = std::array<int, 4>;

struct ParseCase {
    const char* name;
    const char* text; // nullptr: no text at all
    Address before;
    Address expected;
};

const Address OLD = {91, 92, 93, 94};

const ParseCase PARSE_CASES[] = {
    {"Plain", "192.0.2.17", OLD, {192, 0, 2, 17}},
    {"SignsAndLowEightBits", "10.+2.-1.300", OLD, {10, 2, 255, 44}},
    {"LeadingBlanksSkipped", " 1.\t2.\n3. 4", OLD, {1, 2, 3, 4}},
    {"StopsAtFirstNonDigit", "12a.3.4.5", OLD, {12, 3, 4, 5}},
    {"EmptyFieldIsZero", "1..2.3", OLD, {1, 0, 2, 3}},
    {"LettersAreZero", "w.x.y.z", OLD, {0, 0, 0, 0}},
    {"ThreeFieldsKeepTheFourth", "1.2.3", OLD, {1, 2, 3, 94}},
    {"EmptyTextSetsOnlyTheFirst", "", OLD, {0, 92, 93, 94}},
    {"NullTextCountsAsEmpty", nullptr, OLD, {0, 92, 93, 94}},
    {"Loopback", "127.0.0.1", OLD, {127, 0, 0, 1}},
    {"MinusZeroAndPlusAlone", "-0.+.-.0", OLD, {0, 0, 0, 0}},
    {"BlankAfterSign", "- 5.+ 6.7.8", OLD, {0, 0, 7, 8}},
    // A field holds four characters; the rest of it is ignored.
    {"LongFieldCutToFourCharacters", "12345.2.3.4", OLD, {1234 % 256, 2, 3, 4}},
    {"VeryLongFieldCut", "1.2.3.999999999999999999999999", OLD, {1, 2, 3, 9999 % 256}},
    {"LongFieldOfBlanksCut", "     7.1.1.1", OLD, {0, 1, 1, 1}},
    {"LongNegativeFieldCut", "-1234.0.0.0", OLD, {(256 - 123 % 256) % 256, 0, 0, 0}},
    // Fields past the fourth are ignored.
    {"FifthFieldIgnored", "1.2.3.4.5", OLD, {1, 2, 3, 4}},
    {"ManyFieldsIgnored", "1.2.3.4.5.6.7.8.9.10.11.12", OLD, {1, 2, 3, 4}},
    {"OnlyDots", "........", OLD, {0, 0, 0, 0}},
    {"TrailingDotClearsNothingBeyondFour", "1.2.3.4.", OLD, {1, 2, 3, 4}},
};

// Cases print as their name in test listings.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class PeerAddressParse : public ::testing::TestWithParam<ParseCase> {};

// The peer sits between guard bytes, so a write beyond its four address bytes
// shows as a changed port or guard.
TEST_P(PeerAddressParse, SetsTheAddressBytes) {
    const ParseCase& c = GetParam();
    struct Guarded {
        std::uint8_t before[16];
        PeerAddress peer;
        std::uint8_t after[16];
    } guarded;
    std::memset(&guarded, 0x5A, sizeof guarded);
    for (int i = 0; i < 4; ++i)
        guarded.peer.address[i] = static_cast<std::uint8_t>(c.before[i]);
    guarded.peer.port = 4321;

    PeerAddress_Parse(c.text, guarded.peer);

    Address got = {guarded.peer.address[0], guarded.peer.address[1], guarded.peer.address[2],
                   guarded.peer.address[3]};
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(guarded.peer.port, 4321) << "the port is not the parser's";
    for (std::uint8_t b : guarded.before)
        EXPECT_EQ(b, 0x5A);
    for (std::uint8_t b : guarded.after)
        EXPECT_EQ(b, 0x5A);
}

INSTANTIATE_TEST_SUITE_P(Texts, PeerAddressParse, ::testing::ValuesIn(PARSE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

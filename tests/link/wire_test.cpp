// The bytes every builder puts on the wire, the little-endian helpers, the
// argument rules, and the decoder's reading of datagrams.
#include "wire.h"

#include "decode.h"

#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "scripted_peer.h"

using namespace tavrix;
using tavrix::test::B;
using tavrix::test::Bytes;
using tavrix::test::Pattern;
using tavrix::test::operator+;

namespace {

// Runs a builder on a buffer of MAX_DATAGRAM bytes and returns what it built.
// The reported size must be the whole message: bytes past it stay untouched.
Bytes Build(const std::function<std::int32_t(std::uint8_t*)>& builder) {
    // One byte longer than the largest message, so that out[size] below can still be read when a
    // builder fills all 8000 bytes. Being static, the buffer is shared by all calls, which is why
    // it is refilled each time.
    static std::uint8_t out[MAX_DATAGRAM + 1];
    // Without the refill, bytes of an earlier, longer message would stand behind a shorter one and
    // the check of out[size] would fail for no fault of the builder.
    std::memset(out, 0xEE, sizeof out);
    std::int32_t size = builder(out);
    EXPECT_GE(size, 1);
    EXPECT_LE(size, MAX_DATAGRAM);
    // This looks at the one byte right behind the message. For a size of 8 it is out[8], for 8000
    // it is the extra last element.
    EXPECT_EQ(out[size], 0xEE) << "builder wrote past the size it reported";
    // The bytes are copied out, so the result stays valid when the next call overwrites the static
    // buffer.
    return Bytes(out, out + size);
}

// The builder is stored and not run here: each test calls it through Build, so one table serves
// both the byte comparison and the round trip through the decoder.
struct BuildCase {
    const char* name;
    std::function<std::int32_t(std::uint8_t*)> builder;
    Bytes expected;
};

// The two long patterns fill a datagram exactly: 8 head bytes + 7992 and 3 head bytes + 7997 both
// give 8000. BUILD_CASES copies these constants into its expected bytes during static
// initialization, which runs from top to bottom within a file, so they must stay above the table.
const Bytes DATA_7992 = Pattern(7992, 1);
const Bytes DATA_7997 = Pattern(7997, 9);
const Bytes DATA_5 = B({0xA0, 0xA1, 0xA2, 0xA3, 0xA4});

// The expected bytes are written out by hand instead of being computed with the wire helpers, so
// an error shared by a builder and a helper still shows.
const BuildCase BUILD_CASES[] = {
    {"ReadOf16BytesAtAddress258InArea3",
     [](std::uint8_t* out) {
         // Address 258 is 0x00000102 and goes out low byte first as 2, 1, 0, 0; length 16 takes
         // two bytes, 16 and 0. Type 1 and area 3 take one byte each, which makes 8 in all.
         return Message_BuildRead(out, BlockHeader{3, 258, 16});
     },
     B({1, 3, 2, 1, 0, 0, 16, 0})},
    {"ReadOfLength0IsEightBytes",
     [](std::uint8_t* out) {
         return Message_BuildRead(out, BlockHeader{0, 0, 0});
     },
     B({1, 0, 0, 0, 0, 0, 0, 0})},
    {"ReadOfLength100AtAddress258",
     [](std::uint8_t* out) {
         return Message_BuildRead(out, BlockHeader{7, 0x102, 100});
     },
     B({1, 7, 2, 1, 0, 0, 100, 0})},
    {"ReadOfMaxBlock",
     [](std::uint8_t* out) {
         // 7992 is 0x1F38, so the length goes out as 0x38, 0x1F. The request itself stays at 8
         // bytes, as the length only names how much is asked for.
         return Message_BuildRead(out, BlockHeader{1, 0, MAX_BLOCK});
     },
     B({1, 1, 0, 0, 0, 0, 0x38, 0x1F})},
    {"AddressAllFourBytesLowFirst",
     [](std::uint8_t* out) {
         // Four different address bytes show any swap in their order. 511 is 0x01FF, so both
         // length bytes are in use as well.
         return Message_BuildRead(out, BlockHeader{0, 0x12345678, 511});
     },
     B({1, 0, 0x78, 0x56, 0x34, 0x12, 0xFF, 0x01})},
    {"AddressMinusOneIsFourFF",
     [](std::uint8_t* out) {
         // Each field has a byte with its top bit set. Length 200 must go out as 0xC8, 0x00: a
         // sign carried into the high byte would give 0xFF there.
         return Message_BuildRead(out, BlockHeader{0xFF, static_cast<std::uint32_t>(-1), 200});
     },
     B({1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC8, 0x00})},
    {"Address128",
     [](std::uint8_t* out) {
         return Message_BuildRead(out, BlockHeader{0, 128, 0});
     },
     B({1, 0, 0x80, 0, 0, 0, 0, 0})},
    {"WriteOfLength0IsEightBytes",
     [](std::uint8_t* out) {
         // A null source is allowed here because the length is 0; only the head is built.
         return Message_BuildWrite(out, BlockHeader{2, 1, 0}, nullptr);
     },
     B({3, 2, 1, 0, 0, 0, 0, 0})},
    {"WriteOfFiveBytes",
     [](std::uint8_t* out) {
         // The length stands in the last two head bytes, 5 and 0, and the data follows at offset
         // 8, so the message has 8 + 5 = 13 bytes.
         return Message_BuildWrite(out, BlockHeader{4, 0x01020304, 5}, DATA_5.data());
     },
     B({3, 4, 4, 3, 2, 1, 5, 0}) + DATA_5},
    {"WriteOfMaxBlockFillsMaxDatagram",
     [](std::uint8_t* out) {
         // The upper limit of a write: 8 + 7992 = 8000 bytes, the whole of MAX_DATAGRAM. One more
         // byte of data would land on the guard byte in Build.
         return Message_BuildWrite(out, BlockHeader{1, 2, MAX_BLOCK}, DATA_7992.data());
     },
     B({3, 1, 2, 0, 0, 0, 0x38, 0x1F}) + DATA_7992},
    {"DataWithoutBytesIsThreeBytes",
     [](std::uint8_t* out) { return Message_BuildData(out, nullptr, 0); }, B({5, 0, 0})},
    {"DataOfFiveBytes", [](std::uint8_t* out) { return Message_BuildData(out, DATA_5.data(), 5); },
     B({5, 5, 0}) + DATA_5},
    {"DataFillingMaxDatagram",
     [](std::uint8_t* out) { return Message_BuildData(out, DATA_7997.data(), 7997); },
     B({5, 0x3D, 0x1F}) + DATA_7997},
    {"Register", [](std::uint8_t* out) { return Message_BuildRegister(out, 1); }, B({6, 1})},
    {"Register255", [](std::uint8_t* out) { return Message_BuildRegister(out, 255); }, B({6, 255})},
};

// Cases print as their name in test listings.
void PrintTo(const BuildCase& c, std::ostream* os) {
    *os << c.name;
}

// Holds no state of its own; it only ties the table to the two tests below, which each run once
// for each case.
class WireBuild : public ::testing::TestWithParam<BuildCase> {};

TEST_P(WireBuild, PutsExactlyTheseBytes) {
    // Comparing vectors checks the length too, so a message that is right but too short or too
    // long fails.
    EXPECT_EQ(Build(GetParam().builder), GetParam().expected);
}

// What a builder puts out, the decoder reads back whole, field for field.
TEST_P(WireBuild, ReadsBackWholeThroughTheDecoder) {
    Bytes built = Build(GetParam().builder);
    MessageView view;
    // An ASSERT, because the checks that follow rely on a filled view.
    ASSERT_TRUE(Message_Decode(built.data(), static_cast<std::int32_t>(built.size()), view));
    EXPECT_TRUE(view.complete);
    // A built message has neither missing nor surplus bytes, so the size worked out from its type
    // and length field must equal the size that was passed in.
    EXPECT_EQ(view.layoutSize, view.size);
    EXPECT_EQ(view.type, built[0]);
    if (view.hasHeader) {
        // The decoded header is written out again and compared with bytes 1 to 7 of the message.
        // Byte 0 is left out because it is the message type, for which BlockHeader has no field;
        // view.type was compared above.
        std::uint8_t head[BLOCK_HEAD_BYTES];
        BlockHeader_Write(head, view.header);
        EXPECT_EQ(Bytes(head + 1, head + BLOCK_HEAD_BYTES),
                  Bytes(built.begin() + 1, built.begin() + 8));
    }
    // Data is the last part of a message that has any, so it must equal the final dataLength
    // bytes. With length 0 the pointer may still be set, and two empty ranges are compared.
    if (view.data != nullptr) {
        EXPECT_EQ(view.dataPresent, view.dataLength);
        EXPECT_EQ(Bytes(view.data, view.data + view.dataPresent),
                  Bytes(built.end() - view.dataLength, built.end()));
    }
}

// The case name becomes part of the test name, so it must be unique in the table and made of
// letters and digits, without blanks.
INSTANTIATE_TEST_SUITE_P(Messages, WireBuild, ::testing::ValuesIn(BUILD_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The limits are pinned as plain numbers because the tables rely on them: 8000 - 8 head bytes =
// 7992 and 8000 - 3 head bytes = 7997. A change of MAX_DATAGRAM also calls for new hand-written
// length bytes such as 0x38, 0x1F.
TEST(Wire, LimitsFollowFromMaxDatagram) {
    EXPECT_EQ(MAX_DATAGRAM, 8000);
    EXPECT_EQ(MAX_BLOCK, 7992);
    EXPECT_EQ(MAX_DATA_PAYLOAD, 7997);
}

struct ReadCase {
    const char* name;
    Bytes bytes;
    // Wide enough for both helpers, so a 16-bit result that came back negative would not compare
    // equal to its value here.
    std::uint32_t value;
};

TEST(Wire, Read16And32AreLittleEndianAndUnsigned) {
    // C8 00 is 0xC8 + 0 * 256 = 200, and 00 80 is 0x80 * 256 = 32768, which a signed 16-bit
    // reading would turn negative.
    const ReadCase read16[] = {
        {"C8_00", B({0xC8, 0x00}), 200},
        {"FF_01", B({0xFF, 0x01}), 511},
        {"FF_FF", B({0xFF, 0xFF}), 65535},
        {"00_80", B({0x00, 0x80}), 32768},
    };
    for (const ReadCase& c : read16)
        EXPECT_EQ(Wire_Read16(c.bytes.data()), c.value) << c.name;

    // 01 02 03 04 reads as 0x04030201, so the last byte weighs most. The 0x80 cases set the top
    // bit of the first and of the last byte in turn.
    const ReadCase read32[] = {
        {"80_00_00_00", B({0x80, 0, 0, 0}), 128},
        {"FF_FF_FF_FF", B({0xFF, 0xFF, 0xFF, 0xFF}), 0xFFFFFFFFu},
        {"00_00_00_80", B({0, 0, 0, 0x80}), 0x80000000u},
        {"01_02_03_04", B({1, 2, 3, 4}), 0x04030201u},
    };
    for (const ReadCase& c : read32)
        EXPECT_EQ(Wire_Read32(c.bytes.data()), c.value) << c.name;
}

TEST(Wire, BlockHeaderReadsBackWhatWasWritten) {
    std::uint8_t message[BLOCK_HEAD_BYTES] = {};
    // The smallest and the largest value of each field, then a mix. Length 0xFFFF is above
    // MAX_BLOCK and must still come back: the header functions carry what they are given, and the
    // limit is applied by BlockArguments_Valid.
    const BlockHeader headers[] = {{0, 0, 0}, {0xFF, 0xFFFFFFFFu, 0xFFFF}, {3, 0x80000001u, 7992}};
    for (const BlockHeader& h : headers) {
        BlockHeader_Write(message, h);
        BlockHeader back = BlockHeader_Read(message);
        EXPECT_EQ(back.area, h.area);
        EXPECT_EQ(back.address, h.address);
        EXPECT_EQ(back.length, h.length);
    }
}

// The argument rules both builds apply before anything is built.
TEST(Wire, ArgumentRules) {
    // A port is cut to its low 16 bits and not refused: 65536 + 7 gives 7, -1 gives 65535, and
    // 0x80001234 gives 0x1234.
    const struct {
        std::int32_t port;
        std::uint16_t sent;
    } ports[] = {{0, 0},
                 {5000, 5000},
                 {65535, 65535},
                 {65536, 0},
                 {65536 + 7, 7},
                 {-1, 65535},
                 {static_cast<std::int32_t>(0x80001234u), 0x1234}};
    for (const auto& c : ports)
        EXPECT_EQ(Port_FromArgument(c.port), c.sent) << c.port;

    // A registration keeps its low 8 bits: 258 = 256 + 2 gives 2, and 256 gives 0. Tavrix_Register
    // is stricter and answers 256 with TAVRIX_BAD_ARGUMENT.
    const struct {
        std::int32_t registration;
        std::uint8_t sent;
    } registrations[] = {{1, 1}, {255, 255}, {258, 2}, {-1, 255}, {256, 0}};
    for (const auto& c : registrations)
        EXPECT_EQ(Registration_FromArgument(c.registration), c.sent) << c.registration;

    // One byte is enough although lengths up to 7997 are passed with it, because the check
    // concerns the pointer and the length and not the data behind them.
    static const std::uint8_t buffer[1] = {};
    const struct {
        const char* name;
        std::int32_t length;
        const void* data;
        // The limit comes from the caller, so the same length can pass or fail: 7997 is refused
        // with limit 7996 and accepted with MAX_DATA_PAYLOAD. The limit itself is still a valid
        // length.
        std::int32_t limit;
        bool valid;
    } counts[] = {
        {"ZeroWithoutBuffer", 0, nullptr, 7996, true},
        {"AtTheLimit", 7996, buffer, 7996, true},
        {"OneOverTheLimit", 7997, buffer, 7996, false},
        {"AtTheOtherLimit", 7997, buffer, MAX_DATA_PAYLOAD, true},
        {"Negative", -1, buffer, 7996, false},
        {"MostNegative", INT32_MIN, buffer, 7996, false},
        {"DataWithoutBuffer", 1, nullptr, 7996, false},
    };
    for (const auto& c : counts)
        EXPECT_EQ(DataArguments_Valid(c.length, c.data, c.limit), c.valid) << c.name;
    // Block lengths have MAX_BLOCK as a built-in limit: 7992 passes and 7993 does not. As with
    // plain data, length 0 needs no buffer.
    EXPECT_TRUE(BlockArguments_Valid(MAX_BLOCK, buffer));
    EXPECT_FALSE(BlockArguments_Valid(MAX_BLOCK + 1, buffer));
    EXPECT_TRUE(BlockArguments_Valid(0, nullptr));
}

// The decoder: what it reads out of datagrams of every type, whole, cut
// short, padded and oversized, by their own layout and by a layout laid over
// them.
// A MessageView with the data as an offset into the datagram (-1: none);
// the fields a case leaves out are zero.
struct ExpectedView {
    // The cases use designated initializers, which must follow the order of declaration, so moving
    // a field here means reordering the cases too.
    std::uint8_t type{};
    std::int32_t size{};
    // The size the layout calls for, counting the data its length field announces. A read reply
    // with length 50 has 8 + 50 = 58 here even if only 30 bytes arrived. It stays 0 for a type
    // outside the format.
    std::int32_t layoutSize{};
    // Set when the datagram reaches layoutSize: 13 bytes for a layout of 10 are complete, 30 for a
    // layout of 58 are not.
    bool complete{};
    // Set only if all the header bytes arrived. The header is filled even without it: the five
    // bytes 1, 3, 2, 1, 0 give {3, 258, 0} with the flag off.
    bool hasHeader{};
    BlockHeader header{};
    // Set only for layouts that carry data. A read request and a write reply have a length in
    // their header but no data behind it, so this stays false and dataLength stays 0.
    bool hasDataLength{};
    std::uint16_t dataLength{};
    // Data starts at 8 behind a block header and at 3 in a data message. If the datagram ends
    // before that, the offset is its size, so a read reply of 7 bytes has offset 7 and nothing
    // held.
    std::int32_t dataOffset = -1;
    // Held counts what arrived from the data offset on, present only the part that dataLength
    // covers. With length 2 and 5 bytes behind the head, 5 are held and 2 present; with length 50
    // and 22 bytes there, both are 22.
    std::int32_t dataHeld{};
    std::int32_t dataPresent{};
    // Tells a status of 0 from a missing one: WriteReplyPadded has the flag with status 0,
    // WriteReplyWithoutStatus has neither.
    bool hasStatus{};
    std::uint8_t status{};
    bool hasResult{};
    std::uint8_t result{};
    bool hasRegistration{};
    std::uint8_t registration{};
};

struct DecodeCase {
    const char* name;
    // Any other value goes to Message_DecodeAs. In DataTakenAsReadReply the bytes 5, 20, 0, 1, 2,
    // 3, 4, 5 are read as a block header: area 20, address 0x03020100, length 0x0504. The type
    // stays 5, the layout asks for 8 + 1284 bytes, and 23 - 8 = 15 bytes of data are held.
    std::uint8_t layout; // 0: the datagram's own type byte
    Bytes datagram;
    ExpectedView expected;
};

// Must stay above DECODE_CASES, which copies it during static initialization.
const Bytes DATA_16 = Pattern(16, 0x40);

// An example of a cut message is the read reply 2, 1, 0x80, 0, 0, 0, 0xC8. The missing high byte
// of the length counts as 0, so the length is 200 and layoutSize is 208, while hasHeader and
// hasDataLength stay false because the field is not whole.
const DecodeCase DECODE_CASES[] = {
    // Whole messages of every type.
    {"ReadRequest",
     0,
     B({1, 3, 2, 1, 0, 0, 16, 0}),
     {.type = 1,
      .size = 8,
      .layoutSize = 8,
      .complete = true,
      .hasHeader = true,
      .header = {3, 258, 16}}},
    {"ReadReplyOf16Bytes",
     0,
     B({2, 3, 2, 1, 0, 0, 16, 0}) + DATA_16,
     {.type = 2,
      .size = 24,
      .layoutSize = 24,
      .complete = true,
      .hasHeader = true,
      .header = {3, 258, 16},
      .hasDataLength = true,
      .dataLength = 16,
      .dataOffset = 8,
      .dataHeld = 16,
      .dataPresent = 16}},
    {"ReadReplyWithoutData",
     0,
     B({2, 0, 0, 0, 0, 0, 0, 0}),
     {.type = 2,
      .size = 8,
      .layoutSize = 8,
      .complete = true,
      .hasHeader = true,
      .hasDataLength = true,
      .dataOffset = 8}},
    {"ReadReplyOfMaxBlockFillsMaxDatagram",
     0,
     B({2, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0x38, 0x1F}) + Pattern(MAX_BLOCK, 1),
     {.type = 2,
      .size = 8000,
      .layoutSize = 8000,
      .complete = true,
      .hasHeader = true,
      .header = {1, 0xFFFFFFFFu, MAX_BLOCK},
      .hasDataLength = true,
      .dataLength = MAX_BLOCK,
      .dataOffset = 8,
      .dataHeld = MAX_BLOCK,
      .dataPresent = MAX_BLOCK}},
    {"PushedWriteOfFiveBytes",
     0,
     B({3, 4, 4, 3, 2, 1, 5, 0, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4}),
     {.type = 3,
      .size = 13,
      .layoutSize = 13,
      .complete = true,
      .hasHeader = true,
      .header = {4, 0x01020304, 5},
      .hasDataLength = true,
      .dataLength = 5,
      .dataOffset = 8,
      .dataHeld = 5,
      .dataPresent = 5}},
    {"WriteReply",
     0,
     B({4, 1, 1, 0, 0, 0x80, 5, 0, 0xC3}),
     {.type = 4,
      .size = 9,
      .layoutSize = 9,
      .complete = true,
      .hasHeader = true,
      .header = {1, 0x80000001u, 5},
      .hasStatus = true,
      .status = 0xC3}},
    {"DataOfTenBytes",
     0,
     B({5, 10, 0}) + Pattern(10, 0x20),
     {.type = 5,
      .size = 13,
      .layoutSize = 13,
      .complete = true,
      .hasDataLength = true,
      .dataLength = 10,
      .dataOffset = 3,
      .dataHeld = 10,
      .dataPresent = 10}},
    {"DataWithoutBytes",
     0,
     B({5, 0, 0}),
     {.type = 5,
      .size = 3,
      .layoutSize = 3,
      .complete = true,
      .hasDataLength = true,
      .dataOffset = 3}},
    {"DataFillingMaxDatagram",
     0,
     B({5, 0x3D, 0x1F}) + Pattern(MAX_DATA_PAYLOAD, 9),
     {.type = 5,
      .size = 8000,
      .layoutSize = 8000,
      .complete = true,
      .hasDataLength = true,
      .dataLength = MAX_DATA_PAYLOAD,
      .dataOffset = 3,
      .dataHeld = MAX_DATA_PAYLOAD,
      .dataPresent = MAX_DATA_PAYLOAD}},
    {"Register",
     0,
     B({6, 9}),
     {.type = 6,
      .size = 2,
      .layoutSize = 2,
      .complete = true,
      .hasRegistration = true,
      .registration = 9}},
    {"RegisterReply",
     0,
     B({7, 2}),
     {.type = 7, .size = 2, .layoutSize = 2, .complete = true, .hasResult = true, .result = 2}},

    // Cut short: whole fields only are flagged, bytes behind the end read as zero.
    {"ReadReplyDataCutShort",
     0,
     B({2, 0, 0, 0, 0, 0, 50, 0}) + Pattern(22, 1),
     {.type = 2,
      .size = 30,
      .layoutSize = 58,
      .hasHeader = true,
      .header = {0, 0, 50},
      .hasDataLength = true,
      .dataLength = 50,
      .dataOffset = 8,
      .dataHeld = 22,
      .dataPresent = 22}},
    {"ReadReplyOfSevenBytesLacksTheLengthHighByte",
     0,
     B({2, 1, 0x80, 0, 0, 0, 0xC8}),
     {.type = 2,
      .size = 7,
      .layoutSize = 208,
      .header = {1, 128, 200},
      .dataLength = 200,
      .dataOffset = 7}},
    {"ReadRequestOfFiveBytes",
     0,
     B({1, 3, 2, 1, 0}),
     {.type = 1, .size = 5, .layoutSize = 8, .header = {3, 258, 0}}},
    {"WriteReplyWithoutStatus",
     0,
     B({4, 1, 1, 0, 0, 0x80, 5, 0}),
     {.type = 4, .size = 8, .layoutSize = 9, .hasHeader = true, .header = {1, 0x80000001u, 5}}},
    {"WriteTypeByteAlone", 0, B({3}), {.type = 3, .size = 1, .layoutSize = 8, .dataOffset = 1}},
    {"DataOfTwoBytesLacksTheLengthHighByte",
     0,
     B({5, 0xFF}),
     {.type = 5, .size = 2, .layoutSize = 258, .dataLength = 255, .dataOffset = 2}},
    {"RegisterReplyTypeByteAlone", 0, B({7}), {.type = 7, .size = 1, .layoutSize = 2}},

    // Padded: bytes behind the layout are held but not part of any field.
    {"ReadReplyLongerThanItsLength",
     0,
     B({2, 0, 0, 0, 0, 0, 2, 0, 1, 2, 3, 4, 5}),
     {.type = 2,
      .size = 13,
      .layoutSize = 10,
      .complete = true,
      .hasHeader = true,
      .header = {0, 0, 2},
      .hasDataLength = true,
      .dataLength = 2,
      .dataOffset = 8,
      .dataHeld = 5,
      .dataPresent = 2}},
    {"RegisterReplyPaddedTo20Bytes",
     0,
     B({7, 1}) + Pattern(18, 0xEE),
     {.type = 7, .size = 20, .layoutSize = 2, .complete = true, .hasResult = true, .result = 1}},
    {"WriteReplyPadded",
     0,
     B({4, 0, 0, 0, 0, 0, 0, 0, 0, 0xEE, 0xEE}),
     {.type = 4,
      .size = 11,
      .layoutSize = 9,
      .complete = true,
      .hasHeader = true,
      .hasStatus = true}},
    {"LengthFieldFFFFInAnEightByteReply",
     0,
     B({2, 0, 0, 0, 0, 0, 0xFF, 0xFF}),
     {.type = 2,
      .size = 8,
      .layoutSize = 8 + 65535,
      .hasHeader = true,
      .header = {0, 0, 65535},
      .hasDataLength = true,
      .dataLength = 65535,
      .dataOffset = 8}},

    // Codes outside the format: type and size only.
    {"UnknownCode", 0, B({9, 1, 2, 3, 4, 5, 6, 7, 8}), {.type = 9, .size = 9}},
    {"CodeZero", 0, B({0}), {.size = 1}},

    // A layout laid over whatever arrived (byte 0 is still reported).
    {"DataTakenAsReadReply",
     MSG_READ_REPLY,
     B({5, 20, 0}) + Pattern(20, 1),
     {.type = 5,
      .size = 23,
      .layoutSize = 8 + 0x0504,
      .hasHeader = true,
      .header = {20, 0x03020100, 0x0504},
      .hasDataLength = true,
      .dataLength = 0x0504,
      .dataOffset = 8,
      .dataHeld = 15,
      .dataPresent = 15}},
    {"RegisterReplyTakenAsWriteReply",
     MSG_WRITE_REPLY,
     B({7, 1}),
     {.type = 7, .size = 2, .layoutSize = 9, .header = {1, 0, 0}}},
    {"PushedWriteTakenAsWriteReply",
     MSG_WRITE_REPLY,
     B({3, 1, 0, 0, 0, 0, 1, 0, 0x77}),
     {.type = 3,
      .size = 9,
      .layoutSize = 9,
      .complete = true,
      .hasHeader = true,
      .header = {1, 0, 1},
      .hasStatus = true,
      .status = 0x77}},
    {"NotALayout", 0x55, B({2, 3, 2, 1, 0, 0, 16, 0}), {.type = 2, .size = 8}},
};

// gtest finds this function through the namespace of its argument, so it must stay in the same
// namespace as DecodeCase.
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, ReadsTheseFields) {
    const DecodeCase& c = GetParam();
    const ExpectedView& e = c.expected;
    // Held in a buffer of its own size, so that a read past the end is caught
    // by the sanitizers and valgrind.
    Bytes datagram = c.datagram;
    // The decoded data pointer points into the local datagram, so the view may not be used after
    // that vector is gone.
    MessageView v;
    // Filled with a value other than zero first, so that a field the decoder leaves unset fails
    // against the zeros in the expected view.
    std::memset(&v, 0xEE, sizeof v);
    bool decoded = c.layout == 0 ? Message_Decode(datagram.data(),
                                                  static_cast<std::int32_t>(datagram.size()), v)
                                 : Message_DecodeAs(c.layout, datagram.data(),
                                                    static_cast<std::int32_t>(datagram.size()), v);
    // Decoding succeeds for unknown types as well: a datagram of one byte with code 0 returns true
    // with just its size reported. False is kept for input that cannot be read at all.
    ASSERT_TRUE(decoded);
    EXPECT_EQ(v.type, e.type);
    EXPECT_EQ(v.size, e.size);
    EXPECT_EQ(v.layoutSize, e.layoutSize);
    EXPECT_EQ(v.complete, e.complete);
    EXPECT_EQ(v.hasHeader, e.hasHeader);
    // The header values are compared even when hasHeader is false, since the partly read values
    // are part of what the decoder promises.
    EXPECT_EQ(v.header.area, e.header.area);
    EXPECT_EQ(v.header.address, e.header.address);
    EXPECT_EQ(v.header.length, e.header.length);
    EXPECT_EQ(v.hasDataLength, e.hasDataLength);
    EXPECT_EQ(v.dataLength, e.dataLength);
    // Comparing addresses and not contents shows that the view refers to the caller's datagram and
    // holds no copy.
    const std::uint8_t* data = e.dataOffset < 0 ? nullptr : datagram.data() + e.dataOffset;
    EXPECT_EQ(v.data, data);
    EXPECT_EQ(v.dataHeld, e.dataHeld);
    EXPECT_EQ(v.dataPresent, e.dataPresent);
    EXPECT_EQ(v.hasStatus, e.hasStatus);
    EXPECT_EQ(v.status, e.status);
    EXPECT_EQ(v.hasResult, e.hasResult);
    EXPECT_EQ(v.result, e.result);
    EXPECT_EQ(v.hasRegistration, e.hasRegistration);
    EXPECT_EQ(v.registration, e.registration);
}

INSTANTIATE_TEST_SUITE_P(Datagrams, Decode, ::testing::ValuesIn(DECODE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Decode, NothingToReadGivesAnEmptyView) {
    // The buffer really has 8001 bytes, so the case one byte over the limit describes memory that
    // exists and is refused for its length alone.
    const Bytes oversized = Pattern(MAX_DATAGRAM + 1, 2);
    const struct {
        const char* name;
        const std::uint8_t* datagram;
        std::int32_t length;
    } cases[] = {
        {"Empty", oversized.data(), 0},
        {"NegativeLength", oversized.data(), -1},
        {"OneByteOverMaxDatagram", oversized.data(), MAX_DATAGRAM + 1},
        {"NoBuffer", nullptr, 8},
    };
    for (const auto& c : cases) {
        // Both entry points must refuse the same input; 0 selects Message_Decode as in the table
        // above. It is spelled as a std::uint8_t because a braced list in a range-for needs
        // elements of one type.
        for (std::uint8_t layout : {std::uint8_t{0}, MSG_READ_REPLY}) {
            MessageView v;
            // The fill makes the zero checks below meaningful: they pass only if the decoder
            // clears the view before it returns false.
            std::memset(&v, 0xEE, sizeof v);
            bool decoded = layout == 0 ? Message_Decode(c.datagram, c.length, v)
                                       : Message_DecodeAs(layout, c.datagram, c.length, v);
            EXPECT_FALSE(decoded) << c.name;
            EXPECT_EQ(v.size, 0) << c.name;
            EXPECT_EQ(v.type, 0) << c.name;
            EXPECT_EQ(v.data, nullptr) << c.name;
            EXPECT_FALSE(v.complete || v.hasHeader || v.hasDataLength || v.hasStatus ||
                         v.hasResult || v.hasRegistration)
                << c.name;
        }
    }
}

} // namespace

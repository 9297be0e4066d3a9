// The bytes every builder puts on the wire, and the little-endian helpers.
#include "wire.h"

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
    static std::uint8_t out[MAX_DATAGRAM + 1];
    std::memset(out, 0xEE, sizeof out);
    std::int32_t size = builder(out);
    EXPECT_GE(size, 1);
    EXPECT_LE(size, MAX_DATAGRAM);
    EXPECT_EQ(out[size], 0xEE) << "builder wrote past the size it reported";
    return Bytes(out, out + size);
}

struct BuildCase {
    const char* name;
    std::function<std::int32_t(std::uint8_t*)> builder;
    Bytes expected;
};

const Bytes DATA_7992 = Pattern(7992, 1);
const Bytes DATA_7997 = Pattern(7997, 9);
const Bytes DATA_5 = B({0xA0, 0xA1, 0xA2, 0xA3, 0xA4});

const BuildCase BUILD_CASES[] = {
    {"ReadOf16BytesAtAddress258InArea3",
     [](std::uint8_t* out) {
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
         return Message_BuildRead(out, BlockHeader{1, 0, MAX_BLOCK});
     },
     B({1, 1, 0, 0, 0, 0, 0x38, 0x1F})},
    {"AddressAllFourBytesLowFirst",
     [](std::uint8_t* out) {
         return Message_BuildRead(out, BlockHeader{0, 0x12345678, 511});
     },
     B({1, 0, 0x78, 0x56, 0x34, 0x12, 0xFF, 0x01})},
    {"AddressMinusOneIsFourFF",
     [](std::uint8_t* out) {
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
         return Message_BuildWrite(out, BlockHeader{2, 1, 0}, nullptr);
     },
     B({3, 2, 1, 0, 0, 0, 0, 0})},
    {"WriteOfFiveBytes",
     [](std::uint8_t* out) {
         return Message_BuildWrite(out, BlockHeader{4, 0x01020304, 5}, DATA_5.data());
     },
     B({3, 4, 4, 3, 2, 1, 5, 0}) + DATA_5},
    {"WriteOfMaxBlockFillsMaxDatagram",
     [](std::uint8_t* out) {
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

class WireBuild : public ::testing::TestWithParam<BuildCase> {};

TEST_P(WireBuild, PutsExactlyTheseBytes) {
    EXPECT_EQ(Build(GetParam().builder), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Messages, WireBuild, ::testing::ValuesIn(BUILD_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Wire, LimitsFollowFromMaxDatagram) {
    EXPECT_EQ(MAX_DATAGRAM, 8000);
    EXPECT_EQ(MAX_BLOCK, 7992);
    EXPECT_EQ(MAX_DATA_PAYLOAD, 7997);
}

struct ReadCase {
    const char* name;
    Bytes bytes;
    std::uint32_t value;
};

TEST(Wire, Read16And32AreLittleEndianAndUnsigned) {
    const ReadCase read16[] = {
        {"C8_00", B({0xC8, 0x00}), 200},
        {"FF_01", B({0xFF, 0x01}), 511},
        {"FF_FF", B({0xFF, 0xFF}), 65535},
        {"00_80", B({0x00, 0x80}), 32768},
    };
    for (const ReadCase& c : read16)
        EXPECT_EQ(Wire_Read16(c.bytes.data()), c.value) << c.name;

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
    const BlockHeader headers[] = {{0, 0, 0}, {0xFF, 0xFFFFFFFFu, 0xFFFF}, {3, 0x80000001u, 7992}};
    for (const BlockHeader& h : headers) {
        BlockHeader_Write(message, h);
        BlockHeader back = BlockHeader_Read(message);
        EXPECT_EQ(back.area, h.area);
        EXPECT_EQ(back.address, h.address);
        EXPECT_EQ(back.length, h.length);
    }
}

} // namespace

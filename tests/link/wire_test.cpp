#include "wire.h"

#include <gtest/gtest.h>

#include "scripted_peer.h"

using namespace tavrix;
using tavrix::test::B;
using tavrix::test::Bytes;

TEST(Wire, ReadOf16BytesAtAddress258InArea3) {
    std::uint8_t out[MAX_DATAGRAM];
    std::int32_t size = Message_BuildRead(out, BlockHeader{3, 258, 16});
    EXPECT_EQ(Bytes(out, out + size), B({1, 3, 2, 1, 0, 0, 16, 0}));
}

// Pushed messages through the live receiver thread into the ring and out of
// Mem_Receive.
#include "client_fixture.h"

using namespace tavrix;
using namespace tavrix::test;

namespace {

using Ring = ConnectedClient;

// A pushed data message whose one data byte tells it apart.
Bytes Numbered(int n) {
    return B({MSG_DATA, 1, 0, n});
}
// What a take should yield for Numbered(n): the same bytes without the leading type, so
// Numbered(5) comes out as 1, 0, 5.
Bytes NumberedPayload(int n) {
    return B({1, 0, n});
}

TEST_F(Ring, MessagesComeOutInArrivalOrder) {
    for (int n = 1; n <= 3; ++n)
        ASSERT_TRUE(PushStored(Numbered(n)));
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(Take(), NumberedPayload(n));
    EXPECT_EQ(Take(), Bytes{});
}

// The ring expected here has 20 slots: push 21 lands on message 1, where the reader still stands,
// so 21 comes out first, then 2 to 20.
TEST_F(Ring, TwentyOnePushesOverwriteTheOldest) {
    for (int n = 1; n <= 21; ++n)
        ASSERT_TRUE(PushStored(Numbered(n))) << n;
    EXPECT_EQ(Take(), NumberedPayload(21));
    for (int n = 2; n <= 20; ++n)
        EXPECT_EQ(Take(), NumberedPayload(n)) << n;
    // The reader is back at the slot of message 21, which its take has emptied.
    EXPECT_EQ(Take(), Bytes{});
}

// At most 15 messages wait at once, so none is overwritten, while the 45 pushes pass the end of
// the 20 slots at least twice.
TEST_F(Ring, TakesFollowTheWriterAcrossTheWrap) {
    for (int round = 0; round < 3; ++round) {
        for (int n = 0; n < 15; ++n)
            ASSERT_TRUE(PushStored(Numbered(round * 15 + n)));
        for (int n = 0; n < 15; ++n)
            EXPECT_EQ(Take(), NumberedPayload(round * 15 + n));
        EXPECT_EQ(Take(), Bytes{});
    }
}

TEST_F(Ring, PayloadIsTheMessageWithoutItsTypeByte) {
    const Bytes data10 = Pattern(10, 1);
    ASSERT_TRUE(PushStored(B({MSG_DATA, 10, 0}) + data10));
    EXPECT_EQ(Take(), B({10, 0}) + data10) << "13-byte data message: 12 bytes";
    ASSERT_TRUE(PushStored(B({MSG_WRITE, 2, 1, 0, 0, 0, 5, 0}) + Pattern(5)));
    EXPECT_EQ(Take(), B({2, 1, 0, 0, 0, 5, 0}) + Pattern(5)) << "write of 5: 12 bytes";
}

TEST_F(Ring, WriteAndDataWithEqualBytesAreDeliveredAlike) {
    const Bytes rest = B({2, 1, 0, 0, 0, 1, 0, 9});
    ASSERT_TRUE(PushStored(B({MSG_WRITE}) + rest));
    ASSERT_TRUE(PushStored(B({MSG_DATA}) + rest));
    EXPECT_EQ(Take(), rest);
    EXPECT_EQ(Take(), rest);
}

TEST_F(Ring, MaxDatagramIsDeliveredAs7999Bytes) {
    // With the type byte in front the message is exactly MAX_DATAGRAM bytes long.
    const Bytes payload = Pattern(MAX_DATAGRAM - 1, 3);
    ASSERT_TRUE(PushStored(B({MSG_DATA}) + payload));
    EXPECT_EQ(Take(), payload);
}

TEST_F(Ring, OneByteMoreThanMaxDatagramNeverArrives) {
    Push(B({MSG_DATA}) + Pattern(MAX_DATAGRAM));
    Settle();
    EXPECT_EQ(Take(), Bytes{});
}

// A type byte alone would leave a slot that reads as empty and stall every
// later message until the ring wraps; it is dropped instead.
TEST_F(Ring, TypeByteAloneIsDroppedAndLaterMessagesFlow) {
    ASSERT_TRUE(PushStored(Numbered(1)));
    Push(B({MSG_DATA}));
    Push(B({MSG_WRITE}));
    ASSERT_TRUE(PushStored(Numbered(2)));
    EXPECT_EQ(Take(), NumberedPayload(1));
    // Had either bare type byte taken a slot, this take would come back empty.
    EXPECT_EQ(Take(), NumberedPayload(2));
    EXPECT_EQ(Take(), Bytes{});
}

TEST_F(Ring, AnswersThatAwaitNothingNeverReachTheRing) {
    // No call is waiting for these replies; the requests and the message led by 9 must stay out of
    // the ring as well.
    Push(RegisterReply(1));
    Push(B({MSG_READ_REPLY, 0, 0, 0, 0, 0, 1, 0, 42}));
    Push(B({MSG_WRITE_REPLY, 0, 0, 0, 0, 0, 0, 0, 1}));
    Push(B({MSG_READ, 0, 0, 0, 0, 0, 0, 0}));
    Push(B({MSG_REGISTER, 1}));
    Push(B({9, 1, 2}));
    Settle();
    EXPECT_EQ(Take(), Bytes{});
}

TEST_F(Ring, ForeignSenderIsNeverTakenIn) {
    // Where the foreign address cannot be observed, the empty take below would prove nothing.
    if (!ForeignSourceIsSeen()) GTEST_SKIP() << FOREIGN_SOURCE_UNSEEN;
    ScriptedPeer foreign("127.0.0.2");
    foreign.SendTo(clientPort, Numbered(66));
    Settle();
    EXPECT_EQ(Take(), Bytes{});
}

TEST_F(Ring, PeerFromAnotherPortIsTakenIn) {
    ScriptedPeer samePeerOtherPort("127.0.0.1");
    // Read before sending, or a message stored at once could move the cursor unnoticed and the
    // wait would miss it.
    std::int32_t before = RingWriteCursor();
    samePeerOtherPort.SendTo(clientPort, Numbered(5));
    ASSERT_TRUE(WaitRingMovesFrom(before));
    EXPECT_EQ(Take(), NumberedPayload(5));
}

using RingUnconnected = FreshClient;

TEST_F(RingUnconnected, ReceiveBeforeConnectGivesZeroAndLeavesTheDestination) {
    std::uint8_t destination[MAX_RECEIVE_BYTES];
    // A nonzero fill tells an untouched buffer from one that was cleared.
    std::memset(destination, 0x3C, sizeof destination);
    EXPECT_EQ(Mem_Receive(destination), 0);
    for (std::uint8_t b : destination)
        ASSERT_EQ(b, 0x3C);
}

} // namespace

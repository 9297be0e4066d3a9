// Mem_Connect, Mem_Close and Mem_TransData: endpoint, peer, ring and thread
// across connects and closes, and the one-way data message.
#include <climits>

#include "client_fixture.h"
#include "endpoint.h"

using namespace tavrix;
using namespace tavrix::test;

namespace {

bool PeerIsZero() {
    const PeerAddress& p = Client.link.peer;
    return p.port == 0 && p.address[0] == 0 && p.address[1] == 0 && p.address[2] == 0 &&
           p.address[3] == 0;
}

void ExpectUnconnected(std::int32_t references) {
    EXPECT_EQ(Client.link.endpoint, ENDPOINT_NONE);
    EXPECT_EQ(Client.receiver.handle, 0u);
    EXPECT_TRUE(PeerIsZero());
    EXPECT_EQ(platform::Sockets_References(), references);
}

// MARKER is MARKER_DATA as it travels: the type, the count 1 as two bytes with the low one first,
// then the byte itself.
const Bytes MARKER_DATA = B({0xAA});
const Bytes MARKER = B({MSG_DATA, 1, 0, 0xAA});

// Sends the marker data message and waits until the peer has it: whatever
// the peer received before it was sent before it.
std::vector<Datagram> ReceivedUpToMarker(const ScriptedPeer& peer) {
    // Needs a working connection: without an endpoint this send returns -1 and the loop below runs
    // to its deadline.
    EXPECT_EQ(Mem_TransData(MARKER_DATA.data(), 1), 1);
    auto deadline = Clock::now() + 2s;
    for (;;) {
        auto all = peer.Received();
        // Comparing the last datagram is enough, as nothing is sent after the marker. It is taken
        // off, so the caller sees just what came before it.
        if (!all.empty() && all.back().bytes == MARKER) {
            all.pop_back();
            return all;
        }
        if (Clock::now() > deadline) {
            ADD_FAILURE() << "marker did not arrive";
            return all;
        }
        std::this_thread::sleep_for(1ms);
    }
}

using Lifecycle = FreshClient;

TEST_F(Lifecycle, ConnectTwiceOnTheSamePortEmptiesTheRing) {
    ScriptedPeer peer;
    std::int32_t references = platform::Sockets_References();
    std::uint16_t port = FreePort();
    ASSERT_EQ(Mem_Connect("127.0.0.1", peer.Port(), port), 1);
    ASSERT_EQ(LocalPortOf(Client.link.endpoint), port);
    // Read before the push: the receiver may store the message at once, and a cursor read later
    // would already include it.
    std::int32_t before = RingWriteCursor();
    peer.SendTo(port, B({MSG_DATA, 1, 0, 1}));
    ASSERT_TRUE(WaitRingMovesFrom(before));

    ASSERT_EQ(Mem_Connect("127.0.0.1", peer.Port(), port), 1)
        << "the first endpoint is closed first";
    EXPECT_EQ(LocalPortOf(Client.link.endpoint), port);
    // One more, not two: the second connect gave back the reference of the first.
    EXPECT_EQ(platform::Sockets_References(), references + 1);
    EXPECT_EQ(Take(), Bytes{}) << "messages not taken are gone";

    before = RingWriteCursor();
    peer.SendTo(port, B({MSG_DATA, 1, 0, 2}));
    ASSERT_TRUE(WaitRingMovesFrom(before)) << "the new receiver runs";
    // The ring hands out a message without its type byte, so MSG_DATA, 1, 0, 2 is taken as 1, 0,
    // 2.
    EXPECT_EQ(Take(), B({1, 0, 2}));
    Mem_Close();
    ExpectUnconnected(references);
}

TEST_F(Lifecycle, PortHeldByAnotherSocketFailsUntilAFreePortIsGiven) {
    ScriptedPeer peer;
    std::int32_t references = platform::Sockets_References();
    ASSERT_EQ(Mem_Connect("127.0.0.1", peer.Port(), 0), 1);

    std::int32_t holder = Endpoint_Open(0, 0);
    ASSERT_TRUE(Endpoint_IsOpen(holder));
    EXPECT_EQ(Mem_Connect("10.9.8.7", 999, LocalPortOf(holder)), -1);
    EXPECT_EQ(Client.link.endpoint, ENDPOINT_FAILED);
    EXPECT_EQ(Client.receiver.handle, 0u) << "no receiver thread after a failed open";
    EXPECT_EQ(Client.link.peer.port, peer.Port()) << "a failed open leaves the peer";
    EXPECT_EQ(Client.link.peer.address[0], 127);

    EXPECT_EQ(Mem_TransData(MARKER_DATA.data(), 1), -1);
    std::uint8_t destination[8];
    EXPECT_EQ(Mem_Read(0, 0, 8, destination), -1) << "(after about 3 s with no endpoint)";

    ASSERT_EQ(Mem_Connect("127.0.0.1", peer.Port(), 0), 1);
    EXPECT_EQ(ReceivedUpToMarker(peer).size(), 0u) << "nothing went out while the open had failed";
    Mem_Close();
    Endpoint_Close(holder);
    ExpectUnconnected(references);
}

TEST_F(Lifecycle, CloseBeforeConnectAndTwiceInARowDoNothing) {
    std::int32_t references = platform::Sockets_References();
    Mem_Close();
    ExpectUnconnected(references);

    ScriptedPeer peer;
    references = platform::Sockets_References();
    ASSERT_EQ(Mem_Connect("127.0.0.1", peer.Port(), 0), 1);
    EXPECT_NE(Client.receiver.handle, 0u);
    Mem_Close();
    ExpectUnconnected(references);
    Mem_Close();
    ExpectUnconnected(references);
    EXPECT_EQ(Mem_TransData(MARKER_DATA.data(), 1), -1) << "no endpoint after the close";
}

TEST_F(Lifecycle, ConnectMovesToTheNewPeer) {
    ScriptedPeer first, second;
    ASSERT_EQ(Mem_Connect("127.0.0.1", first.Port(), 0), 1);
    ASSERT_EQ(Mem_Connect("127.0.0.1", second.Port(), 0), 1);
    EXPECT_EQ(ReceivedUpToMarker(second).size(), 0u);
    EXPECT_EQ(first.Count(), 0u);
    Mem_Close();
}

using ConnectedLifecycle = ConnectedClient;

// A close leaves the ring alone, unlike a connect, which empties it: both messages can still be
// taken in order, without an endpoint or a receiver.
TEST_F(ConnectedLifecycle, MessagesPushedBeforeCloseAreStillDelivered) {
    ASSERT_TRUE(PushStored(B({MSG_DATA, 1, 0, 1})));
    ASSERT_TRUE(PushStored(B({MSG_WRITE, 1, 2, 3, 4, 5, 0, 0})));
    Mem_Close();
    EXPECT_EQ(Take(), B({1, 0, 1}));
    EXPECT_EQ(Take(), B({1, 2, 3, 4, 5, 0, 0}));
    EXPECT_EQ(Take(), Bytes{});
}

using TransData = FreshClient;

TEST_F(TransData, BeforeConnectFails) {
    EXPECT_EQ(Mem_TransData(MARKER_DATA.data(), 1), -1);
    // Null with a count of 0 is accepted once connected (EmptyWithoutData), so -1 here comes from
    // the missing endpoint, not from the arguments.
    EXPECT_EQ(Mem_TransData(nullptr, 0), -1);
}

// A result of 1 means sent and 0 refused for its arguments. `sentSize` counts the 3 header bytes
// too, so 10 data bytes make 13.
struct TransDataCase {
    const char* name;
    std::int32_t count;
    bool noData; // pass a null data pointer
    std::int32_t result;
    std::int32_t sentSize; // 0: nothing may be sent
};
void PrintTo(const TransDataCase& c, std::ostream* os) {
    *os << c.name;
}

// 65536 + 3 keeps just 3 in its low 16 bits: a count cut to the header's two bytes before the
// range check would pass as a short message. No case has a count of 1, so none can be mistaken for
// the marker.
const TransDataCase TRANS_DATA_CASES[] = {
    {"Empty", 0, false, 1, 3},
    {"EmptyWithoutData", 0, true, 1, 3},
    {"TenBytes", 10, false, 1, 13},
    {"MaxTransData", 7996, false, 1, 7999},
    {"OneOverMaxTransDataRefused", 7997, false, 0, 0},
    {"Over16BitsRefused", 65536 + 3, false, 0, 0},
    {"MinusOneRefused", -1, false, 0, 0},
    {"MostNegativeRefused", INT_MIN, false, 0, 0},
    {"NoDataForACountRefused", 5, true, 0, 0},
};

class TransDataSent : public ConnectedClient,
                      public ::testing::WithParamInterface<TransDataCase> {};

TEST_P(TransDataSent, BuildsOneDataMessage) {
    const TransDataCase& c = GetParam();
    // Longer than the largest count, 65539, so that even a case wrongly let through would read
    // inside the buffer.
    static const Bytes data = Pattern(70000, 1);
    EXPECT_EQ(Mem_TransData(c.noData ? nullptr : data.data(), c.count), c.result);
    auto sent = ReceivedUpToMarker(peer);
    if (c.sentSize == 0) {
        EXPECT_EQ(sent.size(), 0u) << "nothing sent";
        return;
    }
    ASSERT_EQ(sent.size(), 1u);
    const Bytes& message = sent[0].bytes;
    ASSERT_EQ(static_cast<std::int32_t>(message.size()), c.sentSize);
    // The count goes low byte first: 7996 is 0x1F3C, sent as 0x3C, 0x1F.
    EXPECT_EQ(Bytes(message.begin(), message.begin() + 3),
              B({MSG_DATA, c.count & 0xFF, (c.count >> 8) & 0xFF}));
    EXPECT_EQ(Bytes(message.begin() + 3, message.end()),
              Bytes(data.begin(), data.begin() + c.count));
    EXPECT_EQ(sent[0].sourcePort, clientPort);
}

INSTANTIATE_TEST_SUITE_P(Counts, TransDataSent, ::testing::ValuesIn(TRANS_DATA_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

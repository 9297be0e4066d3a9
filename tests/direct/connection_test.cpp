// Mem_Connect: keeping or replacing the endpoint, failed opens; Mem_TransData.
#include "direct_fixture.h"

using namespace tavrix;
using namespace tavrix::test;

namespace {

constexpr std::uint8_t ANY[4] = {0, 0, 0, 0};

// A socket that holds a local port for the length of a test.
class PortBlocker {
  public:
    PortBlocker() {
        platform::Sockets_Start();
        socket_ = platform::Socket_CreateUdp();
        EXPECT_EQ(platform::Socket_Bind(socket_, ANY, 0), 0);
        port_ = platform::Socket_LocalPort(socket_);
    }
    ~PortBlocker() {
        platform::Socket_Close(socket_);
        platform::Sockets_Cleanup();
    }
    std::uint16_t Port() const { return port_; }

  private:
    platform::SocketHandle socket_;
    std::uint16_t port_;
};

std::uint16_t OtherFreePort(std::uint16_t than) {
    std::uint16_t port = FreePort();
    while (port == than)
        port = FreePort();
    return port;
}

// The next pushed message from the connected peer, polled for up to a second.
std::int32_t ReceiveSoon(std::uint8_t* data) {
    std::uint8_t area = 0;
    std::uint32_t address = 0;
    for (int i = 0; i < 1000; ++i) {
        std::int32_t count = Mem_Receive(&area, &address, data);
        if (count > 0) return count;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

std::int32_t ReceiveOnce() {
    std::uint8_t area = 0;
    std::uint32_t address = 0;
    static std::uint8_t data[MAX_DATAGRAM];
    return Mem_Receive(&area, &address, data);
}

const Bytes WAITING = B({MSG_DATA, 4, 0}) + Pattern(4, 40);
const Bytes LATER = B({MSG_DATA, 6, 0}) + Pattern(6, 60);

} // namespace

struct SecondConnect {
    const char* name;
    bool fixedFirstPort; // false: local port 0
    bool samePort;
    bool keeps;
};
void PrintTo(const SecondConnect& c, std::ostream* os) {
    *os << c.name;
}

class ConnectAgain : public FreshDirectClient,
                     public ::testing::WithParamInterface<SecondConnect> {};

// A second Mem_Connect to another peer keeps the endpoint exactly when it
// names the same local port, and a kept endpoint keeps what waits in it.
TEST_P(ConnectAgain, KeepsTheEndpointOnlyForTheSameLocalPort) {
    const SecondConnect& c = GetParam();
    ScriptedPeer first;
    ScriptedPeer second;
    std::uint16_t firstPort = c.fixedFirstPort ? FreePort() : 0;
    std::uint16_t secondPort = c.samePort ? firstPort : OtherFreePort(firstPort);
    std::int32_t references = platform::Sockets_References(); // the peers' own

    ASSERT_EQ(Mem_Connect(first.Address(), first.Port(), firstPort), 1);
    std::int32_t endpoint = DirectClient.link.endpoint;
    std::uint16_t boundPort = ClientPort();
    if (c.fixedFirstPort) {
        EXPECT_EQ(boundPort, firstPort);
    }
    second.SendTo(boundPort, WAITING);
    ASSERT_TRUE(ArrivedAtClient());

    ASSERT_EQ(Mem_Connect(second.Address(), second.Port(), secondPort), 1);
    EXPECT_EQ(platform::Sockets_References(), references + 1); // a replaced endpoint was closed
    std::uint8_t data[MAX_DATAGRAM] = {};
    if (c.keeps) {
        EXPECT_EQ(DirectClient.link.endpoint, endpoint);
        EXPECT_EQ(ClientPort(), boundPort);
        EXPECT_EQ(ReceiveOnce(), 4);
    } else {
        EXPECT_EQ(ClientPort(), secondPort);
        EXPECT_EQ(ReceiveOnce(), 0); // it waited in the endpoint that was closed
    }
    // Sends go to the new peer.
    ASSERT_EQ(Mem_TransData(data, 1), 1);
    EXPECT_TRUE(second.WaitForCount(1, std::chrono::seconds(1)));
    EXPECT_EQ(first.Count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Direct, ConnectAgain,
                         ::testing::Values(SecondConnect{"SamePort", true, true, true},
                                           SecondConnect{"PortZeroTwice", false, true, true},
                                           SecondConnect{"OtherPort", true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The peers around a datagram from the scripted peer at 127.0.0.1 that waits
// in the endpoint through a reconnect on the same local port.
struct PeerChange {
    const char* name;
    const char* before;
    const char* after;
    std::int32_t result;
};
void PrintTo(const PeerChange& c, std::ostream* os) {
    *os << c.name;
}

class WaitingThroughAReconnect : public FreshDirectClient,
                                 public ::testing::WithParamInterface<PeerChange> {};

// A waiting datagram is judged by the peer in place when it is taken; taken,
// it is gone either way.
TEST_P(WaitingThroughAReconnect, IsJudgedByTheNewPeer) {
    const PeerChange& c = GetParam();
    ScriptedPeer peer;
    std::uint16_t port = FreePort();
    ASSERT_EQ(Mem_Connect(c.before, peer.Port(), port), 1);
    peer.SendTo(port, WAITING);
    ASSERT_TRUE(ArrivedAtClient());
    ASSERT_EQ(Mem_Connect(c.after, peer.Port(), port), 1);
    EXPECT_EQ(ReceiveOnce(), c.result);

    ASSERT_EQ(Mem_Connect(peer.Address(), peer.Port(), port), 1);
    EXPECT_EQ(ReceiveOnce(), 0);
    peer.SendTo(port, LATER);
    std::uint8_t data[MAX_DATAGRAM] = {};
    EXPECT_EQ(ReceiveSoon(data), 6);
    EXPECT_EQ(Bytes(data, data + 6), Pattern(6, 60));
}

INSTANTIATE_TEST_SUITE_P(
    Direct, WaitingThroughAReconnect,
    ::testing::Values(PeerChange{"AcceptedFromTheNewPeer", "127.0.0.2", "127.0.0.1", 4},
                      PeerChange{"DroppedFromTheOldPeer", "127.0.0.1", "127.0.0.2", 0}),
    [](const auto& info) { return std::string(info.param.name); });

using DirectConnect = FreshDirectClient;

// A failed open leaves no endpoint in use and the peer as it was; the next
// Mem_Connect opens a new endpoint, even on the port of the earlier one.
TEST_F(DirectConnect, ReopensAfterAFailedOpen) {
    ScriptedPeer peer;
    PortBlocker blocker;
    std::int32_t references = platform::Sockets_References();
    std::uint16_t port = OtherFreePort(blocker.Port());
    ASSERT_EQ(Mem_Connect(peer.Address(), peer.Port(), port), 1);

    EXPECT_EQ(Mem_Connect("127.0.0.2", 9, blocker.Port()), -1);
    EXPECT_EQ(DirectClient.link.endpoint, ENDPOINT_FAILED);
    EXPECT_EQ(DirectClient.link.peer.port, peer.Port());
    EXPECT_EQ(Bytes(DirectClient.link.peer.address, DirectClient.link.peer.address + 4),
              B({127, 0, 0, 1}));
    EXPECT_EQ(DirectClient.localPort, port);
    std::uint8_t byte = 1;
    EXPECT_EQ(Mem_TransData(&byte, 1), -1);
    EXPECT_EQ(ReceiveOnce(), 0);

    // The earlier endpoint was closed before the failed open: its port is free.
    ASSERT_EQ(Mem_Connect(peer.Address(), peer.Port(), port), 1);
    EXPECT_TRUE(Endpoint_IsOpen(DirectClient.link.endpoint));
    EXPECT_EQ(ClientPort(), port);
    EXPECT_EQ(platform::Sockets_References(), references + 1); // the failed open's went too
    EXPECT_EQ(Mem_TransData(&byte, 1), 1);
    EXPECT_TRUE(peer.WaitForCount(1, std::chrono::seconds(1)));
}

TEST_F(DirectConnect, FirstConnectThatFailsCanBeRepeated) {
    ScriptedPeer peer;
    PortBlocker blocker;
    EXPECT_EQ(Mem_Connect(peer.Address(), peer.Port(), blocker.Port()), -1);
    EXPECT_EQ(DirectClient.link.peer.port, 0);
    ASSERT_EQ(Mem_Connect(peer.Address(), peer.Port(), 0), 1);
    std::uint8_t byte = 1;
    EXPECT_EQ(Mem_TransData(&byte, 1), 1);
    EXPECT_TRUE(peer.WaitForCount(1, std::chrono::seconds(1)));
}

// Only the low 16 bits of either port count, also when the local port is
// compared with the one in use.
TEST_F(DirectConnect, PortsCountByTheirLow16Bits) {
    ScriptedPeer peer;
    std::uint16_t port = FreePort();
    ASSERT_EQ(Mem_Connect(peer.Address(), peer.Port() | 0x30000, port | 0x10000), 1);
    EXPECT_EQ(ClientPort(), port);
    std::int32_t endpoint = DirectClient.link.endpoint;
    ASSERT_EQ(Mem_Connect(peer.Address(), peer.Port(), port), 1);
    EXPECT_EQ(DirectClient.link.endpoint, endpoint);
    std::uint8_t byte = 1;
    EXPECT_EQ(Mem_TransData(&byte, 1), 1);
    EXPECT_TRUE(peer.WaitForCount(1, std::chrono::seconds(1)));
}

TEST_F(DirectConnect, NothingGoesOutOrComesInBeforeTheFirstConnect) {
    std::uint8_t byte = 1;
    EXPECT_EQ(Mem_TransData(&byte, 1), -1);
    EXPECT_EQ(ReceiveOnce(), 0);
}

struct DataCase {
    const char* name;
    std::int32_t length;
    bool noData;
};
void PrintTo(const DataCase& c, std::ostream* os) {
    *os << c.name;
}

class TransData : public DirectClientTest, public ::testing::WithParamInterface<DataCase> {};

// One MSG_DATA, sent once: 5, the length low byte first, the data.
TEST_P(TransData, SendsOneDataMessage) {
    const DataCase& c = GetParam();
    Bytes data = Pattern(static_cast<std::size_t>(c.length), 9);
    EXPECT_EQ(Mem_TransData(c.noData ? nullptr : data.data(), c.length), 1);
    ASSERT_TRUE(peer.WaitForCount(1, std::chrono::seconds(1)));
    EXPECT_EQ(peer.Received()[0].bytes, B({MSG_DATA, c.length & 0xFF, c.length >> 8}) + data);
    EXPECT_TRUE(NothingSentAfter(1)) << "sent once";
}

INSTANTIATE_TEST_SUITE_P(Direct, TransData,
                         ::testing::Values(DataCase{"Empty", 0, false},
                                           DataCase{"EmptyWithoutBuffer", 0, true},
                                           DataCase{"Short", 300, false},
                                           DataCase{"FillsTheLargestDatagram", 7997, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The server's address: dotted quads, IPv6 literals and host names read at
// open, the socket's family following the server's, and a datagram taken
// only from the server's whole address.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "address_lookup.h"
#include "destinations.h"
#include "server_address.h"
#include "session_fixture.h"
#include "socket_ready.h"
#include "test_seams.h"

namespace tavrix::test {
namespace {

using SessionAddresses = SessionTest;
using platform::AddressFamily;
using platform::SocketAddress;

// A name under the reserved top-level domain that never resolves (RFC 6761).
constexpr const char* UNRESOLVABLE = "tavrix-tests.invalid";

// A text of exactly `length` bytes that reads as a host name under .invalid:
// labels of 63 bytes at most, dots between them.
std::string NameOfLength(std::size_t length) {
    const std::string tail = ".invalid";
    std::string name;
    while (name.size() + tail.size() < length)
        name += (name.size() % 64 == 63) ? '.' : 'a';
    if (name.back() == '.') name.back() = 'b';
    return name + tail;
}

SocketAddress V6(std::initializer_list<std::pair<int, int>> set, std::uint16_t port,
                 std::uint32_t scope = 0) {
    SocketAddress address{};
    address.family = AddressFamily::IPv6;
    for (auto [at, value] : set)
        address.bytes[at] = static_cast<std::uint8_t>(value);
    address.port = port;
    address.scope = scope;
    return address;
}

SocketAddress V4(int a, int b, int c, int d, std::uint16_t port) {
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
                                   static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(d)};
    return platform::SocketAddress_IPv4(bytes, port);
}

// The server check on each datagram, over every part of the address: a
// check that looked at four bytes only, or at the bytes without the family,
// takes a stranger's datagram for the server's.
TEST_F(SessionAddresses, OnlyTheServersWholeAddressAndPortAreTheServer) {
    const SocketAddress v6Server =
        V6({{0, 0x20}, {1, 0x01}, {2, 0x0d}, {3, 0xb8}, {15, 0x17}}, 5000);
    const SocketAddress v4Server = V4(192, 0, 2, 17, 5000);
    const SocketAddress linkLocal = V6({{0, 0xfe}, {1, 0x80}, {15, 1}}, 5000, 3);
    struct Case {
        const char* name;
        SocketAddress server;
        SocketAddress source;
        bool isServer;
    };
    std::vector<Case> cases = {
        {"IPv6: the same", v6Server, v6Server, true},
        {"IPv6: another port", v6Server,
         V6({{0, 0x20}, {1, 1}, {2, 0x0d}, {3, 0xb8}, {15, 0x17}}, 5001), false},
        {"IPv6: the first byte", v6Server,
         V6({{0, 0x21}, {1, 1}, {2, 0x0d}, {3, 0xb8}, {15, 0x17}}, 5000), false},
        {"IPv6: a middle byte", v6Server,
         V6({{0, 0x20}, {1, 1}, {2, 0x0d}, {3, 0xb8}, {8, 1}, {15, 0x17}}, 5000), false},
        {"IPv6: the last byte", v6Server,
         V6({{0, 0x20}, {1, 1}, {2, 0x0d}, {3, 0xb8}, {15, 0x18}}, 5000), false},
        {"IPv6 server, IPv4 source of its first four bytes", v6Server,
         V4(0x20, 1, 0x0d, 0xb8, 5000), false},
        {"IPv4: the same", v4Server, v4Server, true},
        {"IPv4: another port", v4Server, V4(192, 0, 2, 17, 5001), false},
        {"IPv4: another address", v4Server, V4(192, 0, 2, 18, 5000), false},
        {"IPv4 server, IPv6 source of its four bytes first", v4Server,
         V6({{0, 192}, {1, 0}, {2, 2}, {3, 17}}, 5000), false},
        {"IPv4 server, its v4-mapped IPv6 address", v4Server,
         V6({{10, 0xff}, {11, 0xff}, {12, 192}, {13, 0}, {14, 2}, {15, 17}}, 5000), false},
        {"a zone: the same interface", linkLocal, linkLocal, true},
        {"a zone: another interface", linkLocal, V6({{0, 0xfe}, {1, 0x80}, {15, 1}}, 5000, 4),
         false},
        {"no zone named: any interface", V6({{0, 0xfe}, {1, 0x80}, {15, 1}}, 5000), linkLocal,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ServerAddress_Is(c.server, c.source), c.isServer);
    }
}

// Sessions share what is out towards one server only when it is the same
// server by its whole address: a record kept by four bytes would put an IPv6
// server with a stranger, and cut one's limit for the other's losses.
TEST_F(SessionAddresses, OnlyTheSameWholeAddressSharesADestination) {
    const SocketAddress server = V6({{0, 0x20}, {1, 0x01}, {2, 0x0d}, {3, 0xb8}, {15, 0x17}}, 5000);
    const SocketAddress linkLocal = V6({{0, 0xfe}, {1, 0x80}, {15, 1}}, 5000, 3);
    Destination* first = Destination_Join(server);
    ASSERT_NE(first, nullptr);
    Destination* again = Destination_Join(server);
    EXPECT_EQ(again, first) << "the same server";
    const SocketAddress others[] = {
        V6({{0, 0x20}, {1, 0x01}, {2, 0x0d}, {3, 0xb8}, {14, 1}, {15, 0x17}}, 5000),
        V6({{0, 0x20}, {1, 0x01}, {2, 0x0d}, {3, 0xb8}, {15, 0x17}}, 5001),
        V4(0x20, 0x01, 0x0d, 0xb8, 5000),
        linkLocal,
        V6({{0, 0xfe}, {1, 0x80}, {15, 1}}, 5000, 4),
    };
    for (const SocketAddress& other : others) {
        Destination* joined = Destination_Join(other);
        EXPECT_NE(joined, first);
        Destination_Leave(joined);
    }
    Destination_Leave(again);
    Destination_Leave(first);
}

// What each text opens, or why it does not: numeric texts that only the
// system's looser readers of IPv4 would take, blanks and control bytes, and
// bad IPv6 literals are bad arguments; a name the resolver does not know is a
// failure of the system's, like a refused bind.
TEST_F(SessionAddresses, EachTextOpensOrIsRefusedForWhatItIs) {
    ReferencePeer server(1);
    constexpr std::int32_t OPENS = 1;
    struct Case {
        const char* name;
        std::string text;
        std::int32_t result; // OPENS, or the result
        bool needsIpv6;
    };
    const std::string longestName = NameOfLength(255);
    std::vector<Case> cases = {
        {"dotted quad", "127.0.0.1", OPENS, false},
        {"IPv6 loopback", "::1", OPENS, true},
        {"IPv6 loopback in full", "0:0:0:0:0:0:0:1", OPENS, true},
        {"v4-mapped: read as IPv4", "::ffff:127.0.0.1", OPENS, false},
        {"link-local with a zone by number", "fe80::1%1", OPENS, true},
        {"a name", "localhost", OPENS, false},
        {"empty", "", TAVRIX_BAD_ARGUMENT, false},
        {"a blank first", " 127.0.0.1", TAVRIX_BAD_ARGUMENT, false},
        {"a blank last", "localhost ", TAVRIX_BAD_ARGUMENT, false},
        {"a blank inside", "local host", TAVRIX_BAD_ARGUMENT, false},
        {"a tab", "local\thost", TAVRIX_BAD_ARGUMENT, false},
        {"a line end", "localhost\n", TAVRIX_BAD_ARGUMENT, false},
        {"a control byte", "local\x01host", TAVRIX_BAD_ARGUMENT, false},
        {"delete", "localhost\x7f", TAVRIX_BAD_ARGUMENT, false},
        {"a byte longer than a name may be", NameOfLength(256), TAVRIX_BAD_ARGUMENT, false},
        {"two fields", "127.1", TAVRIX_BAD_ARGUMENT, false},
        {"one number", "2130706433", TAVRIX_BAD_ARGUMENT, false},
        {"hexadecimal fields", "0x7f.0.0.1", TAVRIX_BAD_ARGUMENT, false},
        {"a hexadecimal last field", "127.0.0.0x1", TAVRIX_BAD_ARGUMENT, false},
        {"a dot after four fields", "127.0.0.1.", TAVRIX_BAD_ARGUMENT, false},
        {"a sign", "127.0.0.+1", TAVRIX_BAD_ARGUMENT, false},
        {"a field above 255", "127.0.0.256", TAVRIX_BAD_ARGUMENT, false},
        {"IPv6: a bad digit", "::g", TAVRIX_BAD_ARGUMENT, false},
        {"IPv6: two gaps", "1::2::3", TAVRIX_BAD_ARGUMENT, false},
        {"IPv6: nine groups", "1:2:3:4:5:6:7:8:9", TAVRIX_BAD_ARGUMENT, false},
        {"IPv6: in brackets", "[::1]", TAVRIX_BAD_ARGUMENT, false},
        {"IPv6: with a port", "::1:5000:", TAVRIX_BAD_ARGUMENT, false},
        {"IPv6: an interface that does not exist", "fe80::1%tavrix-none", TAVRIX_BAD_ARGUMENT,
         false},
        {"a name that does not resolve", UNRESOLVABLE, TAVRIX_SOCKET_FAILED, false},
        {"the longest name, not resolving", longestName, TAVRIX_SOCKET_FAILED, false},
    };
    ASSERT_EQ(longestName.size(), 255u);
    const bool ipv6 = Ipv6LoopbackWorks();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsIpv6 && !ipv6) {
            std::printf("  skipped \"%s\": %s\n", c.name, IPV6_LOOPBACK_MISSING);
            continue;
        }
        std::int32_t result = Tavrix_Open(c.text.c_str(), server.Port(), 0, nullptr);
        if (c.result == OPENS) {
            EXPECT_GT(result, 0);
        } else {
            EXPECT_EQ(result, c.result);
        }
        if (result > 0) {
            EXPECT_EQ(Tavrix_Close(result), TAVRIX_OK);
        }
    }
    EXPECT_EQ(Tavrix_Open(nullptr, server.Port(), 0, nullptr), TAVRIX_BAD_ARGUMENT);
    EXPECT_EQ(server.Peer().Count(), 0u) << "nothing is sent by an open";
}

// Every call's datagrams go to the IPv6 server and its answers and pushed
// messages come back, on each road: a blocking call's, a started request's,
// a batch's, Tavrix_Send's, and the I/O thread's.
TEST_F(SessionAddresses, AnIpv6ServerIsReadWrittenAndHeard) {
    if (!Ipv6LoopbackWorks()) GTEST_SKIP() << IPV6_LOOPBACK_MISSING;
    ReferencePeer server(7, "::1");
    OpenSession session(server.Port(), nullptr, "::1");
    ASSERT_GT(session.Handle(), 0);

    EXPECT_EQ(Tavrix_Register(session, 3, 2000), 2);
    std::uint8_t read[16] = {};
    ASSERT_EQ(Tavrix_Read(session, 1, 40, sizeof read, read, 2000), 16);
    for (std::uint32_t i = 0; i < sizeof read; ++i)
        EXPECT_EQ(read[i], ServerByte(7, 40, i));
    const std::uint8_t written[4] = {1, 2, 3, 4};
    EXPECT_EQ(Tavrix_Write(session, 2, 8, sizeof written, written, 2000), 7);

    std::uint8_t started[8] = {};
    std::int32_t number = Tavrix_StartRead(session, 1, 100, sizeof started, started, 2000);
    ASSERT_GT(number, 0);
    std::int32_t taken = 0;
    std::int32_t result = 0;
    ASSERT_EQ(Tavrix_TakeCompleted(session, &taken, &result, 1, 2000), 1);
    EXPECT_EQ(taken, number);
    EXPECT_EQ(result, 8);
    EXPECT_EQ(started[7], ServerByte(7, 100, 7));

    std::int32_t areas[2] = {1, 1};
    std::uint32_t addresses[2] = {0, 50};
    std::int32_t lengths[2] = {4, 4};
    std::uint8_t batch[8] = {};
    std::int32_t results[2] = {};
    EXPECT_EQ(
        Tavrix_ReadBatch(session, 2, areas, addresses, lengths, batch, sizeof batch, results, 2000),
        2);
    EXPECT_EQ(batch[4], ServerByte(7, 50, 0));

    const std::uint8_t data[3] = {9, 8, 7};
    std::size_t before = server.Peer().Count();
    EXPECT_EQ(Tavrix_Send(session, data, sizeof data), TAVRIX_OK);
    ASSERT_TRUE(server.Peer().WaitForCount(before + 1, std::chrono::milliseconds(2000)));
    EXPECT_EQ(server.Peer().Received().back().bytes, B({MSG_DATA, 3, 0, 9, 8, 7}));

    server.Peer().SendTo(session.LocalPort(), B({MSG_DATA, 1, 0, 42}));
    TavrixPushed message{};
    message.size = sizeof message;
    std::uint8_t payload[8] = {};
    ASSERT_EQ(Tavrix_Receive(session, &message, payload, sizeof payload, 2000), 1);
    EXPECT_EQ(payload[0], 42);

    for (const Datagram& d : server.Peer().Received()) {
        EXPECT_EQ(d.source.family, AddressFamily::IPv6) << "an IPv6 socket sent it";
        EXPECT_EQ(d.sourcePort, session.LocalPort());
    }
    TavrixLink link = LinkOf(session);
    EXPECT_EQ(link.refused, 0);
    EXPECT_EQ(link.state, TAVRIX_LINK_ANSWERING);
}

// Each literal form reaches its server over a socket of the server's family:
// a v4-mapped address is the IPv4 server it carries.
TEST_F(SessionAddresses, EachLiteralFormReachesItsServer) {
    struct Case {
        const char* text;
        const char* server;
        AddressFamily family;
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1", AddressFamily::IPv4},
        {"::ffff:127.0.0.1", "127.0.0.1", AddressFamily::IPv4},
        {"::1", "::1", AddressFamily::IPv6},
        {"0:0:0:0:0:0:0:1", "::1", AddressFamily::IPv6},
    };
    const bool ipv6 = Ipv6LoopbackWorks();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.family == AddressFamily::IPv6 && !ipv6) {
            std::printf("  skipped \"%s\": %s\n", c.text, IPV6_LOOPBACK_MISSING);
            continue;
        }
        ReferencePeer server(3, c.server);
        OpenSession session(server.Port(), nullptr, c.text);
        ASSERT_GT(session.Handle(), 0);
        std::uint8_t read[2] = {};
        ASSERT_EQ(Tavrix_Read(session, 1, 5, sizeof read, read, 2000), 2);
        EXPECT_EQ(read[1], ServerByte(3, 5, 1));
        ASSERT_EQ(server.Peer().Count(), 1u);
        EXPECT_EQ(server.Peer().Received()[0].source.family, c.family);
    }
}

// A session's socket is of its server's family alone: its port stays free
// in the other family, so a datagram of the other family sent to that port
// never reaches the session (a stranger's socket bound there takes it).
class SessionOtherFamily
    : public SessionTest,
      public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(SessionOtherFamily, ADatagramOfTheOtherFamilyNeverReachesTheSession) {
    if (!Ipv6LoopbackWorks()) GTEST_SKIP() << IPV6_LOOPBACK_MISSING;
    auto [serverText, otherText] = GetParam();
    ReferencePeer server(1, serverText);
    ScriptedPeer stranger(otherText);
    platform::Sockets_Start();
    // The session's port taken in the other family too is the fault; another
    // program of the machine holding that number there by chance is not (a
    // test beside this one may hold thousands of ports of the other family),
    // and does not happen to twenty sessions in a row.
    std::unique_ptr<OpenSession> session;
    platform::SocketHandle guard = platform::INVALID_SOCKET_HANDLE;
    for (int attempt = 0; attempt < 20 && guard == platform::INVALID_SOCKET_HANDLE; ++attempt) {
        session = std::make_unique<OpenSession>(server.Port(), nullptr, serverText);
        ASSERT_GT(session->Handle(), 0);
        SocketAddress otherSide = LoopbackAddress(otherText, session->LocalPort());
        guard = platform::Socket_CreateUdpOf(otherSide.family);
        ASSERT_GE(guard, 0);
        if (platform::Socket_BindAddress(guard, otherSide) != 0) {
            platform::Socket_Close(guard);
            guard = platform::INVALID_SOCKET_HANDLE;
        }
    }
    ASSERT_NE(guard, platform::INVALID_SOCKET_HANDLE)
        << "the session's port is taken in the other family too";
    OpenSession& open = *session;
    stranger.SendTo(open.LocalPort(), B({MSG_DATA, 1, 0, 66}));
    EXPECT_TRUE(WaitReadable(guard, std::chrono::milliseconds(2000)))
        << "the stranger's datagram went to the other family's port";
    platform::Socket_Close(guard);
    platform::Sockets_Cleanup();

    server.Peer().SendTo(open.LocalPort(), B({MSG_DATA, 1, 0, 77}));
    TavrixPushed message{};
    message.size = sizeof message;
    std::uint8_t payload[8] = {};
    ASSERT_EQ(Tavrix_Receive(open, &message, payload, sizeof payload, 2000), 1);
    EXPECT_EQ(payload[0], 77);
    EXPECT_EQ(Tavrix_Receive(open, &message, payload, sizeof payload, 0), TAVRIX_NOTHING_WAITING);
    EXPECT_EQ(LinkOf(open).refused, 0);
}

INSTANTIATE_TEST_SUITE_P(Families, SessionOtherFamily,
                         ::testing::Values(std::make_pair("::1", "127.0.0.1"),
                                           std::make_pair("127.0.0.1", "::1")),
                         [](const auto& info) {
                             return std::string(info.param.first[0] == ':' ? "Ipv6Server"
                                                                           : "Ipv4Server");
                         });

// "localhost" is resolved as the system resolves it, and the session talks
// to the address it gave first.
TEST_F(SessionAddresses, LocalhostResolvesAndTheSessionWorks) {
    platform::Sockets_Start();
    SocketAddress expected{};
    bool resolved = platform::Address_Resolve("localhost", expected);
    platform::Sockets_Cleanup();
    ASSERT_TRUE(resolved) << "the system's resolver does not know localhost";
    bool ipv6 = expected.family == AddressFamily::IPv6;
    const SocketAddress loopback = LoopbackAddress(ipv6 ? "::1" : "127.0.0.1", 0);
    if (expected.family != loopback.family ||
        std::memcmp(expected.bytes, loopback.bytes, ipv6 ? 16 : 1) != 0)
        GTEST_SKIP() << "localhost resolves first to an address that is not the loopback "
                        "(127.0.0.1 or ::1) here";
    if (ipv6 && !Ipv6LoopbackWorks()) GTEST_SKIP() << IPV6_LOOPBACK_MISSING;

    ReferencePeer server(4, ipv6 ? "::1" : "127.0.0.1");
    OpenSession session(server.Port(), nullptr, "localhost");
    ASSERT_GT(session.Handle(), 0);
    std::uint8_t read[4] = {};
    ASSERT_EQ(Tavrix_Read(session, 1, 9, sizeof read, read, 2000), 4);
    EXPECT_EQ(read[3], ServerByte(4, 9, 3));
}

// A name that does not resolve ends the open as soon as the resolver says
// so, takes no handle and leaves no reference on the sockets library.
TEST_F(SessionAddresses, ANameThatDoesNotResolveFailsAtOnceAndLeavesNothing) {
    ReferencePeer server(1);
    std::int32_t references = platform::Sockets_References();
    OpenSession first(server.Port());
    ASSERT_GT(first.Handle(), 0);

    auto start = Clock::now();
    EXPECT_EQ(Tavrix_Open(UNRESOLVABLE, server.Port(), 0, nullptr), TAVRIX_SOCKET_FAILED);
    // The resolver's own time: on a machine whose resolver cannot reach its
    // servers this is its time limit, and the bound would not hold.
    EXPECT_LT(MillisecondsBetween(start, Clock::now()), Margin(3000));

    OpenSession second(server.Port());
    EXPECT_EQ(second.Handle(), first.Handle() + 1) << "a refused open takes no handle";
    second.Close();
    first.Close();
    EXPECT_EQ(platform::Sockets_References(), references);
}

} // namespace
} // namespace tavrix::test

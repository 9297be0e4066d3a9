// Each Endpoint_Open takes one reference on the Windows Sockets library and
// each Endpoint_Close of a handle other than 0 releases one; after the last
// release the library is down and every new socket call fails until the next
// start. No scripted peer in these tests: it would hold a reference of its own.
#include <winsock2.h>

#include <gtest/gtest.h>

#include "endpoint.h"
#include "fresh_threaded.h"
#include "platform.h"
#include "tavrix.h"
#include "test_seams.h"

using namespace tavrix;
using namespace tavrix::test;

namespace {

// True when the sockets library is down: a new socket cannot be made, and
// Windows says why.
bool SocketsLibraryIsDown() {
    platform::SocketHandle socket = platform::Socket_CreateUdp();
    if (socket != platform::INVALID_SOCKET_HANDLE) {
        platform::Socket_Close(socket);
        return false;
    }
    return WSAGetLastError() == WSANOTINITIALISED;
}

// No connection of the threaded build and no failing starts left over.
class SocketsPairing : public FreshClient {
  protected:
    void TearDown() override {
        platform::Sockets_FailNextStarts(0);
        FreshClient::TearDown();
    }
};

} // namespace

TEST_F(SocketsPairing, LastCloseStopsTheLibraryUntilTheNextOpen) {
    ASSERT_TRUE(SocketsLibraryIsDown()) << "nothing has started it yet";

    std::int32_t first = Endpoint_Open(0, SOCKET_BUFFER_BYTES);
    std::int32_t second = Endpoint_Open(0, SOCKET_BUFFER_BYTES);
    ASSERT_TRUE(Endpoint_IsOpen(first));
    ASSERT_TRUE(Endpoint_IsOpen(second));
    EXPECT_EQ(platform::Sockets_References(), 2);

    Endpoint_Close(first);
    EXPECT_EQ(platform::Sockets_References(), 1);
    EXPECT_FALSE(SocketsLibraryIsDown()) << "the second endpoint still holds a reference";
    EXPECT_NE(platform::Socket_LocalPort(second), 0);

    Endpoint_Close(second);
    EXPECT_EQ(platform::Sockets_References(), 0);
    EXPECT_TRUE(SocketsLibraryIsDown());

    std::int32_t again = Endpoint_Open(0, SOCKET_BUFFER_BYTES);
    EXPECT_TRUE(Endpoint_IsOpen(again)) << "the next open starts the library again";
    Endpoint_Close(again);
    EXPECT_TRUE(SocketsLibraryIsDown());
}

TEST_F(SocketsPairing, FailedOpenHoldsOneReferenceUntilItsClose) {
    std::int32_t holder = Endpoint_Open(0, SOCKET_BUFFER_BYTES);
    ASSERT_TRUE(Endpoint_IsOpen(holder));
    std::uint16_t port = platform::Socket_LocalPort(holder);

    std::int32_t failed = Endpoint_Open(port, SOCKET_BUFFER_BYTES);
    ASSERT_EQ(failed, ENDPOINT_FAILED);
    EXPECT_EQ(platform::Sockets_References(), 2);

    Endpoint_Close(failed);
    EXPECT_EQ(platform::Sockets_References(), 1);
    EXPECT_EQ(platform::Socket_LocalPort(holder), port) << "the holder's reference was not taken";

    Endpoint_Close(ENDPOINT_NONE);
    EXPECT_EQ(platform::Sockets_References(), 1) << "closing none releases nothing";

    Endpoint_Close(holder);
    EXPECT_TRUE(SocketsLibraryIsDown());
}

// Through the exported calls: a failed Mem_Connect leaves -1, which the next
// Mem_Connect closes (one release), and Mem_Close releases the last reference.
TEST_F(SocketsPairing, ConnectAndCloseBalanceTheLibrary) {
    std::int32_t holder = Endpoint_Open(0, SOCKET_BUFFER_BYTES);
    ASSERT_TRUE(Endpoint_IsOpen(holder));
    std::uint16_t heldPort = platform::Socket_LocalPort(holder);

    EXPECT_EQ(Mem_Connect("127.0.0.1", 9, heldPort), -1);
    EXPECT_EQ(platform::Sockets_References(), 2);
    EXPECT_EQ(Mem_Connect("127.0.0.1", 9, 0), 1);
    EXPECT_EQ(platform::Sockets_References(), 2)
        << "the failed open's reference went, a new one came";
    EXPECT_EQ(Mem_Connect("127.0.0.1", 9, 0), 1);
    EXPECT_EQ(platform::Sockets_References(), 2);

    Mem_Close();
    EXPECT_EQ(platform::Sockets_References(), 1);
    Mem_Close();
    EXPECT_EQ(platform::Sockets_References(), 1) << "a second close has nothing to release";

    Endpoint_Close(holder);
    EXPECT_TRUE(SocketsLibraryIsDown());
    std::uint8_t data[1] = {0};
    EXPECT_EQ(Mem_TransData(data, 1), -1);
}

// A start that Windows refused holds no reference, so the close of its
// endpoint must not release one: that would be another holder's (here the
// first endpoint's; in a host, the host's own).
TEST_F(SocketsPairing, CloseAfterARefusedStartReleasesNothing) {
    std::int32_t holder = Endpoint_Open(0, SOCKET_BUFFER_BYTES);
    ASSERT_TRUE(Endpoint_IsOpen(holder));

    platform::Sockets_FailNextStarts(1);
    std::int32_t second = Endpoint_Open(0, SOCKET_BUFFER_BYTES);
    ASSERT_TRUE(Endpoint_IsOpen(second)) << "the library is up through the holder's reference";
    EXPECT_EQ(platform::Sockets_References(), 1);

    Endpoint_Close(second);
    EXPECT_EQ(platform::Sockets_References(), 1);
    EXPECT_FALSE(SocketsLibraryIsDown()) << "the holder's reference was released";

    Endpoint_Close(holder);
    EXPECT_TRUE(SocketsLibraryIsDown());
}

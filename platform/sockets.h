// The sockets library and the datagram socket, IPv4 or IPv6.
//
// Sockets follow the Windows Sockets shape: a handle is a signed 32-bit
// value, -1 marks failure, and no function returns 0 as a valid handle, so
// callers can keep 0 for "no socket". None of these allocates.
#pragma once

#include <cstdint>

namespace tavrix::platform {

using SocketHandle = std::int32_t;
inline constexpr SocketHandle INVALID_SOCKET_HANDLE = -1;

// Takes one reference on the sockets library (Windows Sockets 2.0). The
// result is not reported: a failure shows in the next socket call. A no-op
// where the system needs no such start. On Windows the start, the cleanup
// and the first socket after them load and unload the library's provider
// DLLs, which takes the loader lock (see Module_Pin): neither is called while
// the calling thread holds a library lock.
void Sockets_Start();

// Releases one reference taken by Sockets_Start. After the last release, new
// socket calls fail until the next start (Windows); a no-op elsewhere. Under
// the Windows loader lock, where WSACleanup is forbidden, the reference is
// kept instead, and the next Sockets_Start takes it over; if the module is
// unloaded first, it stays with the process.
void Sockets_Cleanup();

// The two families of socket and address: IPv4 (AF_INET) and IPv6 (AF_INET6).
enum class AddressFamily : std::uint8_t { IPv4, IPv6 };

// An address of either family with its port, as the *Address socket calls
// below take and give it. Zero-filled, it is IPv4's any-address, port 0.
struct SocketAddress {
    AddressFamily family;
    std::uint8_t bytes[16]; // network order; IPv4 in the first four, the rest 0
    std::uint16_t port;     // host byte order
    std::uint32_t scope;    // IPv6 zone (an interface's index), 0 for none; IPv4 0
};

// An IPv4 address of four bytes in dotted order, with its port.
inline SocketAddress SocketAddress_IPv4(const std::uint8_t address[4], std::uint16_t port) {
    SocketAddress made{};
    made.family = AddressFamily::IPv4;
    for (int i = 0; i < 4; ++i)
        made.bytes[i] = address[i];
    made.port = port;
    return made;
}

// Creates an IPv4 datagram socket (AF_INET, SOCK_DGRAM, protocol 0) that no
// child process inherits. Returns its handle, never 0, or -1.
SocketHandle Socket_CreateUdp();

// Creates a datagram socket of `family`, as Socket_CreateUdp does. An IPv6
// socket takes IPv6 only (IPV6_V6ONLY set, whatever the system's default):
// IPv4 datagrams never reach it, as v4-mapped sources or otherwise, and it
// holds its port for IPv6 alone.
SocketHandle Socket_CreateUdpOf(AddressFamily family);

// Sets the socket's receive buffer size to `receiveBytes` and its send buffer
// size to `sendBytes`, each only where above 0 (0 leaves the system's).
// Failures are ignored.
void Socket_SetBufferSizes(SocketHandle socket, std::int32_t receiveBytes, std::int32_t sendBytes);
// The socket's receive buffer as the system reports it: the room datagrams
// are charged against while they wait (Linux reports twice what was asked,
// and charges each datagram more than its length). 0 when it cannot tell.
std::int32_t Socket_ReceiveBufferBytes(SocketHandle socket);
// The datagrams the system has thrown away since the socket opened because
// its receive buffer had no room for them, or -1 where the system keeps no
// such count for a socket (Windows).
std::int64_t Socket_DropCount(SocketHandle socket);

// Binds to the IPv4 address `address` (four bytes in dotted order; 0.0.0.0 is
// every local address) and `port` (host byte order, 0 lets the system choose).
// Returns 0, or -1 when the bind fails.
std::int32_t Socket_Bind(SocketHandle socket, const std::uint8_t address[4], std::uint16_t port);

// Binds to `local`, which is of the socket's family (its zero bytes are every
// local address of that family, its port 0 lets the system choose). Returns
// 0, or -1 when the bind fails.
std::int32_t Socket_BindAddress(SocketHandle socket, const SocketAddress& local);

// The local port the socket is bound to, host byte order, either family; 0
// when unknown.
std::uint16_t Socket_LocalPort(SocketHandle socket);

// Switches the socket to non-blocking mode. Failures are ignored.
void Socket_SetNonBlocking(SocketHandle socket);

// Sends `length` bytes as one datagram to `address`:`port`, no flags. Returns
// the count sent or -1. Never blocks on a non-blocking socket.
std::int32_t Socket_SendTo(SocketHandle socket, const std::uint8_t* bytes, std::int32_t length,
                           const std::uint8_t address[4], std::uint16_t port);

// Sends as Socket_SendTo does, to `to`, which is of the socket's family (its
// scope kept for a link-local IPv6 address).
std::int32_t Socket_SendToAddress(SocketHandle socket, const std::uint8_t* bytes,
                                  std::int32_t length, const SocketAddress& to);

// Socket_ReceiveFrom's result when no datagram is waiting.
inline constexpr std::int32_t RECEIVE_NOTHING_WAITING = -2;

// Takes the next waiting datagram off the socket into `buffer`. Returns its
// length (0 for an empty datagram) with its source address and port;
// RECEIVE_NOTHING_WAITING when nothing is waiting on a non-blocking socket; or
// -1 when the call fails and when the datagram was longer than `capacity` (it
// is taken off the socket all the same). Errors the system reports on
// unconnected datagram sockets, such as a reset after an unreachable port, are
// -1 like any other failure. Either negative result means nothing was
// received. Never blocks on a non-blocking socket.
std::int32_t Socket_ReceiveFrom(SocketHandle socket, std::uint8_t* buffer, std::int32_t capacity,
                                std::uint8_t sourceAddress[4], std::uint16_t* sourcePort);

// Receives as Socket_ReceiveFrom does, on a socket of either family, with the
// datagram's source as the system gave it in `source` (untouched unless the
// result is 0 or more).
std::int32_t Socket_ReceiveFromAddress(SocketHandle socket, std::uint8_t* buffer,
                                       std::int32_t capacity, SocketAddress& source);

// Closes the socket.
void Socket_Close(SocketHandle socket);

} // namespace tavrix::platform

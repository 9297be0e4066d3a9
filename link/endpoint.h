// The one UDP/IPv4 endpoint of the process, the peer it talks to, and the
// reading of the peer's dotted-quad address text; and the opening of a
// socket that every build shares, the session build's of either family.
#pragma once

#include <cstdint>

#include "sockets.h"

namespace tavrix {

// The server every datagram is sent to and every accepted datagram must come
// from.
struct PeerAddress {
    std::uint8_t address[4]; // dotted order: address[0] is the first number of the text
    std::uint16_t port;      // host byte order
};

// Endpoint handle values that are not sockets.
inline constexpr std::int32_t ENDPOINT_NONE = 0;
inline constexpr std::int32_t ENDPOINT_FAILED = -1;
static_assert(ENDPOINT_FAILED == platform::INVALID_SOCKET_HANDLE);

struct LinkState {
    std::int32_t endpoint; // ENDPOINT_NONE, ENDPOINT_FAILED, or an open endpoint
    PeerAddress peer;
};

// Socket buffer size the threaded build asks for.
inline constexpr std::int32_t SOCKET_BUFFER_BYTES = 30000;

// True for a handle that names an open endpoint.
inline bool Endpoint_IsOpen(std::int32_t endpoint) {
    return endpoint != ENDPOINT_NONE && endpoint != ENDPOINT_FAILED;
}

// Opens an endpoint with both socket buffers `socketBufferBytes` (0 leaves
// the system's), as Endpoint_OpenSocket does, and takes one reference on the
// sockets library whatever the outcome. Returns the handle, or
// ENDPOINT_FAILED; the caller hands either to Endpoint_Close exactly once.
std::int32_t Endpoint_Open(std::uint16_t localPort, std::int32_t socketBufferBytes);

// Closes an endpoint and releases the sockets-library reference of the open
// that produced it. ENDPOINT_FAILED releases only the reference; ENDPOINT_NONE
// does nothing.
void Endpoint_Close(std::int32_t endpoint);

// The two halves of each: the sockets-library reference, and the socket.
// Endpoint_Open is Endpoint_TakeReference and then Endpoint_OpenSocket;
// Endpoint_Close is Endpoint_CloseSocket and then, when it returns true,
// Endpoint_ReleaseReference. A caller that holds a lock of its own around the
// socket takes the reference before that lock and releases it after: the
// sockets library calls into the dynamic loader as it starts and cleans up,
// and the loader's lock may be held by a thread waiting for the caller's.
void Endpoint_TakeReference();
// The one way every build opens its socket: a non-blocking datagram socket
// of `family` bound to that family's every local address (0.0.0.0, or :: for
// an IPv6 socket, which takes IPv6 alone) and `localPort` (0 lets the system
// choose), its receive and send buffers set to `receiveBytes` and
// `sendBytes` where above 0 (0 leaves the system's), before the bind. The
// legacy builds open IPv4 sockets alone; the session build's follows its
// server. Returns the socket's handle, or ENDPOINT_FAILED
// (platform::INVALID_SOCKET_HANDLE) with nothing left open.
std::int32_t Endpoint_OpenSocket(std::uint16_t localPort, std::int32_t receiveBytes,
                                 std::int32_t sendBytes,
                                 platform::AddressFamily family = platform::AddressFamily::IPv4);
// Closes the socket of an open endpoint. Returns true when the handle owes
// the release of a reference (any handle but ENDPOINT_NONE).
bool Endpoint_CloseSocket(std::int32_t endpoint);
void Endpoint_ReleaseReference();

// Closes the socket of an open endpoint as its module is unloaded, and keeps
// the sockets-library reference of its open: the loader runs the unload,
// and the sockets library may not be released there (Windows forbids
// WSACleanup), so that one reference stays with the process. Any other value
// does nothing.
void Endpoint_CloseAtUnload(std::int32_t endpoint);

// Sends `length` bytes (0 to MAX_DATAGRAM) as one datagram to `peer`. Returns
// the count sent, or -1 on failure (no open endpoint, a length out of range,
// the system refused).
std::int16_t Endpoint_Send(std::int32_t endpoint, const std::uint8_t* bytes, std::int32_t length,
                           const PeerAddress& peer);

// What Endpoint_Receive did, for callers that go on after a refusal.
enum class ReceiveOutcome : std::uint8_t {
    Delivered,      // a datagram from the peer is in the buffer
    NothingWaiting, // nothing was taken (also: no open endpoint, a capacity out of range)
    Refused,        // a datagram or a receive error was taken and dropped; more may wait
};

// Takes at most one waiting datagram into `buffer`. Returns its length, 1 to
// `capacity`, when it came from the peer's IPv4 address (any source port).
// Returns 0 for nothing waiting, a failure, an empty datagram, one longer
// than `capacity` and one from any other address; such a datagram is gone.
// After 0 the buffer's content is undefined. `outcome`, where given, tells
// nothing waiting from a refusal.
std::int16_t Endpoint_Receive(std::int32_t endpoint, std::uint8_t* buffer, std::int32_t capacity,
                              const PeerAddress& peer, ReceiveOutcome* outcome = nullptr);

// Sets the address bytes of `peer` from dotted text such as "192.0.2.17".
// Each field is read like atoi (leading blanks, an optional sign, digits up to
// the first non-digit) and its low 8 bits are stored. A text of fewer than four
// fields sets only that many bytes. Characters beyond the fourth of a field and
// fields beyond the fourth are ignored: reading ends at the fourth ".", so a
// text of any length is safe. A null text counts as empty. The port is not
// touched.
void PeerAddress_Parse(const char* text, PeerAddress& peer);

} // namespace tavrix

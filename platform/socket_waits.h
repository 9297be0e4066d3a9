// Waiting on one socket: until a datagram waits on it (with a wake beside
// it), and until it has room for a datagram to send. Only the session build
// links it.
#pragma once

#include <atomic>
#include <cstdint>

#include "sockets.h"
#include "wakes.h"

namespace tavrix::platform {

// Results of Socket_WaitReadable: bits.
inline constexpr std::int32_t READY_NONE = 0;
inline constexpr std::int32_t READY_SOCKET = 1;
inline constexpr std::int32_t READY_WAKE = 2;

// Waits until `socket` has a datagram waiting, `wake` (0: none) is set, or
// `timeoutMs` (0 or more) passes. Returns the READY_ bits that hold (none
// after the time or a failure). Leaves the wake set. Only where
// Poller_CallersMayRead.
std::int32_t Socket_WaitReadable(SocketHandle socket, WakeHandle wake, std::int32_t timeoutMs);

// Sends `length` bytes as one datagram to `to`, as Socket_SendToAddress does,
// on a non-blocking socket that several threads may send on at once. Where the
// system has no room for the datagram at this moment ("would block": a full
// send buffer; under wine also while another thread's send on the same
// socket is under way), waits until the socket can take it, at most
// `timeoutMs` (0 or more) in all, and tries again. While it waits it looks at
// `*stop` (null: never stops) at least every SEND_STOP_LOOK_MS (on Windows
// the system timer may stretch a look to its tick) and gives up once it is
// true. Returns the count sent, or -1: refused, or no room in time.
inline constexpr std::int32_t SEND_STOP_LOOK_MS = 2;
std::int32_t Socket_SendToWithin(SocketHandle socket, const std::uint8_t* bytes,
                                 std::int32_t length, const SocketAddress& to,
                                 std::int32_t timeoutMs, const std::atomic<bool>* stop);

} // namespace tavrix::platform

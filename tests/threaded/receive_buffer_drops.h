// The system's count of datagrams dropped at a socket's full receive buffer,
// for tests that must tell a datagram the system threw away from one the
// library left waiting. Linux only (/proc/net/udp).
#pragma once

#include <cstdint>

namespace tavrix::test {

// Datagrams dropped so far at the receive buffer of the UDP socket bound to
// 0.0.0.0:`port`; -1 when no such socket is listed.
std::int64_t ReceiveBufferDrops(std::uint16_t port);

} // namespace tavrix::test

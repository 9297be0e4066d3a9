// Waiting for a socket to have something to read, for tests that must know a
// datagram has arrived before they look (a look at a non-blocking endpoint
// never waits). One implementation per system (socket_ready_posix.cpp,
// socket_ready_win32.cpp).
#pragma once

#include <chrono>
#include <cstdint>

namespace tavrix::test {

// Waits until `socket` (a platform socket handle, which an endpoint handle
// is) has a datagram waiting, or `timeout` passes. True when one waits. A
// datagram waits whatever the library later makes of it: from a foreign
// source, empty or oversized.
bool WaitReadable(std::int32_t socket, std::chrono::milliseconds timeout);

} // namespace tavrix::test

/*
 * Asks select about one socket, reading nothing from it.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <winsock2.h>

#include "socket_ready.h"

namespace tavrix::test {

bool WaitReadable(std::int32_t socket, std::chrono::milliseconds timeout) {
    fd_set readable;
    FD_ZERO(&readable);
    // Widened through unsigned, so a set top bit is not sign-extended.
    FD_SET(static_cast<SOCKET>(static_cast<std::uint32_t>(socket)), &readable);
    // 1500 ms becomes 1 s and 500000 microseconds.
    timeval limit{static_cast<long>(timeout.count() / 1000),
                  static_cast<long>(timeout.count() % 1000 * 1000)};
    return select(0, &readable, nullptr, nullptr, &limit) > 0;
}

} // namespace tavrix::test

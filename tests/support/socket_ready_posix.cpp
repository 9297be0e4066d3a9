/*
 * Waits with poll against a fixed deadline, so a signal that interrupts the wait does not lengthen
 * it.
 */
#include "socket_ready.h"

#include <cerrno>

#include <poll.h>

namespace tavrix::test {

bool WaitReadable(std::int32_t socket, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd waiting{socket, POLLIN, 0};
        int ready = poll(&waiting, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        // poll also wakes for errors nobody asked for; only POLLIN means a waiting datagram.
        if (ready > 0) return (waiting.revents & POLLIN) != 0;
        if (ready == 0 || errno != EINTR) return false;
    }
}

} // namespace tavrix::test

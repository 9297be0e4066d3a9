// Waiting on one socket on Linux: poll for a datagram together with a wake,
// and for room to send within a limit.
#include <cerrno>

#include <poll.h>

#include "clocks.h"
#include "socket_waits.h"

namespace tavrix::platform {

std::int32_t Socket_WaitReadable(SocketHandle socket, WakeHandle wake, std::int32_t timeoutMs) {
    pollfd watched[2] = {{socket, POLLIN, 0}, {static_cast<int>(Wake_Native(wake)), POLLIN, 0}};
    int count = wake != 0 ? 2 : 1;
    if (poll(watched, static_cast<nfds_t>(count), timeoutMs) <= 0) return READY_NONE;
    std::int32_t ready = READY_NONE;
    // An error or a hang-up shows as readable too: the receive that follows
    // takes it off the socket.
    if (watched[0].revents != 0) ready |= READY_SOCKET;
    if (count == 2 && watched[1].revents != 0) ready |= READY_WAKE;
    return ready;
}

std::int32_t Socket_SendToWithin(SocketHandle socket, const std::uint8_t* bytes,
                                 std::int32_t length, const SocketAddress& to,
                                 std::int32_t timeoutMs, const std::atomic<bool>* stop) {
    // The clock is read only once there is no room: most sends find it.
    std::int64_t deadline = -1;
    for (;;) {
        std::int32_t sent = Socket_SendToAddress(socket, bytes, length, to);
        if (sent >= 0 || length < 0 ||
            (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS))
            return sent;
        std::int64_t now = Monotonic_Microseconds();
        if (deadline < 0)
            deadline = now + static_cast<std::int64_t>(timeoutMs > 0 ? timeoutMs : 0) * 1000;
        std::int64_t left = deadline - now;
        if (left <= 0 || (stop != nullptr && stop->load())) return -1;
        std::int64_t lookMs = (left + 999) / 1000;
        pollfd watched{socket, POLLOUT, 0};
        poll(&watched, 1,
             static_cast<int>(lookMs < SEND_STOP_LOOK_MS ? lookMs : SEND_STOP_LOOK_MS));
    }
}

} // namespace tavrix::platform

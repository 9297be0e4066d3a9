// What the session build does with a socket beyond platform.h on Linux:
// waiting for it together with a wake, sending within a limit, and setting
// each buffer's size.
#include <cerrno>

#include <poll.h>
#include <sys/socket.h>

#include "poller.h"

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
    std::int64_t deadline =
        Monotonic_Microseconds() + static_cast<std::int64_t>(timeoutMs > 0 ? timeoutMs : 0) * 1000;
    for (;;) {
        std::int32_t sent = Socket_SendToAddress(socket, bytes, length, to);
        if (sent >= 0 || length < 0 ||
            (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS))
            return sent;
        std::int64_t left = deadline - Monotonic_Microseconds();
        if (left <= 0 || (stop != nullptr && stop->load())) return -1;
        std::int64_t lookMs = (left + 999) / 1000;
        pollfd watched{socket, POLLOUT, 0};
        poll(&watched, 1,
             static_cast<int>(lookMs < SEND_STOP_LOOK_MS ? lookMs : SEND_STOP_LOOK_MS));
    }
}

void Socket_SetEachBufferSize(SocketHandle socket, std::int32_t receiveBytes,
                              std::int32_t sendBytes) {
    if (receiveBytes > 0)
        setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &receiveBytes, sizeof receiveBytes);
    if (sendBytes > 0) setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &sendBytes, sizeof sendBytes);
}

} // namespace tavrix::platform

// Waiting on one socket on Windows: for room to send within a limit. Callers
// never wait for a datagram here (Poller_CallersMayRead is false), so
// Socket_WaitReadable finds nothing.
#include "socket_waits.h"
#include "clocks.h"
#include "win32.h"

namespace tavrix::platform {

// WSAENOBUFS too: Windows gives it where it has no buffer for the datagram
// at the moment.
std::int32_t Socket_SendToWithin(SocketHandle socket, const std::uint8_t* bytes,
                                 std::int32_t length, const SocketAddress& to,
                                 std::int32_t timeoutMs, const std::atomic<bool>* stop) {
    if (length < 0) return -1;
    std::int64_t deadline =
        Monotonic_Microseconds() + static_cast<std::int64_t>(timeoutMs > 0 ? timeoutMs : 0) * 1000;
    SOCKET handle = static_cast<SOCKET>(static_cast<std::uint32_t>(socket));
    for (;;) {
        std::int32_t sent = Socket_SendToAddress(socket, bytes, length, to);
        if (sent >= 0) return sent;
        int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK && error != WSAENOBUFS) return -1;
        std::int64_t left = deadline - Monotonic_Microseconds();
        if (left <= 0 || (stop != nullptr && stop->load())) return -1;
        std::int64_t look = left < SEND_STOP_LOOK_MS * 1000 ? left : SEND_STOP_LOOK_MS * 1000;
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(handle, &writable);
        timeval limit{static_cast<long>(look / 1000000), static_cast<long>(look % 1000000)};
        select(0, nullptr, &writable, nullptr, &limit);
    }
}

std::int32_t Socket_WaitReadable(SocketHandle, WakeHandle, std::int32_t) {
    return READY_NONE;
}

} // namespace tavrix::platform

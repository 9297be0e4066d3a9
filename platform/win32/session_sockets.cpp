// What the session build does with a socket beyond platform.h on Windows:
// setting each buffer's size. Callers never wait on a socket here
// (Poller_CallersMayRead is false), so Socket_WaitReadable finds nothing.
#include "poller.h"
#include "win32.h"

namespace tavrix::platform {

std::int32_t Socket_WaitReadable(SocketHandle, WakeHandle, std::int32_t) {
    return READY_NONE;
}

void Socket_SetEachBufferSize(SocketHandle socket, std::int32_t receiveBytes,
                              std::int32_t sendBytes) {
    SOCKET handle = static_cast<SOCKET>(static_cast<std::uint32_t>(socket));
    if (receiveBytes > 0)
        setsockopt(handle, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBytes),
                   sizeof receiveBytes);
    if (sendBytes > 0)
        setsockopt(handle, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&sendBytes),
                   sizeof sendBytes);
}

} // namespace tavrix::platform

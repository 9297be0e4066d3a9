// POSIX sockets (Linux): datagram sockets of either family, closed on exec.
#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "socket_addresses.h"
#include "sockets.h"
#include "test_seams.h"

namespace tavrix::platform {
namespace {

// Starts minus cleanups. No socket call here depends on it; it is only counted and reported.
std::atomic<std::int32_t> socketsReferences{0};
// Null means no fault is injected. These are atomic because one thread may set them while others
// are sending or receiving.
std::atomic<ReceiveFault> receiveFault{nullptr};
std::atomic<SendFault> sendFault{nullptr};
std::atomic<void (*)()> socketsCallHook{nullptr};

} // namespace

void Sockets_InjectCallHook(void (*hook)()) {
    socketsCallHook.store(hook);
}
void Sockets_Start() {
    // Loaded once into a local, so that a hook cleared between the test and the call cannot turn
    // into a call through null.
    if (void (*hook)() = socketsCallHook.load()) hook();
    socketsReferences.fetch_add(1);
}
void Sockets_Cleanup() {
    if (void (*hook)() = socketsCallHook.load()) hook();
    socketsReferences.fetch_sub(1);
}
std::int32_t Sockets_References() {
    return socketsReferences.load();
}

SocketHandle Socket_CreateUdpOf(AddressFamily family) {
    // Setting close-on-exec in the same call leaves no moment in which another thread's fork and
    // exec could inherit the descriptor.
    int fd = socket(SystemFamily(family), SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return INVALID_SOCKET_HANDLE;
    if (fd == 0) {
        // 0 stands for "no socket" above this layer; move off it.
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
        // Descriptor 0 is closed whether or not the duplicate was made, so a failure leaks
        // nothing. The duplicate is the lowest free descriptor from 1 up.
        close(fd);
        if (moved < 0) return INVALID_SOCKET_HANDLE;
        fd = moved;
    }
    int only = 1;
    // Must come before any bind, since Linux refuses to change this option on a bound socket.
    // Unlike a buffer size, a failure here is fatal: the socket might otherwise take IPv4 traffic
    // too.
    if (family == AddressFamily::IPv6 &&
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only) != 0) {
        close(fd);
        return INVALID_SOCKET_HANDLE;
    }
    return fd;
}

SocketHandle Socket_CreateUdp() {
    return Socket_CreateUdpOf(AddressFamily::IPv4);
}

void Socket_SetBufferSizes(SocketHandle socket, std::int32_t receiveBytes, std::int32_t sendBytes) {
    int receive = receiveBytes;
    int send = sendBytes;
    if (receive > 0) setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &receive, sizeof receive);
    if (send > 0) setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &send, sizeof send);
}

std::int32_t Socket_ReceiveBufferBytes(SocketHandle socket) {
    int bytes = 0;
    socklen_t size = sizeof bytes;
    if (getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bytes, &size) != 0 || bytes < 0) return 0;
    return bytes;
}

std::int64_t Socket_DropCount(SocketHandle socket) {
#if defined(__linux__)
    // The socket's memory figures (SO_MEMINFO, Linux 4.12): the last of the
    // nine is the drop count, the one a datagram refused for want of room adds to.
    constexpr int MEMORY_INFORMATION = 55; // SO_MEMINFO
    constexpr int FIGURES = 9;             // SK_MEMINFO_VARS
    constexpr int DROPS = 8;               // SK_MEMINFO_DROPS
    std::uint32_t figures[FIGURES] = {};
    socklen_t size = sizeof figures;
    // The kernel writes back how many bytes it filled in. The drop count is the ninth 32-bit
    // figure, so at least (8 + 1) * 4 = 36 bytes are needed; a shorter answer, or a kernel without
    // the option, gives -1.
    if (getsockopt(socket, SOL_SOCKET, MEMORY_INFORMATION, figures, &size) != 0 ||
        size < static_cast<socklen_t>((DROPS + 1) * sizeof figures[0]))
        return -1;
    // Widened from unsigned 32 bits, so a real count is never negative and cannot be mistaken for
    // -1.
    return figures[DROPS];
#else
    (void)socket;
    return -1;
#endif
}

// Each size is asked for on its own: a failed query gives -1 for that size and leaves the other
// valid.
SocketBufferSizes Socket_BufferSizes(SocketHandle socket) {
    int receive = -1;
    int send = -1;
    socklen_t size = sizeof receive;
    if (getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &receive, &size) != 0) receive = -1;
    // getsockopt overwrites the size with the length it returned, so it is set again before the
    // second call.
    size = sizeof send;
    if (getsockopt(socket, SOL_SOCKET, SO_SNDBUF, &send, &size) != 0) send = -1;
    return SocketBufferSizes{receive, send};
}

std::int32_t Socket_BindAddress(SocketHandle socket, const SocketAddress& local) {
    sockaddr_storage system;
    socklen_t size = SystemAddress_Make(local, system);
    return bind(socket, reinterpret_cast<const sockaddr*>(&system), size) == 0 ? 0 : -1;
}

std::int32_t Socket_Bind(SocketHandle socket, const std::uint8_t address[4], std::uint16_t port) {
    return Socket_BindAddress(socket, SocketAddress_IPv4(address, port));
}

std::uint16_t Socket_LocalPort(SocketHandle socket) {
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
    SocketAddress read{};
    // A socket not yet bound reads as port 0, the same result as a failure.
    return SocketAddress_Read(&local, size, read) ? read.port : 0;
}

void Socket_SetNonBlocking(SocketHandle socket) {
    int flags = fcntl(socket, F_GETFL, 0);
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and kept.
    if (flags >= 0) fcntl(socket, F_SETFL, flags | O_NONBLOCK);
}

std::int32_t Socket_SendToAddress(SocketHandle socket, const std::uint8_t* bytes,
                                  std::int32_t length, const SocketAddress& to) {
    // A negative length would turn into a huge size_t. errno is not set here, which is why
    // Socket_SendToWithin checks the length before it looks at errno.
    if (length < 0) return -1;
    SendFault fault = sendFault.load(std::memory_order_relaxed);
    SendFaultKind faultKind = fault != nullptr ? fault() : SendFaultKind::None;
    if (faultKind != SendFaultKind::None) {
        // The errno decides what Socket_SendToWithin does next: EPERM makes it return at once,
        // EAGAIN makes it wait for room and try again.
        errno = faultKind == SendFaultKind::Refused ? EPERM : EAGAIN;
        return -1;
    }
    sockaddr_storage destination;
    socklen_t size = SystemAddress_Make(to, destination);
    ssize_t sent = sendto(socket, bytes, static_cast<size_t>(length), 0,
                          reinterpret_cast<const sockaddr*>(&destination), size);
    return sent < 0 ? -1 : static_cast<std::int32_t>(sent);
}

std::int32_t Socket_SendTo(SocketHandle socket, const std::uint8_t* bytes, std::int32_t length,
                           const std::uint8_t address[4], std::uint16_t port) {
    return Socket_SendToAddress(socket, bytes, length, SocketAddress_IPv4(address, port));
}

std::int32_t Socket_ReceiveFromAddress(SocketHandle socket, std::uint8_t* buffer,
                                       std::int32_t capacity, SocketAddress& source) {
    ReceiveFault fault = receiveFault.load(std::memory_order_relaxed);
    // Checked before recvfrom, so an injected failure leaves the waiting datagram in the queue.
    if (fault != nullptr && fault()) return -1;
    if (capacity < 0) return -1;
    sockaddr_storage from{};
    socklen_t size = sizeof from;
    // Linux cuts an oversized datagram to the buffer and reports success;
    // MSG_TRUNC makes it report the datagram's real length so that it can be
    // refused, as the other platform does.
    ssize_t received = recvfrom(socket, buffer, static_cast<size_t>(capacity), MSG_TRUNC,
                                reinterpret_cast<sockaddr*>(&from), &size);
    // Only "would block" counts as nothing waiting; an interrupted call (EINTR) is -1 like other
    // errors.
    if (received < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? RECEIVE_NOTHING_WAITING : -1;
    // With a capacity of 1200, a datagram of 1500 bytes is reported as 1500 and refused. It has
    // already left the queue, and `source` is not written.
    if (received > capacity) return -1;
    SocketAddress_Read(&from, size, source);
    return static_cast<std::int32_t>(received);
}

std::int32_t Socket_ReceiveFrom(SocketHandle socket, std::uint8_t* buffer, std::int32_t capacity,
                                std::uint8_t sourceAddress[4], std::uint16_t* sourcePort) {
    SocketAddress source{};
    std::int32_t received = Socket_ReceiveFromAddress(socket, buffer, capacity, source);
    if (received < 0) return received;
    // Only the first four address bytes are passed on, which is a whole address for IPv4 alone.
    // The port pointer may be null, the address may not; neither is written when the receive
    // fails.
    std::memcpy(sourceAddress, source.bytes, 4);
    if (sourcePort != nullptr) *sourcePort = source.port;
    return received;
}

void Socket_Close(SocketHandle socket) {
    close(socket);
}

void Socket_InjectReceiveFault(ReceiveFault fault) {
    receiveFault.store(fault);
}

// Null ends the injection. Sends load the pointer with relaxed order, so storing it does not
// publish other data the fault function reads.
void Socket_InjectSendFault(SendFault fault) {
    sendFault.store(fault);
}

} // namespace tavrix::platform

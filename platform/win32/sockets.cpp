// Windows Sockets 2: the reference on the sockets library and datagram
// sockets of either family.
#include <atomic>
#include <cstring>

#include "socket_addresses.h"

namespace tavrix::platform {
namespace {

// References taken by a successful WSAStartup and not yet released.
std::atomic<std::int32_t> socketsReferences{0};
// Starts that failed and whose matching Sockets_Cleanup has not come yet. A
// failed WSAStartup holds no reference, so its cleanup must not release one:
// that would take away a reference of the host or of another caller.
std::atomic<std::int32_t> failedStarts{0};
std::atomic<ReceiveFault> receiveFault{nullptr};
std::atomic<SendFault> sendFault{nullptr};
std::atomic<void (*)()> socketsCallHook{nullptr};
std::atomic<std::int32_t> startsToFail{0};
// References a release under the loader lock kept, for the next start to
// take over (see Sockets_Cleanup).
std::atomic<std::int32_t> keptReferences{0};
// Held around this library's own WSAStartup and WSACleanup calls. Not every
// Windows Sockets keeps its count of starts safely against a start and a
// cleanup at once (wine's loses one now and then, and a later cleanup is then
// refused as not started). A thread that holds the loader lock calls without
// it: a thread waiting here for it must not be the one a start, which loads
// the providers, keeps waiting for the loader lock.
SRWLOCK startupLock = SRWLOCK_INIT;

class StartupGuard {
  public:
    StartupGuard() : held_(!LoaderLock_IsHeldHere()) {
        if (held_) AcquireSRWLockExclusive(&startupLock);
    }
    ~StartupGuard() {
        if (held_) ReleaseSRWLockExclusive(&startupLock);
    }
    StartupGuard(const StartupGuard&) = delete;
    StartupGuard& operator=(const StartupGuard&) = delete;

  private:
    bool held_;
};

SOCKET AsSocket(SocketHandle socket) {
    return static_cast<SOCKET>(static_cast<std::uint32_t>(socket));
}

// WSA_FLAG_NO_HANDLE_INHERIT, Windows 7 SP1 and later; older systems refuse
// the flag. Not every header names it.
constexpr DWORD NO_HANDLE_INHERIT = 0x80;

// A datagram socket that no child process inherits: a child the host starts
// with bInheritHandles (as for redirected output) would otherwise keep it,
// and its port, open until the child ends. Overlapped, as socket() makes it.
// Where the flag is refused, the socket is made without it and its handle
// then set not to be inherited.
SOCKET UdpSocket_Make(int family) {
    SOCKET made =
        WSASocketW(family, SOCK_DGRAM, 0, nullptr, 0, WSA_FLAG_OVERLAPPED | NO_HANDLE_INHERIT);
    if (made != INVALID_SOCKET) return made;
    made = socket(family, SOCK_DGRAM, 0);
    if (made != INVALID_SOCKET)
        SetHandleInformation(reinterpret_cast<HANDLE>(made), HANDLE_FLAG_INHERIT, 0);
    return made;
}

} // namespace

// Test seam of this platform alone: the next `count` starts fail as a
// refused WSAStartup would, without calling it.
void Sockets_FailNextStarts(std::int32_t count) {
    startsToFail.store(count);
}

void Sockets_InjectCallHook(void (*hook)()) {
    socketsCallHook.store(hook);
}

void Sockets_Start() {
    if (void (*hook)() = socketsCallHook.load()) hook();
    std::int32_t kept = keptReferences.load();
    while (kept > 0) {
        if (keptReferences.compare_exchange_weak(kept, kept - 1)) {
            socketsReferences.fetch_add(1);
            return;
        }
    }
    WSADATA data;
    std::int32_t toFail = startsToFail.load();
    bool refused = toFail > 0 && startsToFail.compare_exchange_strong(toFail, toFail - 1);
    StartupGuard serialised;
    if (!refused && WSAStartup(MAKEWORD(2, 0), &data) == 0)
        socketsReferences.fetch_add(1);
    else
        failedStarts.fetch_add(1);
}

void Sockets_Cleanup() {
    if (void (*hook)() = socketsCallHook.load()) hook();
    std::int32_t failed = failedStarts.load();
    while (failed > 0) {
        if (failedStarts.compare_exchange_weak(failed, failed - 1)) return;
    }
    // WSACleanup is forbidden under the loader lock (a close in a plug-in's
    // DLL_PROCESS_DETACH): the reference is kept, for the next start, or for
    // the process should this module be unloaded first.
    if (LoaderLock_IsHeldHere()) {
        keptReferences.fetch_add(1);
        socketsReferences.fetch_sub(1);
        return;
    }
    StartupGuard serialised;
    if (WSACleanup() == 0) socketsReferences.fetch_sub(1);
}

std::int32_t Sockets_References() {
    return socketsReferences.load();
}

// A SOCKET is a kernel handle, and Windows never hands out 0 as one. Handles
// are kept to 32 significant bits even on 64-bit Windows, so the narrowing
// keeps them whole. Should a layered provider still return 0, that socket is
// kept open while a second one is made, and the 0 is closed afterwards.
SocketHandle Socket_CreateUdpOf(AddressFamily family) {
    SOCKET made = UdpSocket_Make(SystemFamily(family));
    if (made == INVALID_SOCKET) return INVALID_SOCKET_HANDLE;
    if (made == 0) {
        SOCKET second = UdpSocket_Make(SystemFamily(family));
        closesocket(made);
        if (second == INVALID_SOCKET) return INVALID_SOCKET_HANDLE;
        made = second;
    }
    // Windows sets it by default; said here so that both systems agree.
    DWORD only = 1;
    if (family == AddressFamily::IPv6 &&
        setsockopt(made, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&only),
                   sizeof only) != 0) {
        closesocket(made);
        return INVALID_SOCKET_HANDLE;
    }
    return static_cast<SocketHandle>(static_cast<std::uint32_t>(made));
}

SocketHandle Socket_CreateUdp() {
    return Socket_CreateUdpOf(AddressFamily::IPv4);
}

void Socket_SetBufferSizes(SocketHandle socket, std::int32_t receiveBytes, std::int32_t sendBytes) {
    int receive = receiveBytes;
    int send = sendBytes;
    if (receive > 0)
        setsockopt(AsSocket(socket), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receive),
                   sizeof receive);
    if (send > 0)
        setsockopt(AsSocket(socket), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&send),
                   sizeof send);
}

std::int32_t Socket_ReceiveBufferBytes(SocketHandle socket) {
    SOCKET handle = static_cast<SOCKET>(static_cast<std::uint32_t>(socket));
    int bytes = 0;
    int size = sizeof bytes;
    if (getsockopt(handle, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&bytes), &size) != 0 ||
        bytes < 0)
        return 0;
    return bytes;
}

// Winsock keeps no count of the datagrams a socket's full buffer refused.
std::int64_t Socket_DropCount(SocketHandle) {
    return -1;
}

SocketBufferSizes Socket_BufferSizes(SocketHandle socket) {
    int receive = -1;
    int send = -1;
    int size = sizeof receive;
    if (getsockopt(AsSocket(socket), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&receive),
                   &size) != 0)
        receive = -1;
    size = sizeof send;
    if (getsockopt(AsSocket(socket), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&send),
                   &size) != 0)
        send = -1;
    return SocketBufferSizes{receive, send};
}

std::int32_t Socket_BindAddress(SocketHandle socket, const SocketAddress& local) {
    sockaddr_storage system;
    int size = SystemAddress_Make(local, system);
    return bind(AsSocket(socket), reinterpret_cast<const sockaddr*>(&system), size) == 0 ? 0 : -1;
}

std::int32_t Socket_Bind(SocketHandle socket, const std::uint8_t address[4], std::uint16_t port) {
    return Socket_BindAddress(socket, SocketAddress_IPv4(address, port));
}

std::uint16_t Socket_LocalPort(SocketHandle socket) {
    sockaddr_storage local{};
    int size = sizeof local;
    if (getsockname(AsSocket(socket), reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
    SocketAddress read{};
    return SocketAddress_Read(&local, static_cast<std::size_t>(size), read) ? read.port : 0;
}

void Socket_SetNonBlocking(SocketHandle socket) {
    u_long nonBlocking = 1;
    ioctlsocket(AsSocket(socket), FIONBIO, &nonBlocking);
}

std::int32_t Socket_SendToAddress(SocketHandle socket, const std::uint8_t* bytes,
                                  std::int32_t length, const SocketAddress& to) {
    if (length < 0) return -1;
    SendFault fault = sendFault.load(std::memory_order_relaxed);
    SendFaultKind faultKind = fault != nullptr ? fault() : SendFaultKind::None;
    if (faultKind != SendFaultKind::None) {
        WSASetLastError(faultKind == SendFaultKind::Refused ? WSAEACCES : WSAEWOULDBLOCK);
        return -1;
    }
    sockaddr_storage destination;
    int size = SystemAddress_Make(to, destination);
    int sent = sendto(AsSocket(socket), reinterpret_cast<const char*>(bytes), length, 0,
                      reinterpret_cast<const sockaddr*>(&destination), size);
    return sent == SOCKET_ERROR ? -1 : sent;
}

std::int32_t Socket_SendTo(SocketHandle socket, const std::uint8_t* bytes, std::int32_t length,
                           const std::uint8_t address[4], std::uint16_t port) {
    return Socket_SendToAddress(socket, bytes, length, SocketAddress_IPv4(address, port));
}

// WSAEWOULDBLOCK is "nothing waiting". Every other failure is -1:
// WSAEMSGSIZE (the datagram was longer than the buffer; Windows has taken it
// off the socket), WSAECONNRESET (an earlier send met an unreachable port;
// unconnected UDP sockets report that on a later receive) and anything else.
std::int32_t Socket_ReceiveFromAddress(SocketHandle socket, std::uint8_t* buffer,
                                       std::int32_t capacity, SocketAddress& source) {
    ReceiveFault fault = receiveFault.load(std::memory_order_relaxed);
    if (fault != nullptr && fault()) return -1;
    if (capacity < 0) return -1;
    sockaddr_storage from{};
    int size = sizeof from;
    int received = recvfrom(AsSocket(socket), reinterpret_cast<char*>(buffer), capacity, 0,
                            reinterpret_cast<sockaddr*>(&from), &size);
    if (received == SOCKET_ERROR)
        return WSAGetLastError() == WSAEWOULDBLOCK ? RECEIVE_NOTHING_WAITING : -1;
    if (received < 0 || received > capacity) return -1;
    SocketAddress_Read(&from, static_cast<std::size_t>(size), source);
    return received;
}

std::int32_t Socket_ReceiveFrom(SocketHandle socket, std::uint8_t* buffer, std::int32_t capacity,
                                std::uint8_t sourceAddress[4], std::uint16_t* sourcePort) {
    SocketAddress source{};
    std::int32_t received = Socket_ReceiveFromAddress(socket, buffer, capacity, source);
    if (received < 0) return received;
    std::memcpy(sourceAddress, source.bytes, 4);
    if (sourcePort != nullptr) *sourcePort = source.port;
    return received;
}

void Socket_Close(SocketHandle socket) {
    closesocket(AsSocket(socket));
}

void Socket_InjectReceiveFault(ReceiveFault fault) {
    receiveFault.store(fault);
}

void Socket_InjectSendFault(SendFault fault) {
    sendFault.store(fault);
}

} // namespace tavrix::platform

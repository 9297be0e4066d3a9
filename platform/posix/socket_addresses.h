// The system's socket addresses (sockaddr_in, sockaddr_in6) to and from
// SocketAddress, for the files of this platform that hand addresses over.
#pragma once

#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "sockets.h"

namespace tavrix::platform {

inline int SystemFamily(AddressFamily family) {
    return family == AddressFamily::IPv6 ? AF_INET6 : AF_INET;
}

// `address` in the system's form; returns the length that form takes.
inline socklen_t SystemAddress_Make(const SocketAddress& address, sockaddr_storage& system) {
    std::memset(&system, 0, sizeof system);
    if (address.family == AddressFamily::IPv6) {
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(address.port);
        std::memcpy(&v6.sin6_addr, address.bytes, 16);
        v6.sin6_scope_id = address.scope;
        std::memcpy(&system, &v6, sizeof v6);
        return sizeof v6;
    }
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(address.port);
    std::memcpy(&v4.sin_addr.s_addr, address.bytes, 4);
    std::memcpy(&system, &v4, sizeof v4);
    return sizeof v4;
}

// `system` (of `size` bytes) as a SocketAddress, every byte set. False for a
// family other than IPv4 and IPv6, or a size short of it: `address` is then
// IPv4's zero address.
inline bool SocketAddress_Read(const void* system, std::size_t size, SocketAddress& address) {
    address = SocketAddress{};
    sa_family_t family = AF_UNSPEC;
    if (size >= sizeof family) std::memcpy(&family, system, sizeof family);
    if (family == AF_INET6 && size >= sizeof(sockaddr_in6)) {
        sockaddr_in6 v6;
        std::memcpy(&v6, system, sizeof v6);
        address.family = AddressFamily::IPv6;
        std::memcpy(address.bytes, &v6.sin6_addr, 16);
        address.port = ntohs(v6.sin6_port);
        address.scope = v6.sin6_scope_id;
        return true;
    }
    if (family != AF_INET || size < sizeof(sockaddr_in)) return false;
    sockaddr_in v4;
    std::memcpy(&v4, system, sizeof v4);
    std::memcpy(address.bytes, &v4.sin_addr.s_addr, 4);
    address.port = ntohs(v4.sin_port);
    return true;
}

} // namespace tavrix::platform

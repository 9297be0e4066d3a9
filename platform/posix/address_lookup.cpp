// IPv6 literals and host names read by getaddrinfo.
#include <netdb.h>

#include "address_lookup.h"
#include "socket_addresses.h"

namespace tavrix::platform {
namespace {

// The first IPv4 or IPv6 address getaddrinfo gives for `text`.
bool FirstAddress(const char* text, int family, int flags, SocketAddress& address) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_DGRAM; // one entry an address, not one a socket type
    hints.ai_flags = flags;
    addrinfo* found = nullptr;
    if (getaddrinfo(text, nullptr, &hints, &found) != 0) return false;
    bool read = false;
    for (const addrinfo* at = found; at != nullptr && !read; at = at->ai_next) {
        SocketAddress candidate{};
        read = SocketAddress_Read(at->ai_addr, at->ai_addrlen, candidate);
        if (read) address = candidate;
    }
    freeaddrinfo(found);
    return read;
}

} // namespace

bool Address_ReadIPv6(const char* text, SocketAddress& address) {
    return FirstAddress(text, AF_INET6, AI_NUMERICHOST, address);
}

bool Address_Resolve(const char* name, SocketAddress& address) {
    return FirstAddress(name, AF_UNSPEC, 0, address);
}

} // namespace tavrix::platform

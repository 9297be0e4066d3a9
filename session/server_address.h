// A session's server address: the text Tavrix_Open is given (a dotted quad,
// an IPv6 literal or a host name) read into an address once, at open, and
// the server known again as the source of each datagram.
#pragma once

#include <cstdint>

#include "platform.h"

namespace tavrix {

// The longest address text in bytes, the longest a host name may be.
inline constexpr std::int32_t MAX_ADDRESS_TEXT = 255;

// What an address text is, by its look alone.
enum class AddressText : std::uint8_t {
    Bad,         // null, empty, over MAX_ADDRESS_TEXT, a blank or a control byte in it;
                 // numeric (each part between dots begins with a digit or a sign) but no
                 // dotted quad: no host name looks so, as no top-level domain is numeric;
                 // a ':' and another character before any zone
    DottedQuad,  // four decimal fields 0 to 255 separated by dots, nothing else
    IPv6Literal, // a ':' in it, and up to a zone ("%eth0") only hexadecimal digits, ':' and '.'
    HostName,    // anything else, for the resolver
};
AddressText AddressText_Kind(const char* text);

// Reads `text` into `server`, port 0. Returns TAVRIX_OK; TAVRIX_BAD_ARGUMENT
// for a Bad text and an IPv6 literal the system does not read; or
// TAVRIX_SOCKET_FAILED for a host name the system's resolver gives no IPv4
// or IPv6 address for (or could not be asked about), which is no fault of
// the text. Only a host name asks the resolver, and the call then blocks as
// long as the resolver takes (address_lookup.h): the caller holds no lock
// and a reference on the sockets library. A v4-mapped IPv6 address
// (::ffff:192.0.2.1) is read as the IPv4 address it carries.
std::int32_t ServerAddress_Read(const char* text, platform::SocketAddress& server);

// True when a datagram from `source` comes from `server`: the same family,
// all of the address's bytes and the port; and the same zone where the
// server's address has one (a link-local address names a host only on its
// interface).
bool ServerAddress_Is(const platform::SocketAddress& server, const platform::SocketAddress& source);

} // namespace tavrix

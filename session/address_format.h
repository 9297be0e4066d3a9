// An address of either family with its port, written as the log lines show
// it: "192.0.2.17:5000", "[2001:db8::17]:5000", "[fe80::1%3]:5000".
#pragma once

#include <cstdint>

#include "sockets.h"

namespace tavrix {

// Room for the longest: "[" 39 hexadecimal digits and colons, "%" and a zone
// of 10 digits, "]:" and 5 digits, and the ending 0.
inline constexpr std::int32_t ADDRESS_FORMAT_BYTES = 64;

// Writes `address` and its port into `text`, ended by a 0. IPv4 as a dotted
// quad; IPv6 in brackets, in its shortest form (lower-case digits, no
// leading zeros, the longest run of two or more zero groups, the first of
// equal runs, as "::"; a v4-mapped address as ::ffff: and a dotted quad),
// with its zone by number where it has one. Allocates nothing.
void Address_Format(const platform::SocketAddress& address, char (&text)[ADDRESS_FORMAT_BYTES]);

} // namespace tavrix

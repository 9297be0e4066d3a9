// One-line descriptions of datagrams for the server's verbose log.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tavrix::server {

// The message name for a code, e.g. "MSG_READ"; "code 9" for unknown codes.
std::string Message_Name(std::uint8_t code);

// The datagram decoded as far as its bytes reach, e.g.
// "MSG_READ area 3 address 0x00000102 length 16 [8 bytes]".
std::string Message_Describe(std::span<const std::uint8_t> datagram);

} // namespace tavrix::server

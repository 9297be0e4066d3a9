// The local port of the process's UDP socket. The legacy builds have no call
// that tells it, and with local port 0 the system chose it.
#pragma once

#include <cstdint>

namespace tavrix::tools {

// The port of the first IPv4 UDP socket this process holds, found among its
// open descriptors; 0 when it holds none. The command-line host opens no
// socket of its own, so after Mem_Connect that is the library's.
std::uint16_t LocalPort_OfUdpSocket();

} // namespace tavrix::tools

// The command line of tavrix-server.
#pragma once

#include <cstdint>
#include <string>

#include "memory_areas.h"

namespace tavrix::server {

struct ServerOptions {
    std::uint8_t address[4] = {127, 0, 0, 1}; // where to listen
    std::uint16_t port = 0;                   // 0 lets the system choose
    std::uint32_t areaBytes = DEFAULT_AREA_BYTES;
    bool verbose = false;
    std::uint32_t dropPerMillion = 0; // share of incoming datagrams dropped
    std::uint32_t delayMs = 0;        // every outgoing datagram waits this long
    std::uint64_t seed = 1;
    bool help = false;
};

inline constexpr std::uint32_t MAX_DELAY_MS = 60000;

struct ParsedServerOptions {
    ServerOptions options;
    std::string error; // empty when the command line was good
};

ParsedServerOptions ServerOptions_Parse(int argc, const char* const* argv);

extern const char* const SERVER_USAGE;

} // namespace tavrix::server

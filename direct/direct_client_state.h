// The direct build's process-wide state: one DirectClientState in static
// storage, all zero at load.
//
// Every call runs to its end on the host's thread and takes no lock, so the
// host makes one call at a time.
#pragma once

#include <cstdint>

#include "endpoint.h"
#include "wire.h"

namespace tavrix {

// The largest registration answer taken in; a longer datagram is not seen.
inline constexpr std::int32_t REGISTER_BUFFER_BYTES = 20;

struct DirectClientState {
    LinkState link;
    // The local port asked for when the endpoint in use was opened; looked at
    // only while an endpoint is in use.
    std::uint16_t localPort;
    // The data of the latest read answer, on its way to the host.
    std::uint8_t readStore[MAX_DATAGRAM];
};

extern DirectClientState DirectClient;

} // namespace tavrix

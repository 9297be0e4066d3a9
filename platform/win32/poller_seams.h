// Test seams of the completion-port poller, which the library itself never
// uses.
#pragma once

#include <cstdint>

#include "poller.h"

namespace tavrix::platform {

// Entries removed while a receive of theirs was with the system, not yet
// freed: the poller frees each once it has seen that receive's completion.
std::int32_t Poller_RemovedInFlight(PollerHandle poller);

} // namespace tavrix::platform

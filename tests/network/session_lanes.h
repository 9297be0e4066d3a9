// What the session-build host runs besides the lanes both builds share.
#pragma once

#include <cstdint>

#include "block_calls.h"
#include "lane_counts.h"

namespace tavrix::netlab {

// Tavrix_Read and Tavrix_Write on `session`, each with the session's own
// time limit.
BlockCalls SessionCalls(std::int32_t session);

// Prints the session's link record as `netlab <lane>.link.<field> <value>`.
void SessionLink_Print(const char* lane, std::int32_t session);

// The link state through a cut of the path and its return, with the driver
// cutting and restoring it at the steps `cut` and `restore`: a registration,
// a read while cut, a registration once restored, each followed by the
// session's link record and the link events its callback saw. False when the
// driver went away.
bool LinkCheck_Run(std::int32_t session);

} // namespace tavrix::netlab

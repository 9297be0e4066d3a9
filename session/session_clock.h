// The clock of every deadline and of the link state: the platform's
// monotonic milliseconds, or a test's source while one is set.
#pragma once

#include <cstdint>

namespace tavrix {

std::int64_t SessionClock_Now();

// Test seam: while set, SessionClock_Now reads `source`; nullptr restores the
// platform's clock. Waits still last the real time the deadlines leave.
using SessionTimeSource = std::int64_t (*)();
void SessionClock_UseSource(SessionTimeSource source);

} // namespace tavrix

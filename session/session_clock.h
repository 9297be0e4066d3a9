// The clock of every deadline, round trip and of the link state: the
// platform's monotonic microseconds, or a test's source while one is set.
#pragma once

#include <cstdint>

namespace tavrix {

// Microseconds since an arbitrary start.
std::int64_t SessionClock_NowUs();

// Test seam: while set, SessionClock_NowUs reads `source`, which counts
// milliseconds; nullptr restores the platform's clock. Waits still last the
// real time the deadlines leave.
using SessionTimeSource = std::int64_t (*)();
void SessionClock_UseSource(SessionTimeSource source);

// Whole milliseconds from `now` until `then` (microseconds), rounded up so
// that a wait of that length never ends before `then`; 0 once it has passed,
// at most INT32_MAX.
std::int32_t MsUntil(std::int64_t thenUs, std::int64_t nowUs);

inline constexpr std::int64_t US_PER_MS = 1000;

} // namespace tavrix

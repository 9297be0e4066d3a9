// The two clocks: the time of day, which the legacy builds time their waits
// by, and a monotonic clock for the session build's deadlines.
#pragma once

#include <cstdint>

namespace tavrix::platform {

// The time of day in UTC: whole seconds since 1970-01-01 00:00:00 as a signed
// 32-bit value (modulo 2^32), and the millisecond within the second, 0 to 999,
// from the most precise clock of the time of day the system has.
struct TimeOfDay {
    std::int32_t seconds;
    std::int32_t milliseconds;
};
TimeOfDay TimeOfDay_Now();

// Microseconds of a clock that never goes back and does not follow the time
// of day, from an arbitrary start: for deadlines and round trips.
std::int64_t Monotonic_Microseconds();

} // namespace tavrix::platform

// The time of day (CLOCK_REALTIME) and the monotonic clock (CLOCK_MONOTONIC).
#include <ctime>

#include "clocks.h"

namespace tavrix::platform {

TimeOfDay TimeOfDay_Now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Seconds since 1970 taken modulo 2^32, as the 32-bit clock expects.
    auto seconds = static_cast<std::int32_t>(static_cast<std::uint32_t>(now.tv_sec));
    return TimeOfDay{seconds, static_cast<std::int32_t>(now.tv_nsec / 1000000)};
}

std::int64_t Monotonic_Microseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

} // namespace tavrix::platform

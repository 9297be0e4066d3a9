// The millisecond clock that times every wait for an answer.
//
// The clock counts milliseconds of the time of day from a process-wide base
// second, ClockBase, set on first use and moved to the current second once it
// is more than CLOCK_REBASE_SECONDS old. It is wall-clock time: when the
// system time is set back, running waits start again; set forward, they
// expire. All arithmetic is 32-bit and wraps.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform.h"

namespace tavrix {

inline constexpr std::int32_t CLOCK_REBASE_SECONDS = 864000; // ten days
inline constexpr std::int32_t REPLY_TIMEOUT_MS = 1000;

// The second the clock counts from; 0 = not set yet.
extern std::atomic<std::int32_t> ClockBase;

// The clock value at which a wait started; 0 = not started.
using WaitTimer = std::int32_t;

// Tests `timer` against `limitMs`. The first test of a timer that is 0 starts
// it and returns 0. Later tests return 1 once more than `limitMs` ms have
// passed since the start, else 0. A clock that went back restarts the wait.
// A start that falls exactly on clock value 0 reads as not started, and the
// next test starts the timer again.
std::int32_t WaitTimer_Expired(WaitTimer& timer, std::int32_t limitMs);

// Test seam: the clock reads its time of day from `source` instead of the
// system while one is set; nullptr restores the system's.
using TimeSource = platform::TimeOfDay (*)();
void Clock_UseTimeSource(TimeSource source);

} // namespace tavrix

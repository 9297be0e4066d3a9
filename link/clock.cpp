/*
 * Turns the time of day into a 32-bit millisecond count and measures waits against it. The caller
 * owns each timer, while the base second and the optional time source are shared by the whole
 * process as atomics.
 */
#include "clock.h"

namespace tavrix {
namespace {

std::atomic<TimeSource> timeSource{nullptr};

// 32-bit two's-complement arithmetic without signed overflow.
std::int32_t Wrap(std::uint32_t value) {
    return static_cast<std::int32_t>(value);
}
std::int32_t Subtract(std::int32_t a, std::int32_t b) {
    return Wrap(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

} // namespace

std::atomic<std::int32_t> ClockBase{0};

void Clock_UseTimeSource(TimeSource source) {
    timeSource.store(source);
}

std::int32_t WaitTimer_Expired(WaitTimer& timer, std::int32_t limitMs) {
    TimeSource source = timeSource.load(std::memory_order_relaxed);
    platform::TimeOfDay now = source != nullptr ? source() : platform::TimeOfDay_Now();

    std::int32_t base = ClockBase.load(std::memory_order_relaxed);
    if (base == 0) {
        base = now.seconds;
        ClockBase.store(base, std::memory_order_relaxed);
    }
    // Moving the base keeps the product below within 32 bits: 864000 s gives 864000000 ms. The
    // clock then falls back to the milliseconds of the current second, and a timer holding a
    // larger value is pulled down to it further on.
    if (Subtract(now.seconds, base) > CLOCK_REBASE_SECONDS) {
        base = now.seconds;
        ClockBase.store(base, std::memory_order_relaxed);
    }
    std::int32_t clock = Wrap(static_cast<std::uint32_t>(Subtract(now.seconds, base)) * 1000u +
                              static_cast<std::uint32_t>(now.milliseconds));

    if (timer == 0) {
        timer = clock;
        return 0;
    }
    if (clock < timer) timer = clock; // the clock went back: start the wait again
    return Subtract(clock, timer) > limitMs ? 1 : 0;
}

} // namespace tavrix

/*
 * Supplies session time in microseconds, scaling a test source's milliseconds when one is set, and
 * turns the gap between two such times into a wait length.
 */
#include "session_clock.h"

#include <atomic>

#include "clocks.h"

namespace tavrix {
namespace {
std::atomic<SessionTimeSource> testSource{nullptr};
} // namespace

std::int64_t SessionClock_NowUs() {
    SessionTimeSource source = testSource.load(std::memory_order_relaxed);
    return source != nullptr ? source() * US_PER_MS : platform::Monotonic_Microseconds();
}

void SessionClock_UseSource(SessionTimeSource source) {
    testSource.store(source);
}

std::int32_t MsUntil(std::int64_t thenUs, std::int64_t nowUs) {
    std::int64_t left = thenUs - nowUs;
    if (left <= 0) return 0;
    // 1 us left gives 1 ms, and 1001 us gives 2.
    std::int64_t ms = (left + US_PER_MS - 1) / US_PER_MS;
    return ms > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(ms);
}

} // namespace tavrix

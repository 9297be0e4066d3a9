/*
 * Reads the time through a replaceable source held in one atomic pointer, falling back to the
 * platform's clock.
 */
#include "session_clock.h"

#include <atomic>

#include "poller.h"

namespace tavrix {
namespace {
std::atomic<SessionTimeSource> testSource{nullptr};
} // namespace

std::int64_t SessionClock_Now() {
    // Loaded once, so a source cleared between the test and the call cannot lead to a null call.
    SessionTimeSource source = testSource.load(std::memory_order_relaxed);
    return source != nullptr ? source() : platform::Monotonic_Milliseconds();
}

void SessionClock_UseSource(SessionTimeSource source) {
    testSource.store(source);
}

} // namespace tavrix

// Timing bounds of the tests. They are set for plain and sanitizer builds on
// a loaded machine; under valgrind every step runs many times slower, so the
// build sets a larger TAVRIX_TEST_TIME_SCALE and the margins around each
// nominal time widen by it (and loops that count rounds shrink by it).
#pragma once

#ifndef TAVRIX_TEST_TIME_SCALE
#define TAVRIX_TEST_TIME_SCALE 1
#endif

namespace tavrix::test {

// A margin of `ms` milliseconds, widened for slow runs.
constexpr double Margin(double ms) {
    return ms * TAVRIX_TEST_TIME_SCALE;
}

} // namespace tavrix::test

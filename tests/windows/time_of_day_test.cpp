// The time of day from GetSystemTimeAsFileTime, counted from 1601 in 100 ns
// steps, turned into seconds since 1970 and the millisecond.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "platform.h"

using namespace tavrix;

TEST(TimeOfDay, AgreesWithTheSystemClockInSecondsSince1970) {
    using namespace std::chrono;
    for (int i = 0; i < 50; ++i) {
        auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
        platform::TimeOfDay now = platform::TimeOfDay_Now();
        auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();

        ASSERT_GE(now.milliseconds, 0);
        ASSERT_LE(now.milliseconds, 999);
        // Both clocks count from 1970; the library keeps the seconds modulo 2^32.
        std::int64_t ms =
            static_cast<std::int64_t>(static_cast<std::uint32_t>(now.seconds)) * 1000 +
            now.milliseconds;
        std::int64_t low = (before / 1000 % 4294967296LL) * 1000 + before % 1000;
        std::int64_t high = (after / 1000 % 4294967296LL) * 1000 + after % 1000;
        EXPECT_GE(ms, low - 20);
        EXPECT_LE(ms, high + 20);
    }
}

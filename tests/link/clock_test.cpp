// The millisecond clock and WaitTimer_Expired, driven by a fake time of day.
// The fixture puts ClockBase back to 0, as a fresh process has it.
#include "clock.h"

#include <chrono>
#include <climits>

#include <gtest/gtest.h>

#include "fresh_state.h"

using namespace tavrix;
using namespace tavrix::test;

namespace {

// The fake time of day the clock reads.
platform::TimeOfDay fakeNow{};
// SetUp hands this to Clock_UseTimeSource, so a clock reading returns whatever the test last
// stored in fakeNow. Time stands still until SetTime or Advance moves it.
platform::TimeOfDay FakeTime() {
    return fakeNow;
}

void SetTime(std::int32_t seconds, std::int32_t milliseconds) {
    fakeNow = {seconds, milliseconds};
}

// Moves the fake time by `ms` milliseconds, in 32-bit wrapping seconds.
void Advance(std::int64_t ms) {
    std::int64_t total = static_cast<std::int64_t>(fakeNow.milliseconds) + ms;
    std::int64_t seconds = total / 1000;
    std::int64_t millis = total % 1000;
    // Division in C++ rounds toward zero, so a step back can leave a negative remainder. From T0 +
    // 100 s and 600 ms, a step of -3,600,000 ms gives a total of -3,599,400: first -3599 s and
    // -400 ms, then -3600 s and 600 ms.
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    // The sum is formed in unsigned arithmetic, which wraps; a signed sum past the 32-bit range
    // would be undefined behaviour.
    fakeNow.seconds = static_cast<std::int32_t>(static_cast<std::uint32_t>(fakeNow.seconds) +
                                                static_cast<std::uint32_t>(seconds));
    fakeNow.milliseconds = static_cast<std::int32_t>(millis);
}

constexpr std::int32_t T0 = 1'700'000'000; // some second of 2023

class WaitTimerTest : public FreshLink {
  protected:
    void SetUp() override {
        FreshLink::SetUp();
        Clock_UseTimeSource(FakeTime);
    }

    // Sets ClockBase to T0 by a first test of a throwaway timer at T0.500.
    void SetBaseAtT0() {
        // The half second matters: a timer holding 0 reads as not started, so the base is taken at
        // clock value 500 and a test can start its timer right after this call.
        SetTime(T0, 500);
        WaitTimer t = 0;
        WaitTimer_Expired(t, REPLY_TIMEOUT_MS);
        // A failed ASSERT returns from this helper only; the calling test would go on.
        ASSERT_EQ(ClockBase.load(), T0);
    }

    WaitTimer timer = 0;
};

TEST_F(WaitTimerTest, FirstTestStartsTheTimerWhateverTheLimit) {
    SetBaseAtT0();
    // The clock reads 510, 520 and so on up to 550, so no start falls on 0. Even a negative limit
    // gives 0 here, because the first test stores the start and does not compare.
    for (std::int32_t limit : {1000, 0, -1, INT_MIN, INT_MAX}) {
        timer = 0;
        Advance(10);
        EXPECT_EQ(WaitTimer_Expired(timer, limit), 0) << "limit " << limit;
        EXPECT_NE(timer, 0);
    }
}

TEST_F(WaitTimerTest, VeryFirstTestSetsClockBaseAndTheClockIsTheMillisecond) {
    // ClockBase is still 0, and the first test moves it to the current second. The clock then
    // stands at 0 s and 345 ms, which is the value the timer takes.
    SetTime(T0 + 77, 345);
    EXPECT_EQ(WaitTimer_Expired(timer, REPLY_TIMEOUT_MS), 0);
    EXPECT_EQ(ClockBase.load(), T0 + 77);
    EXPECT_EQ(timer, 345);
}

TEST_F(WaitTimerTest, LimitIsStrictlyGreater) {
    SetBaseAtT0();
    // The timer starts at clock value 5250. The readings that follow are 6249, 6250 and 6251, and
    // only the last lies more than 1000 past the start.
    SetTime(T0 + 5, 250);
    ASSERT_EQ(WaitTimer_Expired(timer, 1000), 0);
    Advance(999);
    EXPECT_EQ(WaitTimer_Expired(timer, 1000), 0) << "999 ms";
    Advance(1);
    EXPECT_EQ(WaitTimer_Expired(timer, 1000), 0) << "exactly 1000 ms";
    Advance(1);
    EXPECT_EQ(WaitTimer_Expired(timer, 1000), 1) << "1001 ms";
    // Expiry leaves the start in the timer, so its owner has to put it back to 0 before a new
    // wait.
    EXPECT_EQ(WaitTimer_Expired(timer, 1000), 1) << "stays expired until reset";
}

TEST_F(WaitTimerTest, LimitZeroExpiresOneMillisecondLater) {
    SetBaseAtT0();
    ASSERT_EQ(WaitTimer_Expired(timer, 0), 0);
    EXPECT_EQ(WaitTimer_Expired(timer, 0), 0) << "same millisecond";
    Advance(1);
    EXPECT_EQ(WaitTimer_Expired(timer, 0), 1);
}

TEST_F(WaitTimerTest, NegativeLimitExpiresAtTheSecondTest) {
    SetBaseAtT0();
    ASSERT_EQ(WaitTimer_Expired(timer, -1), 0);
    // An elapsed time of 0 is already greater than -1, so only the starting test holds the expiry
    // back.
    EXPECT_EQ(WaitTimer_Expired(timer, -1), 1) << "no time passed";
    timer = 0;
    ASSERT_EQ(WaitTimer_Expired(timer, INT_MIN), 0);
    EXPECT_EQ(WaitTimer_Expired(timer, INT_MIN), 1);
}

TEST_F(WaitTimerTest, StartOnClockValueZeroReadsAsNotStarted) {
    SetTime(T0, 0); // millisecond 0 of the very second ClockBase takes
    ASSERT_EQ(WaitTimer_Expired(timer, 1000), 0);
    EXPECT_EQ(ClockBase.load(), T0);
    EXPECT_EQ(timer, 0) << "now was 0, so the timer still reads as not started";
    // Had the 0 counted as a start, 5000 ms would be well past the limit. Instead the wait begins
    // at 5000 and expires at 6001.
    Advance(5000);
    EXPECT_EQ(WaitTimer_Expired(timer, 1000), 0) << "this test starts it again, not expired";
    EXPECT_EQ(timer, 5000);
    Advance(1000);
    EXPECT_EQ(WaitTimer_Expired(timer, 1000), 0);
    Advance(1);
    EXPECT_EQ(WaitTimer_Expired(timer, 1000), 1);
}

TEST_F(WaitTimerTest, RebasesOnlyAfterMoreThan864000Seconds) {
    SetBaseAtT0();
    // One second short of the rebase the clock reads 863,999 * 1000 + 500 = 863,999,500. The two
    // readings after it are 500 ms and 1001 ms later, so the running wait crosses the 864000 s
    // mark undisturbed.
    SetTime(T0 + CLOCK_REBASE_SECONDS - 1, 500);
    ASSERT_EQ(WaitTimer_Expired(timer, 1000), 0);
    EXPECT_EQ(timer, 863'999'500);

    SetTime(T0 + CLOCK_REBASE_SECONDS, 0); // exactly 864000 s: stays
    EXPECT_EQ(WaitTimer_Expired(timer, 1000), 0);
    EXPECT_EQ(ClockBase.load(), T0);
    SetTime(T0 + CLOCK_REBASE_SECONDS, 501);
    EXPECT_EQ(WaitTimer_Expired(timer, 1000), 1) << "clock kept counting past 864000 s";

    timer = 0;
    SetTime(T0 + CLOCK_REBASE_SECONDS, 900);
    ASSERT_EQ(WaitTimer_Expired(timer, 1000), 0);
    // The base moves while a wait started at 864,000,900 is running. The clock drops to 200, and
    // the timer has to follow it, since the old start no longer fits the new base.
    SetTime(T0 + CLOCK_REBASE_SECONDS + 1, 200); // 864001 s: moves
    EXPECT_EQ(WaitTimer_Expired(timer, 1000), 0) << "the running wait starts over";
    EXPECT_EQ(ClockBase.load(), T0 + CLOCK_REBASE_SECONDS + 1);
    EXPECT_EQ(timer, 200);
    Advance(1000);
    EXPECT_EQ(WaitTimer_Expired(timer, 1000), 0);
    Advance(1);
    EXPECT_EQ(WaitTimer_Expired(timer, 1000), 1);
}

TEST_F(WaitTimerTest, TimeSetBackAnHourRestartsTheWait) {
    SetBaseAtT0();
    SetTime(T0 + 100, 0);
    ASSERT_EQ(WaitTimer_Expired(timer, 1000), 0);
    Advance(600);
    ASSERT_EQ(WaitTimer_Expired(timer, 1000), 0);
    // The clock falls from 100,600 to -3,499,400, behind the timer's start of 100,000. The timer
    // takes the new reading, so the full 1000 ms run again from there.
    Advance(-3'600'000); // before ClockBase: the clock is negative
    EXPECT_EQ(WaitTimer_Expired(timer, 1000), 0) << "does not expire early";
    EXPECT_LT(timer, 0);
    Advance(1000);
    EXPECT_EQ(WaitTimer_Expired(timer, 1000), 0);
    Advance(1);
    EXPECT_EQ(WaitTimer_Expired(timer, 1000), 1);
    EXPECT_EQ(ClockBase.load(), T0);
}

TEST_F(WaitTimerTest, TimeSetForwardAnHourExpiresAtTheNextTest) {
    SetBaseAtT0();
    ASSERT_EQ(WaitTimer_Expired(timer, 1000), 0);
    // A jump forward looks the same as time really passed: 3,600,000 ms is over the limit, yet far
    // below the 864000 s that would move the base.
    Advance(3'600'000);
    EXPECT_EQ(WaitTimer_Expired(timer, 1000), 1);
    EXPECT_EQ(ClockBase.load(), T0);
}

TEST_F(WaitTimerTest, TimeSetForwardBeyondTheRebaseRestartsTheWait) {
    SetBaseAtT0();
    SetTime(T0 + 10, 300);
    ASSERT_EQ(WaitTimer_Expired(timer, 1000), 0);
    // Here the jump does move the base, so the clock goes from 10,300 to 100 and the wait restarts
    // instead of expiring as it does after an hour's jump.
    SetTime(T0 + 2 * CLOCK_REBASE_SECONDS, 100);
    EXPECT_EQ(WaitTimer_Expired(timer, 1000), 0);
    EXPECT_EQ(ClockBase.load(), T0 + 2 * CLOCK_REBASE_SECONDS);
    EXPECT_EQ(timer, 100);
}

// Jumps far enough that seconds - ClockBase and its product with 1000 leave
// the 32-bit range: everything wraps, and the undefined-behaviour sanitizer
// stays quiet.
TEST_F(WaitTimerTest, ExtremeJumpsWrapWithoutOverflow) {
    SetTime(INT_MAX - 5, 999);
    ASSERT_EQ(WaitTimer_Expired(timer, 1000), 0);
    // The clock goes from 999 to 9010, so 8011 ms have passed.
    SetTime(INT_MIN + 3, 10); // seconds since 1970 wrapped past 2^31: 9 s later
    EXPECT_EQ(WaitTimer_Expired(timer, 1000), 1);
    EXPECT_EQ(ClockBase.load(), INT_MAX - 5) << "9 s is no reason to rebase";

    timer = 0;
    ASSERT_EQ(WaitTimer_Expired(timer, 1000), 0);
    // From here on the results are not checked; the calls are made only to run the arithmetic at
    // its extremes.
    SetTime(INT_MAX - 5 - 3'000'000, 0); // far before ClockBase: (-3e6 s) * 1000 wraps
    WaitTimer_Expired(timer, 1000);
    SetTime(INT_MIN, 999);
    WaitTimer_Expired(timer, INT_MAX);
    SetTime(INT_MAX, 999);
    WaitTimer_Expired(timer, INT_MIN);
    SetTime(0, 0);
    WaitTimer_Expired(timer, 1000);
}

using Clock = FreshLink;

TEST_F(Clock, SystemTimeSourceCountsRealMilliseconds) {
    WaitTimer timer = 0;
    ASSERT_EQ(WaitTimer_Expired(timer, 50), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_NE(ClockBase.load(), 0);
    // Should the first test fall on millisecond 0 of its second, the timer still reads as not
    // started; a later pass starts it, and the loop ends all the same.
    while (WaitTimer_Expired(timer, 50) == 0)
        platform::Pause_OneMillisecond();
    double waited =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GT(waited, 49.0) << "more than 50 clock milliseconds, less the start's rounding";
    EXPECT_LT(waited, 2000.0);
}

} // namespace

// Pauses and the clock on Windows: a thread that tightens its precision
// pauses on a high-resolution waitable timer where the system accepts the
// flag, else with Sleep(1); the time of day comes from the precise clock
// where the system has it. A seam makes the library act as on a system with
// neither, so both paths run here.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform.h"
#include "scripted_peer.h"
#include "tavrix.h"
#include "test_seams.h"
#include "timing.h"

using namespace tavrix;
using Clock = std::chrono::steady_clock;

namespace {

// What this system offers, asked directly.
bool SystemHasHighResolutionTimers() {
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, 0x00000002, TIMER_ALL_ACCESS);
    if (timer == nullptr) return false;
    CloseHandle(timer);
    return true;
}
bool SystemHasPreciseClock() {
    return GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetSystemTimePreciseAsFileTime") !=
           nullptr;
}

// Runs `body` on a thread of its own, as the receiver and each waiting host
// thread are.
template <typename Body> void OnNewThread(Body body) {
    std::thread thread(body);
    thread.join();
}

double MeanPauseMs(int pauses) {
    auto start = Clock::now();
    for (int i = 0; i < pauses; ++i)
        platform::Pause_OneMillisecond();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / pauses;
}

std::int64_t MillisecondsSince1970(platform::TimeOfDay t) {
    return static_cast<std::int64_t>(static_cast<std::uint32_t>(t.seconds)) * 1000 + t.milliseconds;
}

struct Path {
    const char* name;
    bool forceFallbacks;
};

void PrintTo(const Path& p, std::ostream* os) {
    *os << p.name;
}

class Timing : public ::testing::TestWithParam<Path> {
  protected:
    void SetUp() override { platform::Timing_ForceFallbacks(GetParam().forceFallbacks); }
    void TearDown() override { platform::Timing_ForceFallbacks(false); }

    bool ExpectHighResolution() const {
        return !GetParam().forceFallbacks && SystemHasHighResolutionTimers();
    }
};

TEST_P(Timing, PausesAboutOneMillisecondOnTheirPath) {
    OnNewThread([&] {
        EXPECT_FALSE(platform::Pause_IsHighResolution()) << "nothing before the thread asks";
        std::int64_t token = platform::Pause_TightenPrecision();
        EXPECT_EQ(platform::Pause_IsHighResolution(), ExpectHighResolution());
        double mean = MeanPauseMs(200);
        std::printf("%s: pause %.3f ms\n", GetParam().name, mean);
        EXPECT_GE(mean, 0.9);
        // Sleep(1) lasts up to a default tick of 15.6 ms on Windows itself;
        // a loaded machine adds its own delays to either path, which stays
        // well below a pause at the default tick's length.
        EXPECT_LT(mean, ExpectHighResolution() ? test::Margin(8.0) : test::Margin(40.0));
        platform::Pause_RestorePrecision(token);
        EXPECT_FALSE(platform::Pause_IsHighResolution()) << "the timer goes with the restore";
    });
}

TEST_P(Timing, TimeOfDayAgreesWithTheSystemClock) {
    using namespace std::chrono;
    EXPECT_EQ(platform::TimeOfDay_IsPrecise(),
              !GetParam().forceFallbacks && SystemHasPreciseClock());
    for (int i = 0; i < 50; ++i) {
        auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
        platform::TimeOfDay now = platform::TimeOfDay_Now();
        auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
        ASSERT_GE(now.milliseconds, 0);
        ASSERT_LE(now.milliseconds, 999);
        std::int64_t low = (before / 1000 % 4294967296LL) * 1000 + before % 1000;
        std::int64_t high = (after / 1000 % 4294967296LL) * 1000 + after % 1000;
        // A coarse clock may stand one default tick behind.
        EXPECT_GE(MillisecondsSince1970(now), low - 20);
        EXPECT_LE(MillisecondsSince1970(now), high + 20);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, Timing,
                         ::testing::Values(Path{"HighResolution", false}, Path{"Fallback", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each thread that tightens gets a timer of its own and gives it back with
// its token: a thread tightening again keeps the one it has, threads beyond
// the free entries pause with Sleep(1), and none stays held. The timer stays
// with its entry, so the next thread to tighten (the next request) pauses on
// the same one and nothing is made per call. (Wine counts no handles, so
// what is held is read from the library's own table.)
TEST(PauseTimers, BelongToOneThreadEachAndGoBackWithTheirToken) {
    if (!SystemHasHighResolutionTimers())
        GTEST_SKIP() << "this system has no high-resolution timers";
    ASSERT_EQ(platform::Pause_TimersInUse(), 0);

    std::uintptr_t timers[3] = {};
    for (std::uintptr_t& timer : timers)
        OnNewThread([&] {
            EXPECT_EQ(platform::Pause_TimerOfThisThread(), 0u);
            std::int64_t token = platform::Pause_TightenPrecision();
            timer = platform::Pause_TimerOfThisThread();
            platform::Pause_OneMillisecond();
            platform::Pause_RestorePrecision(token);
            EXPECT_EQ(platform::Pause_TimerOfThisThread(), 0u);
            DWORD flags = 0;
            EXPECT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(timer), &flags))
                << "the timer stays open after the restore";
        });
    EXPECT_NE(timers[0], 0u);
    EXPECT_EQ(timers[1], timers[0]) << "the second thread reuses the first one's timer";
    EXPECT_EQ(timers[2], timers[0]);

    OnNewThread([] {
        std::int64_t outer = platform::Pause_TightenPrecision();
        ASSERT_NE(outer, 0);
        std::int64_t inner = platform::Pause_TightenPrecision();
        EXPECT_EQ(inner, 0) << "a thread has one timer";
        platform::Pause_RestorePrecision(inner);
        EXPECT_TRUE(platform::Pause_IsHighResolution()) << "the inner restore keeps it";
        platform::Pause_RestorePrecision(outer);
        EXPECT_FALSE(platform::Pause_IsHighResolution());
    });

    // Threads that hold a timer until told to let go.
    constexpr int HOLDERS = 12;
    std::atomic<int> ready{0}, highResolution{0};
    std::atomic<bool> release{false};
    std::vector<std::thread> holders;
    for (int i = 0; i < HOLDERS; ++i)
        holders.emplace_back([&] {
            std::int64_t token = platform::Pause_TightenPrecision();
            if (platform::Pause_IsHighResolution()) highResolution.fetch_add(1);
            ready.fetch_add(1);
            while (!release.load())
                platform::Pause_OneMillisecond();
            platform::Pause_RestorePrecision(token);
        });
    while (ready.load() < HOLDERS)
        std::this_thread::yield();
    EXPECT_GE(highResolution.load(), 4) << "the receiver and a waiting request of each kind";
    EXPECT_LT(highResolution.load(), HOLDERS) << "a bounded table, the rest on Sleep(1)";
    release = true;
    for (std::thread& t : holders)
        t.join();

    for (int round = 0; round < 50; ++round)
        OnNewThread([] { platform::Pause_RestorePrecision(platform::Pause_TightenPrecision()); });
    EXPECT_EQ(platform::Pause_TimersInUse(), 0) << "every timer goes back with its restore";
}

// The receiver holds a timer from its start to its stop, and hands it back
// before its thread ends, on every connection; with the fallbacks forced it
// holds none.
TEST_P(Timing, ReceiverHoldsOneTimerWhileItRunsAndNoneAfter) {
    ASSERT_EQ(platform::Pause_TimersInUse(), 0);
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(Mem_Connect("127.0.0.1", test::FreePort(), 0), 1);
        if (ExpectHighResolution()) {
            auto deadline = Clock::now() + std::chrono::seconds(5);
            while (platform::Pause_TimersInUse() == 0 && Clock::now() < deadline)
                std::this_thread::yield();
        }
        EXPECT_EQ(platform::Pause_TimersInUse(), ExpectHighResolution() ? 1 : 0) << round;
        Mem_Close();
        EXPECT_EQ(platform::Pause_TimersInUse(), 0) << round;
    }
}

} // namespace

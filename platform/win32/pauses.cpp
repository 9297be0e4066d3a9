// Pauses of 1 ms on high-resolution waitable timers.
#include <atomic>

#include "pauses.h"
#include "win32.h"

namespace tavrix::platform {
namespace {

// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, Windows 10 1803 and later; older
// systems refuse the flag. Not every header names it.
constexpr DWORD HIGH_RESOLUTION_TIMER = 0x00000002;
// 1 ms as a relative due time, in 100 ns intervals.
constexpr LONGLONG ONE_MILLISECOND_DUE = -10000;
// Longest a pause waits on its timer, should the timer never be signalled.
constexpr DWORD PAUSE_TIMER_LIMIT_MS = 100;

// The high-resolution timers of the threads that pause now: the receiver and
// the host threads waiting in a confirmed request (one a kind), with room to
// spare. A thread without one pauses with Sleep(1). Each entry makes its
// timer at its first claim and keeps it: a claim and a release change only
// the owner, so a request makes no kernel object of its own.
constexpr int PAUSE_TIMERS = 8;
struct PauseTimer {
    std::atomic<DWORD> owner{0}; // thread id, 0 when free (Windows gives no thread the id 0)
    HANDLE timer = nullptr;      // nullptr until made; read and written by the owner alone
};
constinit PauseTimer pauseTimers[PAUSE_TIMERS];
// The system refused the high-resolution flag: it predates it.
std::atomic<bool> highResolutionRefused{false};
// Test seam: act as a system with neither the flag nor the precise clock.
std::atomic<bool> fallbacksForced{false};

} // namespace

// Test seam of this platform alone: while set, timers made from then on are
// refused as on a system before Windows 10 1803, and the time of day comes
// from GetSystemTimeAsFileTime as before Windows 8.
void Timing_ForceFallbacks(bool force) {
    fallbacksForced.store(force);
}

// For tests: the timers held now, and whether the calling thread's pauses
// use a high-resolution timer.
std::int32_t Pause_TimersInUse() {
    std::int32_t inUse = 0;
    for (PauseTimer& entry : pauseTimers)
        if (entry.owner.load() != 0) ++inUse;
    return inUse;
}

bool Pause_IsHighResolution() {
    DWORD self = GetCurrentThreadId();
    for (PauseTimer& entry : pauseTimers)
        if (entry.owner.load(std::memory_order_relaxed) == self) return true;
    return false;
}

// Sleep(1) lasts until the next tick of the system timer, 15.6 ms at the
// default rate, and the rate is a setting of the whole system that a library
// does not change (timeBeginPeriod; since Windows 10 2004 another program's
// setting no longer shortens this process's sleeps either). A high-resolution
// waitable timer waits 1 ms whatever the rate. The calling thread owns an
// entry until Pause_RestorePrecision of the token; the token is 0 when it got
// none (already has one, the system refused the flag, no entry free, or the
// entry's timer could not be made), and its pauses are then Sleep(1) unless
// it has one. An entry whose timer could not be made tries again at its next
// claim.
std::int64_t Pause_TightenPrecision() {
    if (highResolutionRefused.load(std::memory_order_relaxed) ||
        fallbacksForced.load(std::memory_order_relaxed) || Pause_IsHighResolution())
        return 0;
    DWORD self = GetCurrentThreadId();
    for (int i = 0; i < PAUSE_TIMERS; ++i) {
        PauseTimer& entry = pauseTimers[i];
        DWORD free = 0;
        if (!entry.owner.compare_exchange_strong(free, self, std::memory_order_acquire)) continue;
        if (entry.timer == nullptr) {
            entry.timer =
                CreateWaitableTimerExW(nullptr, nullptr, HIGH_RESOLUTION_TIMER, TIMER_ALL_ACCESS);
            if (entry.timer == nullptr) {
                if (GetLastError() == ERROR_INVALID_PARAMETER) highResolutionRefused.store(true);
                entry.owner.store(0, std::memory_order_release);
                return 0;
            }
        }
        return i + 1;
    }
    return 0;
}

void Pause_RestorePrecision(std::int64_t token) {
    if (token < 1 || token > PAUSE_TIMERS) return;
    pauseTimers[token - 1].owner.store(0, std::memory_order_release);
}

// For tests: the calling thread's timer, 0 when it has none.
std::uintptr_t Pause_TimerOfThisThread() {
    DWORD self = GetCurrentThreadId();
    for (PauseTimer& entry : pauseTimers)
        if (entry.owner.load(std::memory_order_relaxed) == self)
            return reinterpret_cast<std::uintptr_t>(entry.timer);
    return 0;
}

void Pause_OneMillisecond() {
    DWORD self = GetCurrentThreadId();
    for (PauseTimer& entry : pauseTimers) {
        if (entry.owner.load(std::memory_order_relaxed) != self) continue;
        LARGE_INTEGER due{};
        due.QuadPart = ONE_MILLISECOND_DUE;
        if (SetWaitableTimer(entry.timer, &due, 0, nullptr, nullptr, FALSE) &&
            WaitForSingleObject(entry.timer, PAUSE_TIMER_LIMIT_MS) == WAIT_OBJECT_0)
            return;
        break;
    }
    Sleep(1);
}

// As the module is unloaded no thread runs its code, and no entry is owned:
// the timers the entries kept go back to the system.
void PauseTimers_Close() {
    for (PauseTimer& entry : pauseTimers) {
        if (entry.timer == nullptr || entry.owner.load() != 0) continue;
        CloseHandle(entry.timer);
        entry.timer = nullptr;
    }
}

bool Timing_FallbacksForced() {
    return fallbacksForced.load(std::memory_order_relaxed);
}

} // namespace tavrix::platform

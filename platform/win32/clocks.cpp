// The time of day (the precise file time where the system has it) and the
// monotonic clock (the performance counter).
#include <atomic>
#include <cstdint>

#include "clocks.h"
#include "win32.h"

namespace tavrix::platform {
namespace {

using FileTimeQuery = VOID(WINAPI*)(LPFILETIME);
// GetSystemTimePreciseAsFileTime (Windows 8 and later): 0 not looked up yet,
// 1 not there, otherwise its address.
std::atomic<std::uintptr_t> preciseClock{0};
constexpr std::uintptr_t PRECISE_CLOCK_ABSENT = 1;

// 100 ns intervals from 1601-01-01 (FILETIME) to 1970-01-01.
constexpr std::int64_t UNIX_EPOCH_AS_FILETIME = 116444736000000000LL;
constexpr std::int64_t FILETIME_TICKS_PER_SECOND = 10000000;
constexpr std::int64_t FILETIME_TICKS_PER_MILLISECOND = 10000;

// GetSystemTimeAsFileTime advances once a timer tick, 15.6 ms at the default
// rate; the precise clock does not. Looked up once, at the first reading.
FileTimeQuery TimeOfDay_Query() {
    std::uintptr_t known = preciseClock.load(std::memory_order_acquire);
    if (known == 0) {
        known = PRECISE_CLOCK_ABSENT;
        if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll"))
            if (FARPROC found = GetProcAddress(kernel, "GetSystemTimePreciseAsFileTime"))
                known = reinterpret_cast<std::uintptr_t>(found);
        preciseClock.store(known, std::memory_order_release);
    }
    if (known == PRECISE_CLOCK_ABSENT || Timing_FallbacksForced()) return GetSystemTimeAsFileTime;
    return reinterpret_cast<FileTimeQuery>(known);
}

} // namespace

bool TimeOfDay_IsPrecise() {
    return TimeOfDay_Query() != GetSystemTimeAsFileTime;
}

TimeOfDay TimeOfDay_Now() {
    FILETIME now{};
    TimeOfDay_Query()(&now);
    std::int64_t ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) |
                                  now.dwLowDateTime) -
        UNIX_EPOCH_AS_FILETIME;
    std::int64_t seconds = ticks / FILETIME_TICKS_PER_SECOND;
    std::int64_t within = ticks % FILETIME_TICKS_PER_SECOND;
    if (within < 0) { // before 1970: round down, keep the millisecond in 0 to 999
        --seconds;
        within += FILETIME_TICKS_PER_SECOND;
    }
    // Seconds since 1970 taken modulo 2^32, as the 32-bit clock expects.
    return TimeOfDay{
        static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds))),
        static_cast<std::int32_t>(within / FILETIME_TICKS_PER_MILLISECOND)};
}

// The performance counter, not GetTickCount64, which moves once a timer tick
// (15.6 ms at the default rate). Its frequency is read each time: a static
// kept from the first call would bring the C++ runtime's guard, and with it
// a thread library, into the DLL.
std::int64_t Monotonic_Microseconds() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    std::int64_t counter = now.QuadPart;
    std::int64_t perSecond = frequency.QuadPart;
    return counter / perSecond * 1000000 + counter % perSecond * 1000000 / perSecond;
}

} // namespace tavrix::platform

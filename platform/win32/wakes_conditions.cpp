// Wakes (manual-reset events), condition variables (over SRW locks) and the
// monotonic clock, for the session build on Windows.
#include "poller.h"
#include "win32.h"

namespace tavrix::platform {

static_assert(sizeof(CONDITION_VARIABLE) <= sizeof(Condition::storage));
static_assert(alignof(CONDITION_VARIABLE) <= alignof(Condition));
static_assert(sizeof(HANDLE) <= sizeof(WakeHandle));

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

WakeHandle Wake_Create() {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return reinterpret_cast<WakeHandle>(event);
}

void Wake_Destroy(WakeHandle wake) {
    if (wake != 0) CloseHandle(reinterpret_cast<HANDLE>(wake));
}

void Wake_Set(WakeHandle wake) {
    SetEvent(reinterpret_cast<HANDLE>(wake));
}

void Wake_Clear(WakeHandle wake) {
    ResetEvent(reinterpret_cast<HANDLE>(wake));
}

std::intptr_t Wake_Native(WakeHandle wake) {
    return wake;
}

// CONDITION_VARIABLE_INIT is all zero, and the variable needs no clean-up.
void Condition_Init(Condition& condition) {
    InitializeConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(condition.storage));
}

void Condition_Destroy(Condition&) {}

// The wait ends on a tick of the system timer: up to 15.6 ms late at the
// default rate, to the millisecond where a program has raised it.
void Condition_Wait(Condition& condition, Lock& lock, std::int32_t timeoutMs) {
    SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(condition.storage),
                              reinterpret_cast<PSRWLOCK>(lock.storage),
                              timeoutMs < 0 ? 0 : static_cast<DWORD>(timeoutMs), 0);
}

void Condition_Signal(Condition& condition) {
    WakeAllConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(condition.storage));
}

} // namespace tavrix::platform

// Condition variables on Windows, over SRW locks.
#include "conditions.h"
#include "win32.h"

namespace tavrix::platform {

static_assert(sizeof(CONDITION_VARIABLE) <= sizeof(Condition::storage));
static_assert(alignof(CONDITION_VARIABLE) <= alignof(Condition));

// CONDITION_VARIABLE_INIT is all zero, and the variable needs no clean-up.
void Condition_Init(Condition& condition) {
    InitializeConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(condition.storage));
    condition.waiting.store(0, std::memory_order_relaxed);
}

void Condition_Destroy(Condition&) {}

// The wait ends on a tick of the system timer: up to 15.6 ms late at the
// default rate, to the millisecond where a program has raised it.
void Condition_Wait(Condition& condition, Lock& lock, std::int32_t timeoutMs) {
    condition.waiting.fetch_add(1, std::memory_order_relaxed);
    SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(condition.storage),
                              reinterpret_cast<PSRWLOCK>(lock.storage),
                              timeoutMs < 0 ? 0 : static_cast<DWORD>(timeoutMs), 0);
    condition.waiting.fetch_sub(1, std::memory_order_relaxed);
}

void Condition_Signal(Condition& condition) {
    WakeAllConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(condition.storage));
}

std::int32_t Condition_Waiting(const Condition& condition) {
    return condition.waiting.load(std::memory_order_relaxed);
}

} // namespace tavrix::platform

// Condition variables, used with a platform::Lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "locks.h"

namespace tavrix::platform {

// A condition variable waited on by one thread or several (Condition_Signal
// wakes them all). A condition is made with Condition_Init before use and
// ended with Condition_Destroy once no thread waits on it.
struct Condition {
    alignas(8) unsigned char storage[56];
    std::atomic<std::int32_t> waiting; // threads in Condition_Wait (test_seams.h)
};
void Condition_Init(Condition& condition);
void Condition_Destroy(Condition& condition);

// Called with `lock` held: releases it, waits until the condition is
// signalled or `timeoutMs` (0 or more) has passed, and takes the lock again.
// It may return early without either: the caller tests its state again and
// measures the time left on Monotonic_Microseconds. A cancellation point
// nowhere (callers hold cancellation off in any case).
void Condition_Wait(Condition& condition, Lock& lock, std::int32_t timeoutMs);

// Wakes every thread waiting on it (none may). Called with the lock of its
// waits held, so that a signal given after a state change cannot fall
// between the waiter's test of that state and its wait.
void Condition_Signal(Condition& condition);

} // namespace tavrix::platform

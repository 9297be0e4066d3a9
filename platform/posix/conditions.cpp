// Condition variables on POSIX threads, timed on the monotonic clock.
#include <ctime>

#include <pthread.h>

#include "conditions.h"
#include "test_seams.h"

namespace tavrix::platform {

// Builds timed waits on a pthread condition variable placed in the caller's raw storage, with a
// count of waiters beside it. Condition_Init must run before the other calls. A wait returns no
// result, so its caller rechecks what it waits for after a signal, a timeout or a spurious wakeup.
static_assert(sizeof(pthread_cond_t) <= sizeof(Condition::storage));
static_assert(alignof(pthread_cond_t) <= alignof(Condition));

void Condition_Init(Condition& condition) {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    // Condition_Wait reads its deadline from this clock; the default, CLOCK_REALTIME, would not
    // match it.
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(reinterpret_cast<pthread_cond_t*>(condition.storage), &attributes);
    pthread_condattr_destroy(&attributes);
    condition.waiting.store(0, std::memory_order_relaxed);
}

void Condition_Destroy(Condition& condition) {
    pthread_cond_destroy(reinterpret_cast<pthread_cond_t*>(condition.storage));
}

void Condition_Wait(Condition& condition, Lock& lock, std::int32_t timeoutMs) {
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += timeoutMs / 1000;
    until.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    // pthread_cond_timedwait rejects a nanosecond field of a whole second or more. 1500 ms from 10
    // s 700000000 ns gives 11 s 1200000000 ns, carried to 12 s 200000000 ns.
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    condition.waiting.fetch_add(1, std::memory_order_relaxed);
    pthread_cond_timedwait(reinterpret_cast<pthread_cond_t*>(condition.storage),
                           reinterpret_cast<pthread_mutex_t*>(lock.storage), &until);
    condition.waiting.fetch_sub(1, std::memory_order_relaxed);
}

void Condition_Signal(Condition& condition) {
    pthread_cond_broadcast(reinterpret_cast<pthread_cond_t*>(condition.storage));
}

std::int32_t Condition_Waiting(const Condition& condition) {
    return condition.waiting.load(std::memory_order_relaxed);
}

} // namespace tavrix::platform

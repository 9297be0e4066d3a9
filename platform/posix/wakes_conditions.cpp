// Wakes (eventfd), condition variables on the monotonic clock, and the
// monotonic clock itself, for the session build on Linux.
#include <cerrno>
#include <ctime>

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "poller.h"

namespace tavrix::platform {

static_assert(sizeof(pthread_cond_t) <= sizeof(Condition::storage));
static_assert(alignof(pthread_cond_t) <= alignof(Condition));

std::int64_t Monotonic_Microseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

WakeHandle Wake_Create() {
    // Kept off descriptor 0 like sockets, which callers keep for "none".
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd < 0 ? 0 : static_cast<WakeHandle>(fd) + 1;
}

namespace {
int Wake_Descriptor(WakeHandle wake) {
    return static_cast<int>(wake - 1);
}
} // namespace

void Wake_Destroy(WakeHandle wake) {
    if (wake != 0) close(Wake_Descriptor(wake));
}

void Wake_Set(WakeHandle wake) {
    // The counter only ever holds 0 (clear) or more (set); a second set adds
    // to it, which a clear drains all the same.
    std::uint64_t one = 1;
    while (write(Wake_Descriptor(wake), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void Wake_Clear(WakeHandle wake) {
    std::uint64_t drained = 0;
    while (read(Wake_Descriptor(wake), &drained, sizeof drained) < 0 && errno == EINTR) {
    }
}

std::intptr_t Wake_Native(WakeHandle wake) {
    return wake == 0 ? -1 : Wake_Descriptor(wake);
}

void Condition_Init(Condition& condition) {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(reinterpret_cast<pthread_cond_t*>(condition.storage), &attributes);
    pthread_condattr_destroy(&attributes);
}

void Condition_Destroy(Condition& condition) {
    pthread_cond_destroy(reinterpret_cast<pthread_cond_t*>(condition.storage));
}

void Condition_Wait(Condition& condition, Lock& lock, std::int32_t timeoutMs) {
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += timeoutMs / 1000;
    until.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    pthread_cond_timedwait(reinterpret_cast<pthread_cond_t*>(condition.storage),
                           reinterpret_cast<pthread_mutex_t*>(lock.storage), &until);
}

void Condition_Signal(Condition& condition) {
    pthread_cond_broadcast(reinterpret_cast<pthread_cond_t*>(condition.storage));
}

} // namespace tavrix::platform

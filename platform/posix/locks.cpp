// Locks: default POSIX mutexes.
#include <pthread.h>

#include "locks.h"

namespace tavrix::platform {

static_assert(sizeof(pthread_mutex_t) <= sizeof(Lock::storage));
static_assert(alignof(pthread_mutex_t) <= alignof(Lock));

// glibc's PTHREAD_MUTEX_INITIALIZER is all zero bytes, so zeroed storage is an
// unlocked default mutex.
void Lock_Acquire(Lock& lock) {
    pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(lock.storage));
}
void Lock_Release(Lock& lock) {
    pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(lock.storage));
}

} // namespace tavrix::platform

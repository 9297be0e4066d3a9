// Locks: SRW locks, which need no initialisation and no clean-up.
#include "locks.h"
#include "win32.h"

namespace tavrix::platform {

static_assert(sizeof(SRWLOCK) <= sizeof(Lock::storage));
static_assert(alignof(SRWLOCK) <= alignof(Lock));

// SRWLOCK_INIT is all zero, so zeroed storage is a free lock.
void Lock_Acquire(Lock& lock) {
    AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(lock.storage));
}
void Lock_Release(Lock& lock) {
    ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(lock.storage));
}

} // namespace tavrix::platform

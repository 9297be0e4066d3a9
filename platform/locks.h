// Locks.
#pragma once

namespace tavrix::platform {

// A lock that is ready to use when its storage is all zero, as it is for
// records in static storage at load. Not recursive.
struct Lock {
    alignas(8) unsigned char storage[48];
};
void Lock_Acquire(Lock& lock);
void Lock_Release(Lock& lock);

// Holds a lock for the length of a scope.
class LockGuard {
  public:
    explicit LockGuard(Lock& lock) : lock_(lock) { Lock_Acquire(lock_); }
    ~LockGuard() { Lock_Release(lock_); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

  private:
    Lock& lock_;
};

} // namespace tavrix::platform

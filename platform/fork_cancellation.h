// The host's fork and its cancellation of threads, around the library's
// calls.
#pragma once

#include <cstdint>

namespace tavrix::platform {

// Holds off cancellation of the calling thread (POSIX threads) until the
// matching Cancellation_Restore, so that a library call is never a
// cancellation point: a cancel request that comes during the call acts at
// the caller's next cancellation point after it. Returns a token for the
// previous state. Where threads cannot be cancelled, both do nothing.
std::int32_t Cancellation_Hold();
void Cancellation_Restore(std::int32_t token);

// Registers, once per loaded copy of the library, the functions the system
// runs around fork: `prepare` in the forking thread before the fork, `parent`
// in it afterwards, `child` in the child's one thread. Every call passes the
// same three. Nothing where processes do not fork.
void Process_OnFork(void (*prepare)(), void (*parent)(), void (*child)());

// Holds off cancellation of the calling thread for the length of a scope.
class CancellationGuard {
  public:
    CancellationGuard() : token_(Cancellation_Hold()) {}
    ~CancellationGuard() { Cancellation_Restore(token_); }
    CancellationGuard(const CancellationGuard&) = delete;
    CancellationGuard& operator=(const CancellationGuard&) = delete;

  private:
    std::int32_t token_;
};

} // namespace tavrix::platform

/*
 * Queries and swaps the calling thread's signal mask through pthread_sigmask, copying the sigset_t
 * bytewise to and from the opaque record.
 */
#include "signal_masks.h"

#include <pthread.h>
#include <signal.h>

#include <cstring>

namespace tavrix::platform {

static_assert(sizeof(sigset_t) <= sizeof(SignalMask::storage), "a sigset_t fits the record");

void SignalMask_OfThisThread(SignalMask& mask) {
    sigset_t own;
    // With a null new set the call changes nothing, whatever the first argument.
    pthread_sigmask(SIG_SETMASK, nullptr, &own);
    std::memcpy(mask.storage, &own, sizeof own);
}

void SignalMask_Apply(const SignalMask& mask, SignalMask& previous) {
    sigset_t wanted, had;
    std::memcpy(&wanted, mask.storage, sizeof wanted);
    pthread_sigmask(SIG_SETMASK, &wanted, &had);
    std::memcpy(previous.storage, &had, sizeof had);
}

} // namespace tavrix::platform

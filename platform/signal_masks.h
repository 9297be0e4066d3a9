// The signals a thread lets through. The library's threads start with every
// signal blocked (guest_threads.h), so that a host's signals reach the host's
// threads; but a callback runs host code, and a host runtime may stop its
// threads with a signal (a collector that suspends every thread it knows):
// the callback thread runs each callback with the mask of the thread that
// set it.
#pragma once

namespace tavrix::platform {

struct SignalMask {
    alignas(8) unsigned char storage[128];
};

// The calling thread's mask. Where threads have no signals (Windows), an
// empty record.
void SignalMask_OfThisThread(SignalMask& mask);
// Sets the calling thread's mask to `mask`, putting the one it had in
// `previous`.
void SignalMask_Apply(const SignalMask& mask, SignalMask& previous);

} // namespace tavrix::platform

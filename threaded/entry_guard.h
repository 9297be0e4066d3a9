// What every exported call of the threaded build does first and undoes last,
// as one scope object declared on the call's first line, so that a new
// export gets all of it by one line.
#pragma once

#include "client_state.h"
#include "platform.h"

namespace tavrix {

// Puts the fork handlers in place (Client_InstallForkHandlers). On its own, the
// entry of a call that reaches no cancellation point (Mem_Receive: a lock and
// a copy).
class ForkReadyEntry {
  public:
    ForkReadyEntry() { Client_InstallForkHandlers(); }
    ForkReadyEntry(const ForkReadyEntry&) = delete;
    ForkReadyEntry& operator=(const ForkReadyEntry&) = delete;
};

// The entry of every call that can reach a cancellation point (a send, a
// pause, a join): fork handlers in place, then cancellation held off for the
// length of the call, so that none leaves a lock held or a kind claimed.
class EntryGuard : ForkReadyEntry {
  private:
    platform::CancellationGuard noCancellation_;
};

} // namespace tavrix

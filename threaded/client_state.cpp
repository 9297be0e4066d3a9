#include "client_state.h"

namespace tavrix {

constinit ClientState Client{};

namespace {

// Around fork, the forking thread holds every lock (in the documented order,
// answerLock last as it is never held with another), so the child's copy of
// the state is whole. In the child, the only thread is the one that forked:
// the receiver thread and every other caller are gone. It forgets the
// receiver and the kinds they had claimed, and frees the locks; the endpoint
// stays, shared with the parent, until the child's Mem_Connect closes its own
// copy of it and opens another.
void Fork_Prepare() {
    platform::Lock_Acquire(Client.connectionLock);
    platform::Lock_Acquire(Client.ringLock);
    platform::Lock_Acquire(Client.answerLock);
}

void Fork_Parent() {
    platform::Lock_Release(Client.answerLock);
    platform::Lock_Release(Client.ringLock);
    platform::Lock_Release(Client.connectionLock);
}

void Fork_Child() {
    if (Client.receiver.handle != 0)
        Client.strandedPin = platform::GuestThread_Forget(Client.receiver);
    Client.stopRequested.store(false);
    Client.registerPending.store(PENDING_IDLE);
    Client.readPending.store(PENDING_IDLE);
    Client.writePending.store(PENDING_IDLE);
    // The child's one thread is the one that took the three locks before
    // the fork, so it releases them as their owner.
    platform::Lock_Release(Client.answerLock);
    platform::Lock_Release(Client.ringLock);
    platform::Lock_Release(Client.connectionLock);
}

} // namespace

void Client_InstallForkHandlers() {
    platform::Process_OnFork(Fork_Prepare, Fork_Parent, Fork_Child);
}

std::int16_t SendToPeer(const std::uint8_t* bytes, std::int32_t length) {
    platform::LockGuard hold(Client.connectionLock);
    return Endpoint_Send(Client.link.endpoint, bytes, length, Client.link.peer);
}

} // namespace tavrix

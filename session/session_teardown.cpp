#include "session_teardown.h"

#include "callbacks.h"
#include "engine.h"
#include "handle_table.h"
#include "log.h"
#include "session_life.h"
#include "timers.h"

namespace tavrix {
namespace {

// How long a close waits between looks at the calls still in the session;
// each leaving call signals it, so this only bounds a missed signal.
constexpr std::int32_t CALLS_LOOK_MS = 100;

void WakeEveryone(Session& session) {
    for (RequestSlot& slot : session.slots)
        platform::Condition_Signal(slot.signal);
    platform::Wake_Set(session.readerWake);
    platform::Condition_Signal(session.roomFreed);
    platform::Condition_Signal(session.pushedCame);
    platform::Condition_Signal(session.callbackDone);
}

void Teardown(Session* session) {
    // Written before the last session's close ends the callback thread,
    // which hands over every line written before it ends.
    if (Log_Wanted(nullptr, TAVRIX_LOG_INFO))
        Log_WriteOnce(session->handle, TAVRIX_LOG_INFO, TAVRIX_LOG_CLOSED, "session %d closed",
                      session->handle);
    Timers_Forget(*session);
    platform::Poller_Remove(session->poller, session->entry);
    Session_Destroy(session);
    Endpoint_ReleaseReference();
    Engine_Leave();
}

} // namespace

std::int32_t Session_Close(Session* session) {
    if (!Table_Remove(session)) {
        Table_Release(session);
        return TAVRIX_CLOSED;
    }
    bool onOwnCallback = Callbacks_RunningOn(*session);
    {
        platform::LockGuard hold(session->lock);
        session->closed = true;
        session->closing.store(true);
        WakeEveryone(*session);
        Callbacks_Withdraw(*session);
        // This call, and the callback thread's while it runs this session's
        // callback, which is this call's caller.
        std::int32_t own = onOwnCallback ? 2 : 1;
        while (session->calls.load(std::memory_order_relaxed) > own)
            platform::Condition_Wait(session->callsLeft, session->lock, CALLS_LOOK_MS);
        if (onOwnCallback) {
            session->teardownByCallback = true;
            session->calls.fetch_sub(1, std::memory_order_relaxed);
            return TAVRIX_OK;
        }
    }
    Teardown(session);
    return TAVRIX_OK;
}

bool Session_ReleaseAfterCallback(Session* session) {
    {
        platform::LockGuard hold(session->lock);
        if (!session->teardownByCallback) return false;
    }
    Teardown(session);
    return true;
}

} // namespace tavrix

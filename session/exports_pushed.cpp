// Tavrix_Receive, Tavrix_WaitHandle, Tavrix_SetCallback, Tavrix_SetLog and Tavrix_Link.
#include "callbacks.h"
#include "entry_guard.h"
#include "link_state.h"
#include "log.h"
#include "reader_role.h"
#include "session_clock.h"
#include "session_life.h"
#include "tavrix_session.h"

using namespace tavrix;

extern "C" {

TAVRIX_API int32_t TAVRIX_CALL Tavrix_Receive(int32_t handle, TavrixPushed* message, void* buffer,
                                              int32_t capacity, int32_t waitMs) {
    EntryGuard entry;
    SessionInUse session(handle);
    if (!session) return TAVRIX_CLOSED;
    if (message == nullptr || message->size < PUSHED_FIRST_SIZE || capacity < 0 ||
        (buffer == nullptr && capacity > 0) || waitMs < 0)
        return TAVRIX_BAD_ARGUMENT;
    std::int64_t deadline = SessionClock_NowUs() + static_cast<std::int64_t>(waitMs) * US_PER_MS;
    platform::LockGuard hold(session->lock);
    for (;;) {
        if (session->closed) return TAVRIX_CLOSED;
        if (const PushedEntry* oldest = Queue_Oldest(session->queue)) {
            message->kind = oldest->kind;
            message->area = oldest->area;
            message->address = oldest->address;
            message->length = oldest->length;
            message->dropped = session->queue.droppedSinceTaken;
            if (oldest->length > capacity) return TAVRIX_BAD_ARGUMENT;
            std::int32_t length = oldest->length;
            Queue_TakeOldest(session->queue, static_cast<std::uint8_t*>(buffer));
            Session_UpdateHostWake(*session.get());
            return length;
        }
        std::int64_t now = SessionClock_NowUs();
        if (waitMs == 0) return TAVRIX_NOTHING_WAITING;
        if (now >= deadline) return TAVRIX_TIMEOUT;
        // Pushed messages are taken in by the I/O thread: a role left
        // lingering by a taker goes back to it.
        Reader_EndLinger(*session.get());
        platform::Condition_Wait(session->pushedCame, session->lock, MsUntil(deadline, now));
    }
}

// The wake is created by the first call and kept in the session; later calls return the native
// form of the same one.
TAVRIX_API int32_t TAVRIX_CALL Tavrix_WaitHandle(int32_t handle, intptr_t* waitHandle) {
    EntryGuard entry;
    SessionInUse session(handle);
    if (!session) return TAVRIX_CLOSED;
    if (waitHandle == nullptr) return TAVRIX_BAD_ARGUMENT;
    platform::LockGuard hold(session->lock);
    if (session->hostWake == 0) {
        session->hostWake = platform::Wake_Create();
        if (session->hostWake == 0) return TAVRIX_NO_RESOURCES;
        // Messages may have been queued before the wake existed, so it is brought up to date at
        // once; otherwise a host could sleep on it with messages already waiting.
        Session_UpdateHostWake(*session.get());
    }
    *waitHandle = platform::Wake_Native(session->hostWake);
    return TAVRIX_OK;
}

TAVRIX_API int32_t TAVRIX_CALL Tavrix_SetCallback(int32_t handle, TavrixCallback callback,
                                                  void* context) {
    EntryGuard entry;
    SessionInUse session(handle);
    if (!session) return TAVRIX_CLOSED;
    if (callback != nullptr) {
        platform::ModulePin pin = platform::Module_Pin();
        bool started = Engine_StartCallbacks(pin);
        platform::Module_Unpin(pin);
        if (!started) return TAVRIX_NO_RESOURCES;
    }
    // Asked before the lock: the engine's lock comes before a session's.
    const bool fromThisCallback = Callbacks_RunningOn(*session.get());
    platform::SignalMask mask;
    platform::SignalMask_OfThisThread(mask);
    platform::LockGuard hold(session->lock);
    session->callback = callback;
    session->callbackContext = context;
    session->callbackMask = mask;
    session->callbackEvents = 0;
    // Once this returns the previous callback neither runs nor starts again
    // (a host may free what its context points to).
    Callbacks_AwaitRunning(*session.get(), fromThisCallback);
    return TAVRIX_OK;
}

TAVRIX_API int32_t TAVRIX_CALL Tavrix_SetLog(int32_t handle, int32_t level, TavrixLogCallback log,
                                             void* context) {
    EntryGuard entry;
    if (level < TAVRIX_LOG_OFF || level > TAVRIX_LOG_DEBUG) return TAVRIX_BAD_ARGUMENT;
    if (log == nullptr) level = TAVRIX_LOG_OFF;
    if (handle == 0) {
        // The callback thread starts with the first session that opens, or
        // now where one is open.
        if (level != TAVRIX_LOG_OFF) {
            platform::ModulePin pin = platform::Module_Pin();
            bool started = Engine_StartCallbacks(pin);
            platform::Module_Unpin(pin);
            // With no session open there is no engine yet: its first open
            // starts the callback thread.
            if (!started && Engine_Poller() != 0) return TAVRIX_NO_RESOURCES;
        }
        Log_SetProcess(level, log, context);
        return TAVRIX_OK;
    }
    SessionInUse session(handle);
    if (!session) return TAVRIX_CLOSED;
    if (level != TAVRIX_LOG_OFF) {
        platform::ModulePin pin = platform::Module_Pin();
        bool started = Engine_StartCallbacks(pin);
        platform::Module_Unpin(pin);
        if (!started) return TAVRIX_NO_RESOURCES;
    }
    const bool fromThisCallback = Callbacks_RunningOn(*session.get());
    platform::SignalMask mask;
    platform::SignalMask_OfThisThread(mask);
    platform::LockGuard hold(session->lock);
    session->log = level != TAVRIX_LOG_OFF ? log : nullptr;
    session->logContext = context;
    session->logMask = mask;
    session->logLevel.store(level);
    // As Tavrix_SetCallback: the previous log runs no more once this returns.
    Callbacks_AwaitRunning(*session.get(), fromThisCallback);
    return TAVRIX_OK;
}

TAVRIX_API int32_t TAVRIX_CALL Tavrix_Link(int32_t handle, TavrixLink* link) {
    EntryGuard entry;
    SessionInUse session(handle);
    if (!session) return TAVRIX_CLOSED;
    if (link == nullptr || link->size < LINK_FIRST_SIZE) return TAVRIX_BAD_ARGUMENT;
    platform::LockGuard hold(session->lock);
    Link_Report(*session.get(), SessionClock_NowUs(), *link);
    return link->state;
}

} // extern "C"

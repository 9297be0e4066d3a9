// The callback thread and its queue of sessions with events to hand over.
#include "callbacks.h"

#include <atomic>
#include <new>

#include "engine.h"
#include "handle_table.h"
#include "log.h"
#include "session_teardown.h"

namespace tavrix {

struct CallbackRun {
    bool stop; // under Queue.lock
};

namespace {

// Handles of sessions whose callback is due, each at most once
// (callbackQueued), so the ring never holds more than the table.
struct CallbackQueue {
    platform::Lock lock;
    platform::Condition work; // made with the first run
    bool workReady;
    std::int32_t handles[TABLE_CAPACITY];
    std::int32_t first;
    std::int32_t count;
};

constinit CallbackQueue Queue{};
// The session whose callback runs now, on the callback thread.
std::atomic<const Session*> running{nullptr};

constexpr std::int32_t IDLE_WAIT_MS = 60000;

// The next session whose callback is due, or 0 when only log lines wait.
bool Queue_Pop(CallbackRun& run, std::int32_t& handle) {
    platform::LockGuard hold(Queue.lock);
    while (Queue.count == 0 && !Log_Pending() && !run.stop)
        platform::Condition_Wait(Queue.work, Queue.lock, IDLE_WAIT_MS);
    if (run.stop) return false;
    handle = 0;
    if (Queue.count == 0) return true;
    handle = Queue.handles[Queue.first];
    Queue.first = (Queue.first + 1) % TABLE_CAPACITY;
    --Queue.count;
    return true;
}

// Host code runs with the signal mask of the host thread that set it, and
// the thread keeps that mask when the call returns: a host runtime that now
// counts the thread as its own (Mono attaches a thread that runs managed
// code) stops it with a signal whenever it collects or exits, also while it
// waits for the next call.
void TakeGuestMask(const platform::SignalMask& mask) {
    platform::SignalMask had;
    platform::SignalMask_Apply(mask, had);
}

void RunCallback(Session& session) {
    TavrixCallback callback = nullptr;
    void* context = nullptr;
    std::int32_t events = 0;
    platform::SignalMask mask;
    {
        platform::LockGuard hold(session.lock);
        session.callbackQueued = false;
        if (session.closed || session.callback == nullptr || session.callbackEvents == 0) return;
        callback = session.callback;
        context = session.callbackContext;
        mask = session.callbackMask;
        events = session.callbackEvents;
        session.callbackEvents = 0;
        session.callbackRunning = true;
    }
    running.store(&session);
    TakeGuestMask(mask);
    callback(session.handle, events, context);
    running.store(nullptr);
    platform::LockGuard hold(session.lock);
    session.callbackRunning = false;
    platform::Condition_Signal(session.callbackDone);
}

// Hands a log line to the session's own log, or else to the process's.
void DeliverLine(const LogLine& line) {
    if (line.session != 0) {
        if (Session* session = Table_Acquire(line.session)) {
            TavrixLogCallback log = nullptr;
            void* context = nullptr;
            platform::SignalMask mask;
            {
                platform::LockGuard hold(session->lock);
                if (!session->closed && session->log != nullptr &&
                    line.level <= session->logLevel.load()) {
                    log = session->log;
                    context = session->logContext;
                    mask = session->logMask;
                    session->callbackRunning = true;
                }
            }
            if (log != nullptr) {
                running.store(session);
                TakeGuestMask(mask);
                log(line.session, line.level, line.event, line.text, context);
                running.store(nullptr);
                platform::LockGuard hold(session->lock);
                session->callbackRunning = false;
                platform::Condition_Signal(session->callbackDone);
            }
            if (!Session_ReleaseAfterCallback(session)) Table_Release(session);
            if (log != nullptr) return;
        }
    }
    Log_DeliverToProcess(line);
}

} // namespace

void Callbacks_WakeForLog() {
    platform::LockGuard hold(Queue.lock);
    if (Queue.workReady) platform::Condition_Signal(Queue.work);
}

void Callbacks_Enqueue(Session& session) {
    if (session.callbackQueued) return;
    platform::LockGuard hold(Queue.lock);
    if (!Queue.workReady) return; // no callback thread was ever started
    session.callbackQueued = true;
    Queue.handles[(Queue.first + Queue.count) % TABLE_CAPACITY] = session.handle;
    ++Queue.count;
    platform::Condition_Signal(Queue.work);
}

void Callbacks_Withdraw(Session& session) {
    if (!session.callbackQueued) return;
    platform::LockGuard hold(Queue.lock);
    std::int32_t kept = 0;
    for (std::int32_t i = 0; i < Queue.count; ++i) {
        std::int32_t handle = Queue.handles[(Queue.first + i) % TABLE_CAPACITY];
        if (handle != session.handle)
            Queue.handles[(Queue.first + kept++) % TABLE_CAPACITY] = handle;
    }
    Queue.count = kept;
    session.callbackQueued = false;
}

void Callbacks_AwaitRunning(Session& session, bool fromThatCallback) {
    // Each ending run signals; the look only bounds a missed signal.
    constexpr std::int32_t LOOK_MS = 100;
    if (fromThatCallback) return;
    while (session.callbackRunning && !session.closed)
        platform::Condition_Wait(session.callbackDone, session.lock, LOOK_MS);
}

bool Callbacks_RunningOn(const Session& session) {
    return running.load() == &session && Engine_OnCallbackThread();
}

CallbackRun* Callbacks_NewRun() {
    CallbackRun* run = new (std::nothrow) CallbackRun{false};
    if (run == nullptr) return nullptr;
    platform::LockGuard hold(Queue.lock);
    if (!Queue.workReady) {
        platform::Condition_Init(Queue.work);
        Queue.workReady = true;
    }
    return run;
}

void Callbacks_Body(void* argument) {
    CallbackRun& run = *static_cast<CallbackRun*>(argument);
    std::int32_t handle = 0;
    while (Queue_Pop(run, handle)) {
        LogLine line;
        while (Log_Take(line))
            DeliverLine(line);
        if (handle == 0) continue;
        Session* session = Table_Acquire(handle);
        if (session == nullptr) continue;
        RunCallback(*session);
        // The callback may have closed its own session: the close left the
        // teardown to this thread, once the callback had returned.
        if (!Session_ReleaseAfterCallback(session)) Table_Release(session);
    }
    // Lines written before the thread was asked to end (the last close's).
    LogLine line;
    while (Log_Take(line))
        DeliverLine(line);
}

void Callbacks_Stop(CallbackRun* run) {
    if (run == nullptr) return;
    platform::LockGuard hold(Queue.lock);
    run->stop = true;
    platform::Condition_Signal(Queue.work);
}

void Callbacks_FreeRun(CallbackRun* run) {
    delete run;
}

void Callbacks_LockForFork() {
    platform::Lock_Acquire(Queue.lock);
}

void Callbacks_UnlockAfterFork() {
    platform::Lock_Release(Queue.lock);
}

void Callbacks_ForgetAllInChild() {
    Queue.first = 0;
    Queue.count = 0;
    // The parent's callback thread may have been waiting on it: made anew,
    // with no waiter.
    if (Queue.workReady) platform::Condition_Init(Queue.work);
}

} // namespace tavrix

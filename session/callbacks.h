// The callback thread: one for the process, started by the first callback
// set, running each session's callback with the events raised since its last
// run. A callback runs there, never where answers are taken in.
#pragma once

#include <cstdint>

#include "session_record.h"

namespace tavrix {

// Called with the session's lock held: hands the session to the callback
// thread once (callbackQueued).
void Callbacks_Enqueue(Session& session);
// A log line was queued (log.h): the callback thread looks.
void Callbacks_WakeForLog();
// Called by Tavrix_Close: the session's handle leaves the queue.
void Callbacks_Withdraw(Session& session);
// Called with the session's lock held: waits until the callback thread runs
// none of the session's callbacks or logs, unless the caller is that running
// callback itself (`fromThatCallback`) or the session closes meanwhile (its
// callback may be the one closing it).
void Callbacks_AwaitRunning(Session& session, bool fromThatCallback);
// True on the callback thread while it runs `session`'s callback.
bool Callbacks_RunningOn(const Session& session);

// The callback thread's body and its stop, for the engine (engine.cpp).
struct CallbackRun;
CallbackRun* Callbacks_NewRun();
void Callbacks_Body(void* run);
void Callbacks_Stop(CallbackRun* run);
void Callbacks_FreeRun(CallbackRun* run);

// Fork: the queue's lock around fork; the child's empty queue.
void Callbacks_LockForFork();
void Callbacks_UnlockAfterFork();
void Callbacks_ForgetAllInChild();

} // namespace tavrix

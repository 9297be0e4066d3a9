// The library's threads: one I/O thread for every session of the process,
// started by the first open and ended by the last close, and the callback
// thread, started by the first callback set and ended with the I/O thread.
//
// Engine lock: taken before the table's and any session's, never held while
// joining a thread or calling into the loader.
#pragma once

#include <atomic>
#include <cstdint>

#include "callbacks.h"
#include "io_thread.h"
#include "platform.h"
#include "poller.h"

namespace tavrix {

// Counts a session in, starting the I/O thread and its poller when none
// runs. `pin` (Module_Pin, taken before) goes to a thread started, or stays
// the caller's to release. False when the thread or poller could not start.
bool Engine_Enter(platform::ModulePin& pin);
// Counts a session out; the last one ends the threads (but on a thread of
// the library itself, which cannot wait for itself: the next Engine_Enter
// or Engine_Leave waits for it then, or, where the threads let go of their
// own pins, the module's unload frees what they leave). Called holding no
// library lock.
void Engine_Leave();
// The poller of the running I/O thread.
platform::PollerHandle Engine_Poller();

// True while threads a last close on a library thread left are waiting for
// the next Engine_Enter or Engine_Leave (for tests, which end them so).
bool Engine_HoldsStrandedThreads();

// Starts the callback thread unless it runs. False when it could not start.
bool Engine_StartCallbacks(platform::ModulePin& pin);
// True on the callback thread (running or stranded).
bool Engine_OnCallbackThread();

// Fork handlers (the engine's lock, the table's, the callback queue's).
void Engine_InstallForkHandlers();

} // namespace tavrix

// Pauses of 1 ms, and how exact they are.
#pragma once

#include <cstdint>

namespace tavrix::platform {

// Pauses the calling thread for 1 ms, or the system's shortest pause beyond it.
void Pause_OneMillisecond();

// Makes the calling thread's pauses as exact as the system allows, without
// changing anything for other threads or for the whole system: on Linux the
// thread's timer slack, on Windows a high-resolution waitable timer for the
// thread (Sleep(1) where the system has none). Returns a token for the
// previous setting, to be handed to Pause_RestorePrecision on the same thread
// before it ends. On Windows the restore hands the thread's entry of a table
// of timers back; each entry keeps the timer it made, for the next thread
// that claims it, until the module is unloaded.
std::int64_t Pause_TightenPrecision();
void Pause_RestorePrecision(std::int64_t token);

} // namespace tavrix::platform

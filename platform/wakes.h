// Wakes: a signal a library thread can wait on together with a socket, and a
// host in its own loop.
#pragma once

#include <cstdint>

namespace tavrix::platform {

// A signal with two states, set and clear, that a thread can wait on
// together with a socket (Socket_WaitReadable) and a host can wait on in its
// own loop (Wake_Native): an eventfd on Linux, a manual-reset event on
// Windows. 0 means none.
using WakeHandle = std::intptr_t;

// Makes a clear wake. Returns 0 when the system has none to give.
WakeHandle Wake_Create();
// Destroys a wake no thread waits on any longer. 0 does nothing.
void Wake_Destroy(WakeHandle wake);
// Sets it; it stays set until Wake_Clear. Setting a set wake does nothing.
void Wake_Set(WakeHandle wake);
// Clears it. Clearing a clear wake does nothing.
void Wake_Clear(WakeHandle wake);
// What a host waits on: the file descriptor, readable while set (Linux), or
// the event handle, signalled while set (Windows).
std::intptr_t Wake_Native(WakeHandle wake);

} // namespace tavrix::platform

// What the Win32 files of the platform layer share: the system's headers, in
// the order they need, and what the files call of one another.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// winsock2.h comes before windows.h, which would otherwise bring the old winsock.h.
#include <winsock2.h>

#include <windows.h>

#include "test_seams.h"

namespace tavrix::platform {

// True when the calling thread holds the loader lock: it runs a DllMain, or a
// DLL's constructors or destructors, which run from it (loader_lock.cpp).
bool LoaderLock_IsHeldHere();

// As the module is unloaded (DllMain of a FreeLibrary), under the loader lock
// (pauses.cpp, guest_threads.cpp).
void PauseTimers_Close();
void GuestThreads_CloseCalledOff();

// Whether Timing_ForceFallbacks holds, for the pauses and the time of day
// alike (pauses.cpp).
bool Timing_FallbacksForced();

} // namespace tavrix::platform

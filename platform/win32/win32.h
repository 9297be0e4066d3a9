// What the Win32 files of the platform layer share: the system's headers, in
// the order they need, and what the DLL's entry runs as the module unloads.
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

// As the module is unloaded (DllMain of a FreeLibrary), under the loader lock.
void PauseTimers_Close();
void CalledOffThread_Close();

} // namespace tavrix::platform

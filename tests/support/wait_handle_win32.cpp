/*
 * Waits on one event handle; a timeout and a failed wait both come back as false.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "wait_handle.h"

namespace tavrix::test {

bool WaitHandleSignalled(std::intptr_t handle, std::chrono::milliseconds timeout) {
    return WaitForSingleObject(reinterpret_cast<HANDLE>(handle),
                               static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
}

} // namespace tavrix::test

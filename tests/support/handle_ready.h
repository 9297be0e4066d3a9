// Waiting for a handle a library hands to the host's own event loop (a file
// descriptor readable while signalled on Linux, an event on Windows). One
// implementation per system (handle_ready_posix.cpp, handle_ready_win32.cpp).
#pragma once

#include <chrono>
#include <cstdint>

namespace tavrix::test {

// Waits until `handle` is signalled, or `timeout` passes; true when it is.
// A timeout of 0 only looks. The handle is left as it was.
bool WaitSignalled(std::intptr_t handle, std::chrono::milliseconds timeout);

} // namespace tavrix::test

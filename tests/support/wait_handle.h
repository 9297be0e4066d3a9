// Waiting on a session's wait handle as a host's loop would: a file
// descriptor on Linux (poll for readable), an event HANDLE on Windows
// (WaitForSingleObject). One implementation per system.
#pragma once

#include <chrono>
#include <cstdint>

namespace tavrix::test {

// True when `handle` (from Tavrix_WaitHandle) is signalled within `timeout`
// (0: looks once). Leaves it as it was.
bool WaitHandleSignalled(std::intptr_t handle, std::chrono::milliseconds timeout);

} // namespace tavrix::test

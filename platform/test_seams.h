// The platform layer's test seams: what tests read and inject that the
// library itself never uses. Each platform implements the first group; the
// second exists on Windows alone.
#pragma once

#include <cstdint>

#include "conditions.h"
#include "sockets.h"

namespace tavrix::platform {

// References now held through Sockets_Start, for tests of the pairing.
std::int32_t Sockets_References();

// While set, Sockets_Start and Sockets_Cleanup call `hook` first. nullptr
// removes it.
void Sockets_InjectCallHook(void (*hook)());

// While set, Socket_ReceiveFrom calls `fault` first, and when it returns true
// reports a failure (-1) without touching the socket, as the system would for
// a reset or an oversized datagram. nullptr removes it.
using ReceiveFault = bool (*)();
void Socket_InjectReceiveFault(ReceiveFault fault);

// While set, Socket_SendTo calls `fault` first, and unless it returns
// SendFaultKind::None reports a failure (-1) without sending: a refusal, with
// the system's "permission denied" as its last error (a firewall's drop on
// the way out), or no room in the send buffer ("would block"). nullptr
// removes it.
enum class SendFaultKind { None, Refused, NoRoom };
using SendFault = SendFaultKind (*)();
void Socket_InjectSendFault(SendFault fault);

// The socket's receive and send buffer sizes as the system reports them
// (Linux reports twice what was set, for its own bookkeeping); -1 for a size
// it would not tell.
struct SocketBufferSizes {
    std::int32_t receiveBytes;
    std::int32_t sendBytes;
};
SocketBufferSizes Socket_BufferSizes(SocketHandle socket);

// The threads in Condition_Wait on `condition` now (session build). A thread
// is counted from before it lets go of the wait's lock until after it has
// taken the lock again, so a thread that holds that lock and reads 1 or more
// knows its signal reaches the waiter.
std::int32_t Condition_Waiting(const Condition& condition);

#ifdef _WIN32
// The next `count` starts fail as a refused WSAStartup would, without
// calling it.
void Sockets_FailNextStarts(std::int32_t count);

// While set, timers made from then on are refused as on a system before
// Windows 10 1803, and the time of day comes from GetSystemTimeAsFileTime as
// before Windows 8.
void Timing_ForceFallbacks(bool force);

// The pause timers owned now.
std::int32_t Pause_TimersInUse();
// Whether the calling thread's pauses use a high-resolution timer.
bool Pause_IsHighResolution();
// The calling thread's timer, 0 when it has none.
std::uintptr_t Pause_TimerOfThisThread();
// Whether the time of day comes from the precise clock.
bool TimeOfDay_IsPrecise();

// While set, every library thread calls `hook` as it begins, before it looks
// whether it was called off: a hook that waits makes the thread late to
// begin, as the loader lock does. nullptr removes it.
void GuestThreads_InjectEntryHook(void (*hook)());
// The shares of the threads' places held now: one for each record that names
// a thread, one for each thread that has not yet let go of its place on its
// way out, and one for each thread called off and kept for the next start.
std::int32_t GuestThreads_SharesHeld();
#endif

} // namespace tavrix::platform

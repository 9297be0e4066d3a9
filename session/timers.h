// The I/O thread's list of sessions whose requests it times: started
// requests and batch entries, which no caller's thread waits for. Their
// turns, resends and time limits come due on the I/O thread, which waits on
// its poller no longer than until the earliest of them.
//
// The list's lock is taken after any session's and before no other.
#pragma once

#include <cstdint>

#include "session_record.h"

namespace tavrix {

// Called with the session's lock held: lists the session (once) and, when
// `dueUs` comes before the I/O thread's wait ends, wakes the thread.
void Timers_List(Session& session, std::int64_t dueUs);
// Called with the session's lock held: the session's requests are to be
// looked at now (a turn may have come).
void Timers_Poke(Session& session);

// A closing session leaves the list (called once no thread is in it).
void Timers_Forget(Session& session);

// On the I/O thread: how long its next wait may last (-1: no limit).
std::int32_t Timers_WaitMs(std::int64_t nowUs);
// On the I/O thread: times every listed session once the earliest is due,
// and lets go of the sessions with nothing left to time.
void Timers_Run();
// One listed session's turn of Timers_Run, with its lock held: its requests
// taken a step (Started_Run), and the session listed for what comes next or
// let go of.
void Timers_RunSession(Session& session);

// Fork: the list's lock around fork; the child's empty list.
void Timers_LockForFork();
void Timers_UnlockAfterFork();
void Timers_ForgetAllInChild();

} // namespace tavrix

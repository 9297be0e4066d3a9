// The reader role: where callers may read a session's socket themselves
// (Poller_CallersMayRead: Linux), one thread waiting in the session at a time
// waits on the socket and takes in its datagrams, and the I/O thread leaves
// the socket alone until the role is handed back. The answer a reader takes
// in for itself costs no hop through another thread. The role goes to a
// blocking call waiting for its answer (`reader` its slot) or to a call
// waiting for completions (READER_TAKER), never to two at once.
#pragma once

#include <cstdint>

#include "session_record.h"

namespace tavrix {

// `reader` of a call waiting in Tavrix_TakeCompleted.
inline constexpr std::int32_t READER_TAKER = -2;
// `reader` while such a call takes in, under the lock, what came: the
// completions it makes need no wake, it sees them as it returns.
inline constexpr std::int32_t READER_TAKING = -4;
// `reader` once such a call has returned while only started requests await
// their answers: the role is left with nobody for READER_LINGER_US, so that
// the host's next Tavrix_TakeCompleted takes it back with no wake of the I/O
// thread in between, the I/O thread getting the socket back when the host
// does not come back in time (its timers, Started_Run). Any caller may take a
// lingering role; a call that waits for what only the I/O thread would take
// in (pushed messages, a batch's entries) ends the linger first.
inline constexpr std::int32_t READER_LINGER = -3;
inline constexpr std::int64_t READER_LINGER_US = 1000;

// True when a caller may take the role: nobody holds it, or it lingers.
bool Reader_Free(const Session& session);
// Called with the lock held: a lingering role goes back to the I/O thread.
void Reader_EndLinger(Session& session);
// Called with the lock held on the I/O thread's turn: ends a linger that has
// lasted READER_LINGER_US; otherwise lowers `dueUs` to when it will have.
void Reader_LookAtLinger(Session& session, std::int64_t nowUs, std::int64_t& dueUs);

// Called with the lock held by the holder of the role: gives it to the oldest
// blocking call awaiting its answer but `except`, or, with none, gives the
// socket back to the I/O thread.
void Reader_HandOver(Session& session, std::int32_t except);

// Called without the lock by the blocking call of `slot`, holding the role:
// takes in what waits on the socket until nothing waits or its own answer is
// in and no other blocking call waits.
void Reader_TakeIn(Session& session, std::int32_t slot);

// Called with the lock held: takes in what has reached the socket already,
// up to DATAGRAMS_AT_ONCE. Only where callers may read the socket.
void Reader_TakeInWaiting(Session& session);

// Called with the lock held by a call waiting for completions: where the role
// is free, takes it and waits on the socket up to `waitMs` (returning early
// on its wake), takes in what came and hands the role back. False, having
// done nothing, where the role is not to be had.
bool Reader_WaitAsTaker(Session& session, std::int32_t waitMs);

// Called with the lock held by a call about to hand over completions that
// will wait for more: where the role is to be had, takes in what waits on
// the socket now, and leaves the role as a waiting taker does.
void Reader_TakeInAsTaker(Session& session);

} // namespace tavrix

// The table of open sessions. A handle is a positive number from a counter
// that never goes back while the library is loaded, and only an open that
// succeeds takes one: every handle names one session at most, ever, and a
// stale handle finds nothing and gives TAVRIX_CLOSED.
//
// The table is keyed by the handle itself, open-addressed with twice as many
// places as sessions open at once, so that at least half its places are
// always empty and a lookup, which stops at the first empty place after the
// handle's home, takes a step or two on average and never more than
// TAVRIX_MAX_SESSIONS + 1.
#pragma once

#include <cstdint>

#include "session_record.h"

namespace tavrix {

inline constexpr std::int32_t TABLE_CAPACITY = TAVRIX_MAX_SESSIONS;

// Takes the next handle and keeps a place for it; no lookup finds it until
// Table_Publish. 0 when TABLE_CAPACITY sessions are open or being opened, or
// the counter has given its last handle (INT32_MAX); a refusal takes no
// handle.
std::int32_t Table_Reserve();
// Puts `session` (whose handle was reserved) in its place, with one call
// counted in it for the caller, who gives it back with Table_Release: a close
// that comes meanwhile waits for it.
void Table_Publish(Session* session);
// Gives back a reserved place that was never published, and its handle too
// when no later one has been taken meanwhile.
void Table_Unreserve(std::int32_t handle);

// The open session of `handle`, with one call counted in it; null when the
// handle names none (closed, never opened, 0, negative). Every session found
// is handed to Table_Release once.
Session* Table_Acquire(std::int32_t handle);
void Table_Release(Session* session);

// Takes the session out of the table, so no lookup finds it any longer.
// False when another close took it out first.
bool Table_Remove(Session* session);

// Fork: the table's lock around fork, and the child's forgetting of every
// session (its sockets and wakes closed in the child, its memory left).
void Table_LockForFork();
void Table_UnlockAfterFork();
void Table_ForgetAllInChild();

// Test seams. The counter as if `last` (0 to INT32_MAX) handles had been
// given; returns the count it replaces. Tests put it back as they found it.
std::int32_t Table_SetLastHandle(std::int32_t last);
// While set, Table_Publish calls `hook` with the session's handle once the
// session is in its place, holding no lock, before Tavrix_Open arms its
// socket. nullptr removes it.
using PublishHook = void (*)(std::int32_t handle);
void Table_InjectPublishHook(PublishHook hook);

} // namespace tavrix

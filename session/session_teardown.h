// Closing a session: out of the table first, so no new call finds it; every
// waiting call woken with TAVRIX_CLOSED; then, once the last call has left,
// its socket out of the poller and closed, its memory freed, and its counts
// on the sockets library and the engine given back.
#pragma once

#include <cstdint>

#include "session_record.h"

namespace tavrix {

// Closes `session`, which the caller found with Table_Acquire (its call is
// counted). Returns TAVRIX_OK, or TAVRIX_CLOSED when another close came
// first. Called holding no library lock.
std::int32_t Session_Close(Session* session);

// On the callback thread after a callback of `session` returned: when the
// callback closed its own session, ends it now and returns true (the thread's
// count went with it); false otherwise.
bool Session_ReleaseAfterCallback(Session* session);

} // namespace tavrix

// What the system threw away at the session's socket for want of room in its
// receive buffer: looked at while a log wants warnings, and told to it as
// the count since the last look. A look costs a system call, so the takers
// of datagrams look at most every SOCKET_DROPS_LOOK_US; a resend (what a
// drop leads to) looks at once. Called with the session's lock held.
#pragma once

#include <cstdint>

#include "session_record.h"

namespace tavrix {

inline constexpr std::int64_t SOCKET_DROPS_LOOK_US = 100'000;

// At open: the count the socket starts from (-1 where there is none).
void SocketDrops_Start(Session& session);
// After datagrams were taken in: a look when the last is old enough.
void SocketDrops_LookNowAndThen(Session& session, std::int64_t nowUs);
// Before a resend.
void SocketDrops_Look(Session& session, std::int64_t nowUs);

} // namespace tavrix

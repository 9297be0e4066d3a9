// A session's link state: what it has heard from its server. Every function
// is called with the session's lock held, and raises TAVRIX_EVENT_LINK when
// the state changes.
#pragma once

#include "session_record.h"

namespace tavrix {

// A datagram from the server was taken in (an answer, a late answer, a
// pushed message).
void Link_Heard(Session& session, std::int64_t nowUs);
// A request ended in TAVRIX_TIMEOUT.
void Link_TimedOut(Session& session);
// Fills the host's record (as far as its size goes, at least
// LINK_FIRST_SIZE) and marks the change seen.
void Link_Report(Session& session, std::int64_t nowUs, TavrixLink& out);

} // namespace tavrix

// A session's request slots: claiming one, the turn rules, and finding the
// request an answer belongs to. Every function is called with the session's
// lock held.
//
// Turns: registrations go one at a time, oldest first; a write waits while an
// older write whose byte range overlaps its own is queued or awaiting. Reads
// never wait for a turn.
#pragma once

#include <cstdint>

#include "session_record.h"

namespace tavrix {

// Claims a free slot as Queued for a request of `kind` (with `header` for
// reads and writes). NO_SLOT when every slot is taken.
std::int32_t Slots_Claim(Session& session, SlotKind kind, const BlockHeader& header);
// True when the queued slot's turn has come.
bool Slots_MayGo(const Session& session, std::int32_t index);
// Marks the slot Awaiting: from now on an answer that matches it is taken.
void Slots_Arm(Session& session, std::int32_t index, std::uint8_t* destination);
// Frees the slot, and tells the queued requests and the calls waiting for a
// slot to look again.
void Slots_Free(Session& session, std::int32_t index);

// The awaiting slot an answer of `kind` (with `header` for reads and writes)
// goes to: the oldest that matches; NO_SLOT for none.
std::int32_t Slots_Match(const Session& session, SlotKind kind, const BlockHeader& header);
// The oldest awaiting slot but `except`; NO_SLOT for none.
std::int32_t Slots_OldestAwaiting(const Session& session, std::int32_t except);

} // namespace tavrix

// The times of the quiet records, in order: how many records are quiet now
// and when the first of them stops being, in the time of a look at the
// earliest instead of one at every record (a look made for every request).
// A min-heap of (time, record) entries; an entry is stale when its record has
// been written since (its generation moved on), and stale entries are let go
// of as they reach the top. Called with the session's lock held.
#pragma once

#include <cstdint>

#include "session_record.h"

namespace tavrix {

// `record`'s time has just been set to `untilUs`, later than `nowUs`: a
// record that was not quiet at `nowUs` becomes quiet.
void QuietTimes_Set(Session& session, std::size_t record, std::int64_t untilUs, std::int64_t nowUs);
// `record`, quiet, has its time lowered to `untilUs`.
void QuietTimes_Lower(Session& session, std::size_t record, std::int64_t untilUs);
// Lets go of the entries of records no longer quiet at `nowUs`.
void QuietTimes_Expire(Session& session, std::int64_t nowUs);
// After QuietTimes_Expire: the records quiet, and when the first of them
// stops being (NO_WAKE_US: none).
std::int32_t QuietTimes_Quiet(const Session& session);
std::int64_t QuietTimes_FirstEndUs(const Session& session);

} // namespace tavrix

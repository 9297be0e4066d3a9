// A session's request slots: claiming one, the turn rules, finding the
// request an answer belongs to, and the quiet time after a request. Every
// function is called with the session's lock held.
//
// The wire carries no request number: an answer names its request only by
// its kind and the block it echoes (a registration's answer by its kind
// alone). Two requests whose answers look alike are *confusable*: any two
// registrations, two reads of the same block, two writes of the same block.
// Two writes are *ordered* when their byte ranges overlap or they are
// confusable: the server must take them in the order the host made them.
//
// Turns: a request waits while an older one it is confusable with or
// ordered after is queued, awaiting its answer, or quiet. A request is quiet
// from the end of its call until no answer to it, and no copy of it on its
// way to the server, is still to be expected (Slots_Finish); so an answer is
// only ever taken by the request it was sent for, and an answer that comes
// with no such request waiting is counted as unmatched.
#pragma once

#include <cstdint>

#include "session_record.h"

namespace tavrix {

// No wake time: a change comes with a signal.
inline constexpr std::int64_t NO_WAKE_US = INT64_MAX;

// Claims a free slot as Queued for a request of `kind` (with `header` for
// reads and writes) waited for by `owner`, and gives it its request number.
// NO_SLOT when every slot is taken.
std::int32_t Slots_Claim(Session& session, SlotKind kind, const BlockHeader& header,
                         SlotOwner owner);
// True from a slot's claim until its request ends (Slots_End).
bool Slot_UnderWay(const RequestSlot& slot);
// True when the queued slot's turn has come: no older confusable or ordered
// request is under way or quiet, and a quiet record will be free for it as it
// ends (requests out and quiet ones together fewer than the session's
// records). False with `wakeUs` set to when a quiet record holding it back
// ends (NO_WAKE_US: the holders are in flight, and their end signals the
// slot).
bool Slots_MayGo(Session& session, std::int32_t index, std::int64_t nowUs, std::int64_t& wakeUs);
// True when a request confusable with the queued slot's has ended and its
// record is still kept (quiet or not): a copy of its answer may have reached
// the socket and wait there, not yet taken in.
bool Slots_FollowsConfusable(const Session& session, std::int32_t index);
// True when what has reached the socket must be taken in before the queued
// slot's request goes out, so that an answer waiting there (a copy of an
// earlier confusable one, or one later than any rule's window) is counted,
// not taken. Where callers read the socket (a look at an empty socket costs
// one receive) it is taken in before every request. Elsewhere, while a
// confusable request's record is kept (Slots_FollowsConfusable), records
// whose time is over being taken over in the order they were written.
bool Request_MustCatchUp(const Session& session, std::int32_t index);
// Marks the slot Awaiting: from now on an answer that matches it is taken.
void Slots_Arm(Session& session, std::int32_t index, std::uint8_t* destination);
// Ends the slot's request at `nowUs`: it is Completed, its buffers are let go
// of, and unless nothing of it went out it stays quiet until the later of its
// answer plus the duplicate window and, unless it was answered at its only
// send, its last send plus the session's wait per send. Tells the queued
// requests to look again. The slot stays taken until Slots_Free.
void Slots_End(Session& session, std::int32_t index, std::int64_t nowUs);
// Frees an ended slot and tells the calls waiting for one.
void Slots_Free(Session& session, std::int32_t index);
// Slots_End, then Slots_Free: a blocking call's end.
void Slots_Finish(Session& session, std::int32_t index, std::int64_t nowUs);

// The awaiting slot an answer of `kind` (with `header` for reads and writes)
// goes to; NO_SLOT for none. At most one awaits: confusable requests take
// turns.
std::int32_t Slots_Match(const Session& session, SlotKind kind, const BlockHeader& header);
// An answer that no waiting request took came at `nowUs`. When it is the
// late answer of a quiet request that went out once, only copies of it can
// still come: the request stays quiet for the duplicate window from now (50
// ms while no round trip is measured), no longer, and the requests it held
// back look again.
void Quiet_AnswerCame(Session& session, SlotKind kind, const BlockHeader& header,
                      std::int64_t nowUs);
// The oldest awaiting slot of a blocking call but `except`; NO_SLOT for none.
std::int32_t Slots_OldestAwaiting(const Session& session, std::int32_t except);

// An answer to the slot came at `nowUs`: a round-trip sample when the slot
// went out once only (a resent request's answer may belong to either send).
void RoundTrip_Answered(Session& session, const RequestSlot& slot, std::int64_t nowUs);
// How long after an answer a copy of it may still come: the measured round
// trip's timeout (smoothed + 4 × variation), at least DUPLICATE_WINDOW_MIN_US
// and at most the session's wait per send.
std::int64_t RoundTrip_DuplicateWindowUs(const Session& session);
inline constexpr std::int64_t DUPLICATE_WINDOW_MIN_US = 1000;

} // namespace tavrix

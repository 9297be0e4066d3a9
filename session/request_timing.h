// A request's time once it is armed: when its sends go out, when its limit
// ends, and the result its end gives. Blocking calls and the I/O thread (for
// started requests and batch entries) follow the same steps, so a request
// behaves alike however the host made it. Called with the session's lock
// held.
#pragma once

#include <cstdint>

#include "session_record.h"

namespace tavrix {

// The limit of a request whose call starts at `startUs`: `timeLimitMs`, or
// with 0 the session's default: its waits one after another, `sends` of
// them (`waitMs` × `sends`; with doubling waits `waitMs` × (2^sends − 1)),
// at most INT32_MAX ms.
std::int64_t Request_DeadlineUs(const Session& session, std::int32_t timeLimitMs,
                                std::int64_t startUs);

enum class StepKind : std::uint8_t {
    Done, // the request has its result
    Send, // a send is due now
    Wait, // nothing to do before `untilUs`
};
struct Step {
    StepKind kind;
    std::int32_t result;  // Done
    std::int64_t untilUs; // Wait
};
// What an armed (Awaiting or Answered) request does next at `nowUs`. A
// timeout counts on the link as it is found.
Step Request_NextStep(Session& session, RequestSlot& slot, std::int64_t nowUs);

// A send about to go out, counted before it goes: its answer may be taken in
// before the sender holds the lock again.
struct SendTicket {
    std::int32_t id;          // the request's number, to find it again
    std::int64_t roomUntilUs; // how long the send may wait for room
    std::int64_t lastSentUs;  // the previous send's time, should this one fail
    bool resend;              // not the request's first send
};
SendTicket Request_SendBegins(Session& session, RequestSlot& slot, std::int64_t nowUs);
// The send has been tried (`sent`), and ended at `afterUs`. A send the system
// refused, or had no room for in time, went nowhere: the next send is tried
// on time all the same, as a lost one would be. Counts the send on the link;
// does nothing more when the slot no longer holds the request, or has ended
// it.
void Request_SendEnded(Session& session, RequestSlot& slot, const SendTicket& ticket, bool sent,
                       std::int64_t afterUs);

// How long the wait after a request's send number `sendsMade` (1 for the
// first) lasts, before its random factor: `waitMs`, doubled at each send
// with doubling waits; from the measured round trip (smoothed + 4 ×
// variation, at least `waitFloorMs`, at most the former) where the session
// takes its waits from it and has measured it.
std::int64_t Request_BaseWaitUs(const Session& session, std::int32_t sendsMade);
// The wait itself: the base times a random factor from 1 to 1.25, unless
// the session's waits are steady.
std::int64_t Request_WaitUs(Session& session, std::int32_t sendsMade);

// The datagram of a started request or batch entry, from its slot.
std::int32_t Request_BuildDatagram(const RequestSlot& slot, std::uint8_t* out);

} // namespace tavrix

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
// with 0 the session's default (its wait per send times its sends).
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
};
SendTicket Request_SendBegins(Session& session, RequestSlot& slot, std::int64_t nowUs);
// The send has been tried (`sent`), and ended at `afterUs`. A send the system
// refused, or had no room for in time, went nowhere: the next send is tried
// on time all the same, as a lost one would be. Does nothing when the slot
// no longer holds the request, or has ended it.
void Request_SendEnded(RequestSlot& slot, const SendTicket& ticket, bool sent,
                       std::int64_t afterUs);

// The datagram of a started request or batch entry, from its slot.
std::int32_t Request_BuildDatagram(const RequestSlot& slot, std::uint8_t* out);

} // namespace tavrix

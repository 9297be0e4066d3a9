// Requests no caller's thread waits for: started requests, whose completion
// the host takes (Tavrix_TakeCompleted), and the entries of a batch, whose
// call waits for them all. They take their turns, go out and end by the same
// rules as a blocking call's (request_slots.h, request_timing.h); what a
// blocking call's thread does for its own request, the thread that starts one
// of these does for its first send, and the I/O thread for the rest (its
// turn when it waited, its resends, its time limit). Every function is
// called with the session's lock held.
#pragma once

#include <cstdint>

#include "session_record.h"

namespace tavrix {

// A batch call's entries under way, in its own frame.
struct BatchRun {
    std::int32_t* results; // the host's, one per entry
    std::int32_t pending;  // entries started and not ended
};

struct StartedRequest {
    SlotKind kind;
    SlotOwner owner; // Started or Batch
    std::uint8_t registration;
    BlockHeader header;
    std::uint8_t* destination;  // a read's
    const std::uint8_t* source; // a write's data
    std::int64_t deadlineUs;
    BatchRun* batch; // a batch entry's
    std::int32_t batchEntry;
    std::int64_t nowUs; // when the call began, if it read the clock (0: not read)
};

// Claims a slot for `request` and takes it as far as it goes at once (its
// first send, which lets go of the lock while it goes out). Returns the
// request's number, or NO_SLOT when every slot is taken.
// slot taken, or as many requests quiet as it keeps records for).
std::int32_t Started_Begin(Session& session, const StartedRequest& request);

// On the I/O thread: every started request and batch entry of the session
// that is due takes its next step (sends let go of the lock while they go
// out). Returns when the next one comes due; NO_WAKE_US when none is left
// to time.
std::int64_t Started_Run(Session& session);

// Ends the request in slot `index` with `result` at `nowUs`: a started
// request's completion waits to be taken (and is signalled), a batch entry's
// result goes to its call.
void Started_Complete(Session& session, std::int32_t index, std::int32_t result,
                      std::int64_t nowUs);

// Tavrix_Cancel: TAVRIX_OK, or TAVRIX_NOTHING_WAITING.
std::int32_t Started_Cancel(Session& session, std::int32_t request);

// Hands over up to `capacity` completions, oldest first, and frees their
// slots. Returns the count.
std::int32_t Started_Take(Session& session, std::int32_t* requests, std::int32_t* results,
                          std::int32_t capacity);

// From `nowUs` (the clock as the call began), waits until a completion
// waits to be taken (TAVRIX_OK), the session closes (TAVRIX_CLOSED) or
// `deadlineUs` comes (TAVRIX_TIMEOUT). Where it may,
// it reads the socket itself meanwhile (reader_role.h).
std::int32_t Started_AwaitCompletion(Session& session, std::int64_t nowUs, std::int64_t deadlineUs);

// A closing session: every entry of `batch` still under way ends with
// TAVRIX_CLOSED.
void Started_AbandonBatch(Session& session, BatchRun& batch);

} // namespace tavrix

#include "started_requests.h"

#include "reader_role.h"
#include "request_slots.h"
#include "request_timing.h"
#include "session_clock.h"
#include "session_life.h"
#include "timers.h"

namespace tavrix {
namespace {

// How long a started request's send may wait for room in the socket's send
// buffer: the thread sending it (a host's, or the I/O thread) has others to
// serve. A send with no room in that time is tried again when the next is due.
constexpr std::int32_t STARTED_ROOM_MS = 2;
// How long a request that follows a confusable one waits for the I/O thread
// to take in what has reached the socket, where only it may (as a blocking
// call does).
constexpr std::int64_t CATCH_UP_US = 5 * US_PER_MS;
// A look again soon, while the I/O thread catches up.
constexpr std::int64_t CATCH_UP_LOOK_US = 1 * US_PER_MS;

void Earlier(std::int64_t a, std::int64_t& b) {
    if (a < b) b = a;
}

// Called with the slot Queued: true when it may go out now. Otherwise
// `dueUs` is lowered to when it should be looked at again.
bool TurnCame(Session& session, std::int32_t index, std::int64_t nowUs, std::int64_t& dueUs) {
    RequestSlot& slot = session.slots[index];
    std::int64_t wakeUs = NO_WAKE_US;
    if (!Slots_MayGo(session, index, nowUs, wakeUs)) {
        Earlier(wakeUs, dueUs);
        return false;
    }
    if (!Request_MustCatchUp(session, index)) return true;
    // What reached the socket before this request goes is dispatched first
    // (blocking_request.cpp, CatchUp).
    if (platform::Poller_CallersMayRead()) {
        Reader_TakeInWaiting(session);
        return true;
    }
    if (!platform::Poller_Undelivered(session.entry)) return true;
    if (slot.catchUpUntilUs == 0) slot.catchUpUntilUs = nowUs + CATCH_UP_US;
    if (nowUs >= slot.catchUpUntilUs) return true;
    Earlier(nowUs + CATCH_UP_LOOK_US, dueUs);
    return false;
}

// Takes the slot's request one step at `nowUs`: true when a send is due now
// (the caller makes it), false with `dueUs` lowered to when it next comes due
// (or left alone when it ended).
bool Advance(Session& session, std::int32_t index, std::int64_t nowUs, std::int64_t& dueUs) {
    RequestSlot& slot = session.slots[index];
    if (slot.state == SlotState::Queued) {
        if (session.closed) return false; // the close ends it
        if (nowUs >= slot.deadlineUs) {
            Started_Complete(session, index, TAVRIX_BUSY, nowUs);
            return false;
        }
        if (!TurnCame(session, index, nowUs, dueUs)) {
            Earlier(slot.deadlineUs, dueUs);
            return false;
        }
        Slots_Arm(session, index, slot.destination);
        slot.nextSendUs = nowUs;
    }
    if (slot.state != SlotState::Awaiting && slot.state != SlotState::Answered) return false;
    Step step = Request_NextStep(session, slot, nowUs);
    switch (step.kind) {
    case StepKind::Done:
        if (!session.closed) Started_Complete(session, index, step.result, nowUs);
        return false;
    case StepKind::Send:
        return true;
    default:
        Earlier(step.untilUs, dueUs);
        return false;
    }
}

// Sends the slot's request once; lets go of the lock while it goes out.
// Returns the time it ended.
std::int64_t SendOnce(Session& session, std::int32_t index) {
    RequestSlot& slot = session.slots[index];
    std::uint8_t datagram[MAX_DATAGRAM];
    // Built under the lock: a cancel may hand the write's data back to the
    // host as soon as the lock is let go of.
    std::int32_t length = Request_BuildDatagram(slot, datagram);
    std::int64_t now = SessionClock_NowUs();
    SendTicket ticket = Request_SendBegins(session, slot, now);
    std::int32_t roomMs = MsUntil(ticket.roomUntilUs, now);
    if (roomMs > STARTED_ROOM_MS) roomMs = STARTED_ROOM_MS;
    platform::Lock_Release(session.lock);
    std::int32_t sent = platform::Socket_SendToWithin(session.socket, datagram, length,
                                                      session.peer, roomMs, &session.closing);
    std::int64_t after = SessionClock_NowUs();
    platform::Lock_Acquire(session.lock);
    Request_SendEnded(session, session.slots[index], ticket, sent >= 0, after);
    return after;
}

bool TimedHere(const RequestSlot& slot) {
    return slot.owner != SlotOwner::Caller && Slot_UnderWay(slot);
}

} // namespace

std::int32_t Started_Begin(Session& session, const StartedRequest& request) {
    std::int64_t now = request.nowUs != 0 ? request.nowUs : SessionClock_NowUs();
    std::int32_t index = Slots_Claim(session, request.kind, request.header, request.owner);
    if (index == NO_SLOT) return NO_SLOT;
    RequestSlot& slot = session.slots[index];
    slot.registration = request.registration;
    slot.destination = request.destination;
    slot.source = request.source;
    slot.deadlineUs = request.deadlineUs;
    slot.batch = request.batch;
    slot.batchEntry = request.batchEntry;
    std::int32_t id = slot.id;
    std::int64_t dueUs = NO_WAKE_US;
    // What its look at the socket completes tells the I/O thread to look at
    // the queued requests again, but not at this one: it is looked at here.
    session.beginning = index;
    bool sendNow = Advance(session, index, now, dueUs);
    session.beginning = NO_SLOT;
    if (sendNow) {
        std::int64_t sentUs = SendOnce(session, index);
        dueUs = NO_WAKE_US;
        if (TimedHere(session.slots[index]) && session.slots[index].id == id)
            Advance(session, index, sentUs, dueUs);
    }
    if (dueUs != NO_WAKE_US) Timers_List(session, dueUs);
    return id;
}

std::int64_t Started_Run(Session& session) {
    const std::int32_t count = static_cast<std::int32_t>(session.slots.size());
    std::int64_t lingerDueUs = NO_WAKE_US;
    Reader_LookAtLinger(session, SessionClock_NowUs(), lingerDueUs);
    // Each pass makes one send: a request sends at most once a pass and
    // a pass finds every due one.
    for (std::int32_t pass = 0; pass <= 2 * count; ++pass) {
        std::int64_t now = SessionClock_NowUs();
        std::int64_t dueUs = NO_WAKE_US;
        std::int32_t sendIndex = NO_SLOT;
        for (std::int32_t i = 0; i < count && sendIndex == NO_SLOT; ++i) {
            if (!TimedHere(session.slots[i])) continue;
            if (Advance(session, i, now, dueUs)) sendIndex = i;
        }
        if (sendIndex == NO_SLOT) return dueUs < lingerDueUs ? dueUs : lingerDueUs;
        SendOnce(session, sendIndex);
    }
    return SessionClock_NowUs(); // more due: the next turn of the I/O thread
}

void Started_Complete(Session& session, std::int32_t index, std::int32_t result,
                      std::int64_t nowUs) {
    RequestSlot& slot = session.slots[index];
    Slots_End(session, index, nowUs);
    slot.result = result;
    if (slot.owner == SlotOwner::Batch) {
        slot.batch->results[slot.batchEntry] = result;
        --slot.batch->pending;
        Slots_Free(session, index);
        return;
    }
    const std::int32_t capacity = static_cast<std::int32_t>(session.completed.size());
    session.completed[(session.completedFirst + session.completedCount) % capacity] = index;
    ++session.completedCount;
    Session_RaiseEvents(session, TAVRIX_EVENT_COMPLETED);
    // A call waiting for completions on the socket itself.
    if (session.reader == READER_TAKER) platform::Wake_Set(session.readerWake);
}

std::int32_t Started_Cancel(Session& session, std::int32_t request) {
    const std::int32_t count = static_cast<std::int32_t>(session.slots.size());
    if (request <= 0) return TAVRIX_NOTHING_WAITING;
    std::int32_t index = (request - 1) % count;
    const RequestSlot& slot = session.slots[index];
    if (slot.id != request || slot.owner != SlotOwner::Started || !Slot_UnderWay(slot))
        return TAVRIX_NOTHING_WAITING;
    Started_Complete(session, index, TAVRIX_CANCELLED, SessionClock_NowUs());
    return TAVRIX_OK;
}

std::int32_t Started_Take(Session& session, std::int32_t* requests, std::int32_t* results,
                          std::int32_t capacity) {
    const std::int32_t ring = static_cast<std::int32_t>(session.completed.size());
    std::int32_t taken = 0;
    while (taken < capacity && session.completedCount > 0) {
        std::int32_t index = session.completed[session.completedFirst];
        session.completedFirst = (session.completedFirst + 1) % ring;
        --session.completedCount;
        requests[taken] = session.slots[index].id;
        results[taken] = session.slots[index].result;
        ++taken;
        Slots_Free(session, index);
    }
    Session_UpdateHostWake(session);
    return taken;
}

std::int32_t Started_AwaitCompletion(Session& session, std::int64_t nowUs,
                                     std::int64_t deadlineUs) {
    bool tookIn = false; // this call has just taken in what the socket held
    for (bool first = true;; first = false) {
        if (session.closed) return TAVRIX_CLOSED;
        std::int64_t now = first ? nowUs : SessionClock_NowUs();
        if (session.completedCount > 0) {
            // A host that waits for completions comes back for more: it takes
            // in what waits itself, and keeps the socket from the I/O thread
            // while it keeps coming back (reader_role.h).
            if (now < deadlineUs && !tookIn) Reader_TakeInAsTaker(session);
            return TAVRIX_OK;
        }
        if (now >= deadlineUs) return TAVRIX_TIMEOUT;
        std::int32_t waitMs = MsUntil(deadlineUs, now);
        tookIn = Reader_WaitAsTaker(session, waitMs);
        if (!tookIn) platform::Condition_Wait(session.completionCame, session.lock, waitMs);
    }
}

void Started_AbandonBatch(Session& session, BatchRun& batch) {
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(session.slots.size()); ++i) {
        RequestSlot& slot = session.slots[i];
        if (slot.owner != SlotOwner::Batch || slot.batch != &batch || !Slot_UnderWay(slot))
            continue;
        batch.results[slot.batchEntry] = TAVRIX_CLOSED;
        --batch.pending;
        Slots_Free(session, i);
    }
}

} // namespace tavrix

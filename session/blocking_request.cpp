#include "blocking_request.h"

#include "dispatch.h"
#include "reader_role.h"
#include "request_slots.h"
#include "request_timing.h"
#include "session_clock.h"

namespace tavrix {
namespace {

// How long a request waits at most for the I/O thread to take in what has
// reached the socket, where callers may not read it (CatchUp).
constexpr std::int64_t CATCH_UP_MS = 5;

struct Call {
    Session& session;
    const Request& request;
    std::int32_t slot;
};

// Called with the lock held; returns with it held.
void Send(Call& call) {
    Session& session = call.session;
    RequestSlot& slot = session.slots[call.slot];
    std::int64_t now = SessionClock_NowUs();
    SendTicket ticket = Request_SendBegins(session, slot, now);
    platform::Lock_Release(session.lock);
    std::int32_t sent = platform::Socket_SendToWithin(
        session.socket, call.request.bytes, call.request.length, session.peer,
        MsUntil(ticket.roomUntilUs, now), &session.closing);
    std::int64_t after = SessionClock_NowUs();
    platform::Lock_Acquire(session.lock);
    Request_SendEnded(session, slot, ticket, sent >= 0, after);
}

// Called with the lock held and the slot Awaiting: the wait for the answer.
std::int32_t AwaitAnswer(Call& call) {
    Session& session = call.session;
    RequestSlot& slot = session.slots[call.slot];
    const bool mayRead = platform::Poller_CallersMayRead();
    for (;;) {
        std::int64_t now = SessionClock_NowUs();
        Step step = Request_NextStep(session, slot, now);
        if (step.kind == StepKind::Done) return step.result;
        if (step.kind == StepKind::Send) {
            Send(call);
            continue;
        }
        std::int32_t waitMs = MsUntil(step.untilUs, now);
        if (mayRead && (Reader_Free(session) || session.reader == call.slot)) {
            session.reader = call.slot;
            platform::Lock_Release(session.lock);
            std::int32_t ready =
                platform::Socket_WaitReadable(session.socket, session.readerWake, waitMs);
            if ((ready & platform::READY_SOCKET) != 0) Reader_TakeIn(session, call.slot);
            platform::Lock_Acquire(session.lock);
            // Cleared under the lock: whoever sets it does so under the lock
            // after the change it reports, which the next pass sees.
            if ((ready & platform::READY_WAKE) != 0) platform::Wake_Clear(session.readerWake);
        } else {
            platform::Condition_Wait(slot.signal, session.lock, waitMs);
        }
    }
}

// The shorter of the time to `wakeUs` and to the deadline.
std::int32_t WaitFor(std::int64_t wakeUs, std::int64_t deadlineUs, std::int64_t nowUs) {
    return MsUntil(wakeUs < deadlineUs ? wakeUs : deadlineUs, nowUs);
}

// Called with the lock held: a free slot, waiting for one within the limit.
std::int32_t ClaimSlot(Session& session, const Request& request, std::int64_t deadlineUs) {
    for (;;) {
        if (session.closed) return TAVRIX_CLOSED;
        std::int32_t index = Slots_Claim(session, request.kind, request.header, SlotOwner::Caller);
        if (index != NO_SLOT) return index;
        std::int64_t now = SessionClock_NowUs();
        if (now >= deadlineUs) return TAVRIX_BUSY;
        ++session.roomWaiters;
        platform::Condition_Wait(session.roomFreed, session.lock, MsUntil(deadlineUs, now));
        --session.roomWaiters;
    }
}

// Called with the lock held: the slot's turn, within the limit.
std::int32_t AwaitTurn(Session& session, std::int32_t index, std::int64_t deadlineUs) {
    for (;;) {
        if (session.closed) return TAVRIX_CLOSED;
        std::int64_t now = SessionClock_NowUs();
        std::int64_t wakeUs = NO_WAKE_US;
        if (Slots_MayGo(session, index, now, wakeUs)) return TAVRIX_OK;
        if (now >= deadlineUs) return TAVRIX_BUSY;
        platform::Condition_Wait(session.slots[index].signal, session.lock,
                                 WaitFor(wakeUs, deadlineUs, now));
    }
}

// Called with the lock held, before a request that follows a confusable one
// goes: what has reached the socket is dispatched first, so that a copy of
// the earlier answer that came within its window, but has not been taken in
// yet (a busy machine), is counted as unmatched rather than taken. A caller
// takes it in itself where it may read the socket, and otherwise waits for
// the I/O thread, within the limit.
std::int32_t CatchUp(Session& session, std::int32_t index, std::int64_t deadlineUs) {
    if (platform::Poller_CallersMayRead()) {
        Reader_TakeInWaiting(session);
        return TAVRIX_OK;
    }
    // A stranger's flood keeps the socket busy: the wait is bounded, and the
    // I/O thread takes datagrams in their order, so what waited first is
    // taken first.
    std::int64_t until = SessionClock_NowUs() + CATCH_UP_MS * US_PER_MS;
    if (until > deadlineUs) until = deadlineUs;
    for (;;) {
        if (session.closed) return TAVRIX_CLOSED;
        if (!platform::Poller_Undelivered(session.entry)) return TAVRIX_OK;
        std::int64_t now = SessionClock_NowUs();
        if (now >= until) return now >= deadlineUs ? TAVRIX_BUSY : TAVRIX_OK;
        platform::Condition_Wait(session.slots[index].signal, session.lock, 1);
    }
}

} // namespace

std::int32_t Request_Run(Session& session, const Request& request) {
    std::int64_t deadline = Request_DeadlineUs(session, request.timeLimitMs, SessionClock_NowUs());
    platform::LockGuard hold(session.lock);
    std::int32_t index = ClaimSlot(session, request, deadline);
    if (index < 0) return index;
    std::int32_t turn = AwaitTurn(session, index, deadline);
    if (turn == TAVRIX_OK && Request_MustCatchUp(session, index))
        turn = CatchUp(session, index, deadline);
    if (turn != TAVRIX_OK) {
        Slots_Finish(session, index, SessionClock_NowUs());
        return turn;
    }
    // Armed before the first send: an answer that comes back before this
    // caller waits finds its slot.
    Slots_Arm(session, index, request.destination);
    RequestSlot& slot = session.slots[index];
    slot.deadlineUs = deadline;
    slot.nextSendUs = SessionClock_NowUs();
    Call call{session, request, index};
    std::int32_t result = AwaitAnswer(call);
    if (session.reader == index) Reader_HandOver(session, index);
    Slots_Finish(session, index, SessionClock_NowUs());
    return result;
}

} // namespace tavrix

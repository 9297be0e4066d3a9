#include "reader_role.h"

#include "dispatch.h"
#include "request_slots.h"
#include "session_clock.h"
#include "timers.h"

namespace tavrix {

void Reader_HandOver(Session& session, std::int32_t except) {
    session.reader = Slots_OldestAwaiting(session, except);
    if (session.reader != NO_SLOT)
        platform::Condition_Signal(session.slots[session.reader].signal);
    else if (!session.closed)
        platform::Poller_Arm(session.poller, session.entry);
}

void Reader_TakeIn(Session& session, std::int32_t slot) {
    std::uint8_t buffer[MAX_DATAGRAM];
    for (std::int32_t taken = 0; taken < DATAGRAMS_AT_ONCE; ++taken) {
        platform::SocketAddress source{};
        // Taken and dispatched under the lock: whoever else takes datagrams
        // off this socket (the I/O thread) does the same, so they are
        // dispatched in the order they arrived.
        platform::LockGuard hold(session.lock);
        std::int32_t length =
            platform::Socket_ReceiveFromAddress(session.socket, buffer, MAX_DATAGRAM, source);
        if (length == platform::RECEIVE_NOTHING_WAITING) return;
        Dispatch_Datagram(session, buffer, length, source, SessionClock_NowUs(), slot);
        // With its own answer in, the reader still takes in what already
        // waits while other callers wait: their answers reach them now, not
        // after the role has changed hands.
        if (session.slots[slot].state != SlotState::Awaiting &&
            Slots_OldestAwaiting(session, slot) == NO_SLOT)
            return;
    }
}

namespace {

// True while some request awaits its answer.
bool AnyAwaits(const Session& session) {
    for (const RequestSlot& slot : session.slots)
        if (slot.state == SlotState::Awaiting) return true;
    return false;
}

// Takes in what has reached the socket, up to DATAGRAMS_AT_ONCE, until it is
// empty or, with `whileAwaited`, until a completion came and no request
// awaits an answer any more (a taker then needs no look at an empty socket:
// what else comes is taken by the next taker, or by the I/O thread when the
// role's linger ends).
void TakeIn(Session& session, bool whileAwaited) {
    std::uint8_t buffer[MAX_DATAGRAM];
    const std::int64_t sinceUs = SessionClock_NowUs();
    for (std::int32_t taken = 0; taken < DATAGRAMS_AT_ONCE; ++taken) {
        platform::SocketAddress source{};
        std::int32_t length =
            platform::Socket_ReceiveFromAddress(session.socket, buffer, MAX_DATAGRAM, source);
        if (length == platform::RECEIVE_NOTHING_WAITING) return;
        std::int32_t completedBefore = session.completedCount;
        // The first came by the time the look began; the clock is read again
        // for the others.
        Dispatch_Datagram(session, buffer, length, source,
                          taken == 0 ? sinceUs : SessionClock_NowUs(), NO_SLOT);
        if (whileAwaited && session.completedCount > completedBefore && !AnyAwaits(session)) return;
    }
}

} // namespace

void Reader_TakeInWaiting(Session& session) {
    TakeIn(session, false);
}

bool Reader_Free(const Session& session) {
    return session.reader == NO_SLOT || session.reader == READER_LINGER;
}

void Reader_EndLinger(Session& session) {
    if (session.reader == READER_LINGER) Reader_HandOver(session, NO_SLOT);
}

void Reader_LookAtLinger(Session& session, std::int64_t nowUs, std::int64_t& dueUs) {
    if (session.reader != READER_LINGER) return;
    std::int64_t endsUs = session.lingerSinceUs + READER_LINGER_US;
    if (nowUs >= endsUs)
        Reader_EndLinger(session);
    else if (endsUs < dueUs)
        dueUs = endsUs;
}

namespace {

// True while no request but a started one awaits its answer: a host taking
// completions comes back for the rest, or starts the next ones (a host that
// took the last completion of a round starts the next round at once).
bool OnlyStartedAwait(const Session& session) {
    for (const RequestSlot& slot : session.slots)
        if (slot.state == SlotState::Awaiting && slot.owner != SlotOwner::Started) return false;
    return true;
}

// A taker leaves the role lingering while only started requests await (or
// none), and hands it on otherwise.
void LeaveAsTaker(Session& session) {
    if (!session.closed && OnlyStartedAwait(session)) {
        session.reader = READER_LINGER;
        session.lingerSinceUs = SessionClock_NowUs();
        Timers_List(session, session.lingerSinceUs + READER_LINGER_US);
    } else {
        Reader_HandOver(session, NO_SLOT);
    }
}

} // namespace

bool Reader_WaitAsTaker(Session& session, std::int32_t waitMs) {
    if (!platform::Poller_CallersMayRead() || !Reader_Free(session)) return false;
    session.reader = READER_TAKER;
    platform::Lock_Release(session.lock);
    std::int32_t ready = platform::Socket_WaitReadable(session.socket, session.readerWake, waitMs);
    platform::Lock_Acquire(session.lock);
    // Cleared under the lock: whoever sets it does so under the lock after
    // the change it reports, which the caller's next look sees.
    if ((ready & platform::READY_WAKE) != 0) platform::Wake_Clear(session.readerWake);
    session.reader = READER_TAKING;
    if ((ready & platform::READY_SOCKET) != 0 && !session.closed) TakeIn(session, true);
    LeaveAsTaker(session);
    return true;
}

void Reader_TakeInAsTaker(Session& session) {
    if (!platform::Poller_CallersMayRead() || !Reader_Free(session) || session.closed) return;
    session.reader = READER_TAKING;
    TakeIn(session, true);
    LeaveAsTaker(session);
}

} // namespace tavrix

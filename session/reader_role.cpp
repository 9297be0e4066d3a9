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

void Reader_TakeInWaiting(Session& session) {
    std::uint8_t buffer[MAX_DATAGRAM];
    for (std::int32_t taken = 0; taken < DATAGRAMS_AT_ONCE; ++taken) {
        platform::SocketAddress source{};
        std::int32_t length =
            platform::Socket_ReceiveFromAddress(session.socket, buffer, MAX_DATAGRAM, source);
        if (length == platform::RECEIVE_NOTHING_WAITING) return;
        Dispatch_Datagram(session, buffer, length, source, SessionClock_NowUs(), NO_SLOT);
    }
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

// True while the requests awaiting their answers are all started ones: a
// host taking their completions comes back for the rest.
bool OnlyStartedAwait(const Session& session) {
    bool any = false;
    for (const RequestSlot& slot : session.slots) {
        if (slot.state != SlotState::Awaiting) continue;
        if (slot.owner != SlotOwner::Started) return false;
        any = true;
    }
    return any;
}

// A taker leaves the role lingering while only started requests await,
// and hands it on otherwise.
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
    if ((ready & platform::READY_SOCKET) != 0 && !session.closed) Reader_TakeInWaiting(session);
    LeaveAsTaker(session);
    return true;
}

void Reader_TakeInAsTaker(Session& session) {
    if (!platform::Poller_CallersMayRead() || !Reader_Free(session) || session.closed) return;
    session.reader = READER_TAKER;
    Reader_TakeInWaiting(session);
    LeaveAsTaker(session);
}

} // namespace tavrix

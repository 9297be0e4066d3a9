#include "reader_role.h"

#include "dispatch.h"
#include "request_slots.h"
#include "session_clock.h"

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

bool Reader_WaitAsTaker(Session& session, std::int32_t waitMs) {
    if (!platform::Poller_CallersMayRead() || session.reader != NO_SLOT) return false;
    session.reader = READER_TAKER;
    platform::Lock_Release(session.lock);
    std::int32_t ready = platform::Socket_WaitReadable(session.socket, session.readerWake, waitMs);
    platform::Lock_Acquire(session.lock);
    // Cleared under the lock: whoever sets it does so under the lock after
    // the change it reports, which the caller's next look sees.
    if ((ready & platform::READY_WAKE) != 0) platform::Wake_Clear(session.readerWake);
    if ((ready & platform::READY_SOCKET) != 0 && !session.closed) Reader_TakeInWaiting(session);
    Reader_HandOver(session, NO_SLOT);
    return true;
}

} // namespace tavrix

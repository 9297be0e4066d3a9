#include "caller_wait.h"

#include "dispatch.h"
#include "link_state.h"
#include "request_slots.h"
#include "session_clock.h"

namespace tavrix {
namespace {

// Datagrams a reader takes in before it looks at its own time again.
constexpr std::int32_t DATAGRAMS_PER_LOOK = 64;

std::int32_t MsUntil(std::int64_t then, std::int64_t now) {
    std::int64_t left = then - now;
    return left <= 0 ? 0 : left > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(left);
}

struct Call {
    Session& session;
    const Request& request;
    std::int32_t slot;
    std::int64_t deadline;
    std::int64_t nextSend;
    std::int32_t sendsLeft;
};

// Called with the lock held: the caller gives up the reader role to the
// oldest other awaiting caller, or, with none, gives the socket back to the
// I/O thread.
void Reader_HandOver(Session& session, std::int32_t index) {
    session.reader = Slots_OldestAwaiting(session, index);
    if (session.reader != NO_SLOT)
        platform::Condition_Signal(session.slots[session.reader].signal);
    else if (!session.closed)
        platform::Poller_Arm(session.poller, session.entry);
}

// Takes in what waits on the socket, holding the reader role, until nothing
// waits or the caller's own answer is in and no other caller waits. Called
// without the lock.
void Reader_TakeIn(Call& call) {
    Session& session = call.session;
    std::uint8_t buffer[MAX_DATAGRAM];
    for (std::int32_t taken = 0; taken < DATAGRAMS_PER_LOOK; ++taken) {
        std::uint8_t source[4] = {};
        std::uint16_t sourcePort = 0;
        // Taken and dispatched under the lock: whoever else takes datagrams
        // off this socket (the I/O thread) does the same, so they are
        // dispatched in the order they arrived.
        platform::LockGuard hold(session.lock);
        std::int32_t length =
            platform::Socket_ReceiveFrom(session.socket, buffer, MAX_DATAGRAM, source, &sourcePort);
        if (length == platform::RECEIVE_NOTHING_WAITING) return;
        Dispatch_Datagram(session, buffer, length, source, sourcePort, SessionClock_Now(),
                          call.slot);
        // With its own answer in, the reader still takes in what already
        // waits while other callers wait: their answers reach them now, not
        // after the role has changed hands.
        if (session.slots[call.slot].state != SlotState::Awaiting &&
            Slots_OldestAwaiting(session, call.slot) == NO_SLOT)
            return;
    }
}

// Called with the lock held; returns with it held.
void Send(Call& call, std::int32_t& failed) {
    Session& session = call.session;
    // A refusal of the moment ("would block") waits for room, within the
    // time the call has left.
    std::int32_t left = MsUntil(call.deadline, SessionClock_Now());
    platform::Lock_Release(session.lock);
    std::int32_t sent =
        platform::Socket_SendToWithin(session.socket, call.request.bytes, call.request.length,
                                      session.peer.address, session.peer.port, left);
    platform::Lock_Acquire(session.lock);
    if (sent < 0) failed = TAVRIX_SOCKET_FAILED;
    --call.sendsLeft;
    call.nextSend += session.options.waitMs;
}

// Called with the lock held and the slot Awaiting: the wait for the answer.
std::int32_t AwaitAnswer(Call& call) {
    Session& session = call.session;
    RequestSlot& slot = session.slots[call.slot];
    const bool mayRead = platform::Poller_CallersMayRead();
    std::int32_t failed = 0;
    for (;;) {
        if (slot.state == SlotState::Answered) return slot.result;
        if (session.closed) return TAVRIX_CLOSED;
        if (failed != 0) return failed;
        std::int64_t now = SessionClock_Now();
        if (now >= call.deadline) {
            // A slot or a turn that came with no time left: nothing was
            // sent, so the server was not asked, and the link says nothing.
            if (call.sendsLeft == session.options.sends) return TAVRIX_BUSY;
            Link_TimedOut(session);
            return TAVRIX_TIMEOUT;
        }
        if (call.sendsLeft > 0 && now >= call.nextSend) {
            Send(call, failed);
            continue;
        }
        std::int64_t until =
            call.sendsLeft > 0 && call.nextSend < call.deadline ? call.nextSend : call.deadline;
        std::int32_t waitMs = MsUntil(until, now);
        if (mayRead && (session.reader == NO_SLOT || session.reader == call.slot)) {
            session.reader = call.slot;
            platform::Lock_Release(session.lock);
            std::int32_t ready =
                platform::Socket_WaitReadable(session.socket, session.readerWake, waitMs);
            if ((ready & platform::READY_SOCKET) != 0) Reader_TakeIn(call);
            platform::Lock_Acquire(session.lock);
            // Cleared under the lock: whoever sets it does so under the lock
            // after the change it reports, which the next pass sees.
            if ((ready & platform::READY_WAKE) != 0) platform::Wake_Clear(session.readerWake);
        } else {
            platform::Condition_Wait(slot.signal, session.lock, waitMs);
        }
    }
}

// Called with the lock held: a free slot, waiting for one within the limit.
std::int32_t ClaimSlot(Session& session, const Request& request, std::int64_t deadline) {
    for (;;) {
        if (session.closed) return TAVRIX_CLOSED;
        std::int32_t index = Slots_Claim(session, request.kind, request.header);
        if (index != NO_SLOT) return index;
        std::int64_t now = SessionClock_Now();
        if (now >= deadline) return TAVRIX_BUSY;
        ++session.roomWaiters;
        platform::Condition_Wait(session.roomFreed, session.lock, MsUntil(deadline, now));
        --session.roomWaiters;
    }
}

// Called with the lock held: the slot's turn, within the limit.
std::int32_t AwaitTurn(Session& session, std::int32_t index, std::int64_t deadline) {
    for (;;) {
        if (session.closed) return TAVRIX_CLOSED;
        if (Slots_MayGo(session, index)) return TAVRIX_OK;
        std::int64_t now = SessionClock_Now();
        if (now >= deadline) return TAVRIX_BUSY;
        platform::Condition_Wait(session.slots[index].signal, session.lock, MsUntil(deadline, now));
    }
}

} // namespace

std::int32_t Request_Run(Session& session, const Request& request) {
    const SessionOptions& options = session.options;
    std::int64_t start = SessionClock_Now();
    std::int64_t limit = request.timeLimitMs > 0
                             ? request.timeLimitMs
                             : static_cast<std::int64_t>(options.waitMs) * options.sends;
    platform::LockGuard hold(session.lock);
    std::int32_t index = ClaimSlot(session, request, start + limit);
    if (index < 0) return index;
    std::int32_t turn = AwaitTurn(session, index, start + limit);
    if (turn != TAVRIX_OK) {
        Slots_Free(session, index);
        return turn;
    }
    // Armed before the first send: an answer that comes back before this
    // caller waits finds its slot.
    Slots_Arm(session, index, request.destination);
    Call call{session, request, index, start + limit, SessionClock_Now(), options.sends};
    std::int32_t result = AwaitAnswer(call);
    if (session.reader == index) Reader_HandOver(session, index);
    Slots_Free(session, index);
    return result;
}

} // namespace tavrix

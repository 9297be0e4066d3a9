/*
 * Works out what an armed request does next from its slot's fields and the time passed in, and
 * keeps those fields current around each send. The driver asks Request_NextStep in a loop. On Send
 * it calls Request_SendBegins, tries the send, hands the ticket to Request_SendEnded and asks
 * again. The slot's deadline and next due time steer that loop, and both rest on the waits that
 * Request_BaseWaitUs computes.
 */
#include "request_timing.h"

#include "link_state.h"
#include "log.h"
#include "session_clock.h"
#include "socket_drops.h"

namespace tavrix {

namespace {

// The longest wait before its random factor: a doubling one stops there.
constexpr std::int64_t MAX_WAIT_US = 600000LL * US_PER_MS;

// xorshift64*: enough to spread the waits of many requests apart.
std::uint64_t NextRandom(std::uint64_t& state) {
    // The shifts advance the stored state. The multiplication changes only the value returned.
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1DULL;
}

} // namespace

std::int64_t Request_DeadlineUs(const Session& session, std::int32_t timeLimitMs,
                                std::int64_t startUs) {
    const SessionOptions& options = session.options;
    std::int64_t limitMs = timeLimitMs;
    if (limitMs <= 0) {
        limitMs = 0;
        // Sums the base waits without their random factor: waits of 200 ms with doubling and 3
        // sends give 200 + 400 + 800 = 1400 ms. Stopping past INT32_MAX keeps the sum small
        // however large `sends` is.
        for (std::int32_t send = 1; send <= options.sends && limitMs < INT32_MAX; ++send)
            limitMs += Request_BaseWaitUs(session, send) / US_PER_MS;
        if (limitMs > INT32_MAX) limitMs = INT32_MAX;
    }
    return startUs + limitMs * US_PER_MS;
}

std::int64_t Request_BaseWaitUs(const Session& session, std::int32_t sendsMade) {
    const SessionOptions& options = session.options;
    std::int64_t waitUs = static_cast<std::int64_t>(options.waitMs) * US_PER_MS;
    if (options.doubleWaits)
        for (std::int32_t send = 1; send < sendsMade && waitUs < MAX_WAIT_US; ++send)
            waitUs *= 2;
    // The cut is needed as well as the loop's stop, since the last doubling can overshoot: 400 s
    // becomes 800 s, then 600 s.
    if (waitUs > MAX_WAIT_US) waitUs = MAX_WAIT_US;
    const RoundTrip& rtt = session.roundTrip;
    if (options.waitFromRoundTrip && rtt.measured) {
        // Smoothed 20 ms and variation 5 ms give 40 ms, which a floor of 50 ms raises to 50 ms.
        // The third send's doubled wait is then 200 ms, unless the configured wait is shorter.
        std::int64_t timeoutUs = rtt.smoothedUs + 4 * rtt.variationUs;
        const std::int64_t floorUs = static_cast<std::int64_t>(options.waitFloorMs) * US_PER_MS;
        if (timeoutUs < floorUs) timeoutUs = floorUs;
        for (std::int32_t send = 1; options.doubleWaits && send < sendsMade && timeoutUs < waitUs;
             ++send)
            timeoutUs *= 2;
        if (timeoutUs < waitUs) waitUs = timeoutUs;
    }
    return waitUs;
}

std::int64_t Request_WaitUs(Session& session, std::int32_t sendsMade) {
    std::int64_t baseUs = Request_BaseWaitUs(session, sendsMade);
    if (session.options.steadyWaits) return baseUs;
    // A quarter of the base at most, in steps of 1/4096 of it.
    std::uint64_t step = NextRandom(session.randomState) % 1025;
    // Multiplies before dividing by 1024 to keep the fraction: base 200000 and step 512 give
    // 200000 + 25000.
    return baseUs + baseUs / 4 * static_cast<std::int64_t>(step) / 1024;
}

Step Request_NextStep(Session& session, RequestSlot& slot, std::int64_t nowUs) {
    // Comes before the closed and deadline checks, so an answer already taken in wins over both.
    if (slot.state == SlotState::Answered) return Step{StepKind::Done, slot.result, 0};
    if (session.closed) return Step{StepKind::Done, TAVRIX_CLOSED, 0};
    bool sendsRemain = slot.sendsMade < session.options.sends;
    // Every send refused: no answer can come.
    if (!sendsRemain && slot.sendsOut == 0) return Step{StepKind::Done, TAVRIX_SOCKET_FAILED, 0};
    if (nowUs >= slot.deadlineUs) {
        // A slot or a turn that came with no time left: nothing was sent, so
        // the server was not asked, and the link says nothing.
        if (slot.sendsMade == 0) return Step{StepKind::Done, TAVRIX_BUSY, 0};
        if (slot.sendsOut == 0) return Step{StepKind::Done, TAVRIX_SOCKET_FAILED, 0};
        // Nothing here ends the slot, so the caller must do so on Done. Asked again, this would
        // report the same timeout to the link twice.
        Link_TimedOut(session);
        return Step{StepKind::Done, TAVRIX_TIMEOUT, 0};
    }
    if (sendsRemain && nowUs >= slot.nextSendUs) return Step{StepKind::Send, 0, 0};
    std::int64_t until =
        sendsRemain && slot.nextSendUs < slot.deadlineUs ? slot.nextSendUs : slot.deadlineUs;
    return Step{StepKind::Wait, 0, until};
}

SendTicket Request_SendBegins(Session& session, RequestSlot& slot, std::int64_t nowUs) {
    const SessionOptions& options = session.options;
    ++slot.sendsMade;
    slot.lastWaitUs = Request_WaitUs(session, slot.sendsMade);
    // Counts from the due time, not from `nowUs`, so a late send does not push back the later
    // ones: due at 0, sent at 30 ms with a wait of 200 ms, the next is still due at 200 ms.
    slot.nextSendUs += slot.lastWaitUs;
    std::int64_t roomUntil = slot.sendsMade < options.sends && slot.nextSendUs < slot.deadlineUs
                                 ? slot.nextSendUs
                                 : slot.deadlineUs;
    SendTicket ticket{slot.id, roomUntil, slot.lastSentUs, slot.sendsMade > 1};
    if (ticket.resend) SocketDrops_Look(session, nowUs);
    if (ticket.resend && Log_Wanted(&session, TAVRIX_LOG_DEBUG)) {
        // Indexed by SlotKind's value, so the order must match that enum.
        static constexpr const char* KINDS[] = {"registration", "read", "write"};
        Log_Write(session, TAVRIX_LOG_DEBUG, TAVRIX_LOG_RESENT,
                  "session %d: %s of area %u, address %u, %u bytes resent (send %d of %d)",
                  session.handle, KINDS[static_cast<int>(slot.kind)], slot.header.area,
                  static_cast<unsigned>(slot.header.address), slot.header.length, slot.sendsMade,
                  options.sends);
    }
    // A refused send takes the count back to 0, so this ends up as the time of the first send the
    // system took.
    if (++slot.sendsOut == 1) slot.firstSentUs = nowUs;
    slot.lastSentUs = nowUs;
    return ticket;
}

void Request_SendEnded(Session& session, RequestSlot& slot, const SendTicket& ticket, bool sent,
                       std::int64_t afterUs) {
    if (sent) {
        ++session.link.sent;
        if (ticket.resend) ++session.link.resent;
    }
    // The lock was given up during the send, so the slot may now serve another request, whose
    // fields must not be touched.
    if (slot.id != ticket.id ||
        (slot.state != SlotState::Awaiting && slot.state != SlotState::Answered))
        return;
    if (!sent) {
        // Only `sendsOut` is taken back: `sendsMade` stands, so a refused send still uses up one
        // of the session's sends.
        --slot.sendsOut;
        slot.lastSentUs = ticket.lastSentUs;
    } else if (afterUs > slot.lastSentUs) {
        slot.lastSentUs = afterUs; // a wait for room delayed it
    }
}

std::int32_t Request_BuildDatagram(const RequestSlot& slot, std::uint8_t* out) {
    switch (slot.kind) {
    case SlotKind::Register:
        return Message_BuildRegister(out, slot.registration);
    case SlotKind::Read:
        return Message_BuildRead(out, slot.header);
    default:
        return Message_BuildWrite(out, slot.header, slot.source);
    }
}

} // namespace tavrix

#include "request_timing.h"

#include "link_state.h"
#include "session_clock.h"

namespace tavrix {

std::int64_t Request_DeadlineUs(const Session& session, std::int32_t timeLimitMs,
                                std::int64_t startUs) {
    const SessionOptions& options = session.options;
    std::int64_t limitMs =
        timeLimitMs > 0 ? timeLimitMs : static_cast<std::int64_t>(options.waitMs) * options.sends;
    return startUs + limitMs * US_PER_MS;
}

Step Request_NextStep(Session& session, RequestSlot& slot, std::int64_t nowUs) {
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
    slot.nextSendUs += static_cast<std::int64_t>(options.waitMs) * US_PER_MS;
    std::int64_t roomUntil = slot.sendsMade < options.sends && slot.nextSendUs < slot.deadlineUs
                                 ? slot.nextSendUs
                                 : slot.deadlineUs;
    SendTicket ticket{slot.id, roomUntil, slot.lastSentUs};
    if (++slot.sendsOut == 1) slot.firstSentUs = nowUs;
    slot.lastSentUs = nowUs;
    return ticket;
}

void Request_SendEnded(RequestSlot& slot, const SendTicket& ticket, bool sent,
                       std::int64_t afterUs) {
    if (slot.id != ticket.id ||
        (slot.state != SlotState::Awaiting && slot.state != SlotState::Answered))
        return;
    if (!sent) {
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

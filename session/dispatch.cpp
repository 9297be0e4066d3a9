/*
 * Sorts each datagram a session receives into an answer, a pushed message or a refusal.
 * Dispatch_Datagram checks length, sender and format in that order. An answer is then matched to a
 * waiting slot, whose caller is woken or whose started request is completed; a pushed message goes
 * to the session's queue and raises an event. The slots, counters and queue are all changed under
 * the session's lock, which the taker already holds.
 */
#include "dispatch.h"

#include <cstring>

#include "address_format.h"
#include "decode.h"
#include "link_state.h"
#include "log.h"
#include "request_slots.h"
#include "server_address.h"
#include "session_life.h"
#include "socket_drops.h"
#include "started_requests.h"

namespace tavrix {
namespace {

bool FromServer(const Session& session, const platform::SocketAddress& source) {
    return ServerAddress_Is(session.peer, source);
}

void Answer(Session& session, std::int32_t index, std::int32_t result, std::int64_t nowUs,
            std::int32_t takenBy) {
    RequestSlot& slot = session.slots[index];
    RoundTrip_Answered(session, slot, nowUs);
    // Only an answer to a request sent once raises the destination's limit; one that needed a
    // second send is counted apart and leaves the limit as it was.
    if (slot.sendsOut == 1) {
        ++session.link.answeredFirst;
        Destination_Answered(session.destination);
    } else {
        ++session.link.answeredAfterResend;
    }
    slot.state = SlotState::Answered;
    slot.result = result;
    slot.answeredUs = nowUs;
    if (slot.owner == SlotOwner::Caller)
        Slot_WakeCaller(session, index, takenBy);
    else
        Started_Complete(session, index, result, nowUs);
}

// True when the datagram answered a waiting request.
bool Dispatch_Answer(Session& session, const MessageView& view, std::int64_t nowUs,
                     std::int32_t takenBy) {
    SlotKind kind = view.type == MSG_READ_REPLY    ? SlotKind::Read
                    : view.type == MSG_WRITE_REPLY ? SlotKind::Write
                                                   : SlotKind::Register;
    BlockHeader header = kind == SlotKind::Register ? BlockHeader{} : view.header;
    std::int32_t index = Slots_Match(session, kind, header);
    if (index == NO_SLOT) {
        Quiet_AnswerCame(session, kind, header, nowUs);
        return false;
    }
    switch (view.type) {
    case MSG_READ_REPLY:
        // A read of length 0 may have no buffer, and memcpy must not be given a null pointer even
        // for 0 bytes. The copy comes before Answer, which hands the finished request on.
        if (view.header.length > 0)
            std::memcpy(session.slots[index].destination, view.data, view.header.length);
        Answer(session, index, view.header.length, nowUs, takenBy);
        return true;
    case MSG_WRITE_REPLY:
        Answer(session, index, view.status, nowUs, takenBy);
        return true;
    default: // MSG_REGISTER_REPLY
        Answer(session, index, view.result, nowUs, takenBy);
        return true;
    }
}

void Dispatch_Pushed(Session& session, const MessageView& view) {
    PushedEntry entry{};
    if (view.type == MSG_WRITE) {
        entry = PushedEntry{TAVRIX_PUSHED_WRITE, view.header.area, view.header.address,
                            view.header.length};
    } else {
        entry = PushedEntry{TAVRIX_PUSHED_DATA, 0, 0, view.dataLength};
    }
    std::int32_t dropped = 0;
    bool queued = Queue_Push(session.queue, entry, view.data, dropped);
    session.link.dropped += dropped;
    // Drops are counted and logged even when this message itself was not queued; the event below
    // is raised only when it was.
    if (dropped > 0 && Log_Wanted(&session, TAVRIX_LOG_INFO))
        Log_Write(session, TAVRIX_LOG_INFO, TAVRIX_LOG_DROPPED,
                  "session %d: the pushed-message queue was full: %d dropped", session.handle,
                  dropped);
    if (queued) Session_RaiseEvents(session, TAVRIX_EVENT_PUSHED);
}

bool Answer_WellFormed(const MessageView& view) {
    switch (view.type) {
    case MSG_READ_REPLY:
    case MSG_WRITE_REPLY:
        return view.complete;
    case MSG_REGISTER_REPLY:
        // A register reply with a result other than 1 or 2 is refused, so it does not complete the
        // request, which goes on waiting.
        return view.complete && (view.result == 1 || view.result == 2);
    default:
        return false;
    }
}

// Counts a refused datagram and tells the log why.
void Refuse(Session& session, std::int32_t length, const platform::SocketAddress& source,
            const char* why) {
    // Counted before the log check, so the total does not depend on the log level.
    ++session.link.refused;
    if (!Log_Wanted(&session, TAVRIX_LOG_DEBUG)) return;
    char from[ADDRESS_FORMAT_BYTES];
    Address_Format(source, from);
    Log_Write(session, TAVRIX_LOG_DEBUG, TAVRIX_LOG_REFUSED,
              "session %d: refused %d bytes from %s: %s", session.handle, length, from, why);
}

} // namespace

// Suppose slot 3 is the reader and took the datagram: an answer for slot 5 signals that slot's
// condition, and one for slot 3 needs no wake, as its caller looks at the slot after reading. If
// the I/O thread took it, caller 3 may be blocked on the socket, where a condition signal would
// not reach it.
void Slot_WakeCaller(Session& session, std::int32_t index, std::int32_t takenBy) {
    if (session.reader != index)
        platform::Condition_Signal(session.slots[index].signal);
    else if (takenBy != index)
        platform::Wake_Set(session.readerWake);
}

void Dispatch_Datagram(Session& session, const std::uint8_t* bytes, std::int32_t length,
                       const platform::SocketAddress& source, std::int64_t nowUs,
                       std::int32_t takenBy) {
    SocketDrops_LookNowAndThen(session, nowUs);
    MessageView view{};
    if (length <= 0) {
        Refuse(session, length, source, length == 0 ? "empty" : "too long, or a failed receive");
        return;
    }
    if (!FromServer(session, source)) {
        Refuse(session, length, source, "not from the server");
        return;
    }
    if (!Message_Decode(bytes, length, view)) {
        Refuse(session, length, source, "not a message of the format");
        return;
    }
    if (Answer_WellFormed(view)) {
        // Called even when no slot matches, since a late answer still came from the server. Such
        // an answer counts as unmatched, not as refused.
        Link_Heard(session, nowUs);
        if (!Dispatch_Answer(session, view, nowUs, takenBy)) ++session.link.unmatched;
        return;
    }
    if ((view.type == MSG_WRITE || view.type == MSG_DATA) && view.complete) {
        Link_Heard(session, nowUs);
        Dispatch_Pushed(session, view);
        return;
    }
    Refuse(session, length, source, "short, or of a kind no session takes");
}

} // namespace tavrix

#include "link_state.h"

#include <cstddef>
#include <cstdint>

#include "address_format.h"
#include "log.h"
#include "session_clock.h"
#include "session_life.h"

namespace tavrix {
namespace {

void Link_Become(Session& session, HeardState state) {
    if (session.link.state == state) return;
    session.link.state = state;
    char server[ADDRESS_FORMAT_BYTES];
    if (state == HeardState::NotAnswering && Log_Wanted(&session, TAVRIX_LOG_WARNING)) {
        Address_Format(session.peer, server);
        Log_Write(session, TAVRIX_LOG_WARNING, TAVRIX_LOG_LINK,
                  "session %d: the server at %s does not answer", session.handle, server);
    } else if (state == HeardState::Answering && Log_Wanted(&session, TAVRIX_LOG_INFO)) {
        Address_Format(session.peer, server);
        Log_Write(session, TAVRIX_LOG_INFO, TAVRIX_LOG_LINK, "session %d: the server at %s answers",
                  session.handle, server);
    }
    Session_RaiseEvents(session, TAVRIX_EVENT_LINK);
}

// A count as the record carries it: it stops at INT32_MAX.
std::int32_t Count(std::int64_t value) {
    return value > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(value);
}

} // namespace

void Link_Heard(Session& session, std::int64_t nowUs) {
    session.link.lastHeardUs = nowUs;
    session.link.everHeard = true;
    session.link.timeoutsInARow = 0;
    Link_Become(session, HeardState::Answering);
}

void Link_TimedOut(Session& session) {
    ++session.link.timeoutsInARow;
    ++session.link.timedOut;
    Destination_TimedOut(session.destination, SessionClock_NowUs(),
                         static_cast<std::int64_t>(session.options.waitMs) * US_PER_MS);
    Link_Become(session, HeardState::NotAnswering);
}

void Link_Report(Session& session, std::int64_t nowUs, TavrixLink& out) {
    const LinkRecord& link = session.link;
    // Every field of the first version; later versions add fields behind.
    out.state = static_cast<std::int32_t>(link.state);
    out.msSinceHeard = -1;
    if (link.everHeard) {
        std::int64_t since = (nowUs - link.lastHeardUs) / US_PER_MS;
        out.msSinceHeard = since > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(since);
    }
    out.timeoutsInARow = link.timeoutsInARow;
    out.dropped = link.dropped;
    out.refused = link.refused;
    out.unmatched = link.unmatched;
    // The second version's fields, where the host's record has them.
    if (static_cast<std::size_t>(out.size) >= sizeof(TavrixLink)) {
        const RoundTrip& rtt = session.roundTrip;
        out.sent = Count(link.sent);
        out.resent = Count(link.resent);
        out.answeredFirst = Count(link.answeredFirst);
        out.answeredAfterResend = Count(link.answeredAfterResend);
        out.timedOut = Count(link.timedOut);
        out.roundTripUs = rtt.measured ? Count(link.lastRoundTripUs) : -1;
        out.smoothedRoundTripUs = rtt.measured ? Count(rtt.smoothedUs) : -1;
        out.leastRoundTripUs = rtt.measured ? Count(link.leastRoundTripUs) : -1;
    }
    session.link.changeUnseen = false;
    Session_UpdateHostWake(session);
}

} // namespace tavrix

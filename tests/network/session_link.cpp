// The session's link record as the network is cut and restored.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "block_layout.h"
#include "driver_steps.h"
#include "lane_counts.h"
#include "session_lanes.h"
#include "tavrix_session.h"

namespace tavrix::netlab {

namespace {

// The link events the session's callback has seen.
struct LinkEvents {
    std::mutex lock;
    std::condition_variable changed;
    std::int32_t count = 0;
};
LinkEvents Events;

void TAVRIX_CALL CountLinkEvents(std::int32_t, std::int32_t events, void*) {
    if ((events & TAVRIX_EVENT_LINK) == 0) return;
    std::lock_guard<std::mutex> hold(Events.lock);
    ++Events.count;
    Events.changed.notify_all();
}

// Waits up to 2 s for the callback to have seen `count` link events; the
// count it reached.
std::int32_t AwaitLinkEvents(std::int32_t count) {
    std::unique_lock<std::mutex> hold(Events.lock);
    Events.changed.wait_for(hold, std::chrono::seconds(2), [&] { return Events.count >= count; });
    return Events.count;
}

void PrintPhase(const char* phase, std::int32_t session, std::int32_t result,
                std::int32_t expectedEvents) {
    std::string name = std::string("link.") + phase;
    Report_Print((name + ".result").c_str(), result);
    Report_Print((name + ".events").c_str(), AwaitLinkEvents(expectedEvents));
    SessionLink_Print(name.c_str(), session);
}

} // namespace

void SessionLink_Print(const char* lane, std::int32_t session) {
    TavrixLink link{};
    link.size = sizeof(link);
    std::int32_t state = Tavrix_Link(session, &link);
    std::string prefix = std::string(lane) + ".link.";
    Report_Print((prefix + "state").c_str(), state);
    Report_Print((prefix + "ms_since_heard").c_str(), link.msSinceHeard);
    Report_Print((prefix + "timeouts_in_a_row").c_str(), link.timeoutsInARow);
    Report_Print((prefix + "refused").c_str(), link.refused);
    Report_Print((prefix + "unmatched").c_str(), link.unmatched);
    Report_Print((prefix + "sent").c_str(), link.sent);
    Report_Print((prefix + "resent").c_str(), link.resent);
    Report_Print((prefix + "answered_first").c_str(), link.answeredFirst);
    Report_Print((prefix + "answered_after_resend").c_str(), link.answeredAfterResend);
    Report_Print((prefix + "timed_out").c_str(), link.timedOut);
    Report_Print((prefix + "smoothed_round_trip_us").c_str(), link.smoothedRoundTripUs);
    std::fflush(stdout);
}

bool LinkCheck_Run(std::int32_t session) {
    std::uint8_t buffer[16];
    if (Tavrix_SetCallback(session, CountLinkEvents, nullptr) != TAVRIX_OK) return false;
    // Answering: the first answer heard is the first change.
    PrintPhase("open", session, Tavrix_Register(session, 1, 0), 1);
    if (!DriverStep_Await("cut")) return false;
    // Not answering: a request that times out with nothing heard since.
    PrintPhase("cut", session,
               Tavrix_Read(session, TEST_AREA, Block_Address(0), sizeof(buffer), buffer, 0), 2);
    if (!DriverStep_Await("restore")) return false;
    // Answering again, where a host registers again.
    PrintPhase("restored", session, Tavrix_Register(session, 1, 0), 3);
    return true;
}

} // namespace tavrix::netlab

// The I/O thread's list of sessions whose started requests it times holds a
// place for every session open at once (TAVRIX_MAX_SESSIONS), whatever the
// host opened and closed before.
//
// DISABLED: a session closed with a started request still under way stays
// on the list (Session_Close does not take it off; only the list's next
// turn drops handles that name no session), so a host that opens a session,
// starts a request and closes it, more than TAVRIX_MAX_SESSIONS times before
// that turn (here: its first resend ten minutes away), makes Timers_List
// write past the list's end (timers.cpp: Timers.handles[Timers.count++]).
// The asan preset reports the write; elsewhere it overwrites the list's
// count, after which (tsan preset) the kept session's request is timed no
// more and never completes. Enable once a close takes its session off the
// list (or the list is bounded otherwise).
#include "session_fixture.h"

namespace tavrix::test {
namespace {

using SessionTimerList = SessionTest;

TEST_F(SessionTimerList, DISABLED_SessionsClosedWithStartedRequestsLeaveNoPlaceTaken) {
    ReferencePeer server(1);
    server.SetSilent(true);
    TavrixOptions options = Options();
    options.waitMs = 600000;
    // Keeps the I/O thread, and its list, across the others' opens and closes.
    OpenSession kept(server.Port(), &options);
    ASSERT_GT(kept.Handle(), 0);
    for (std::int32_t i = 0; i <= TAVRIX_MAX_SESSIONS; ++i) {
        OpenSession session(server.Port(), &options);
        ASSERT_GT(session.Handle(), 0);
        ASSERT_GT(Tavrix_StartRegister(session, 1, 0), 0);
    }
    // The list still times the kept session's request.
    std::int32_t number = Tavrix_StartRegister(kept, 2, 50);
    ASSERT_GT(number, 0);
    std::int32_t taken = 0, result = 0;
    ASSERT_EQ(Tavrix_TakeCompleted(kept, &taken, &result, 1, 5000), 1);
    EXPECT_EQ(taken, number);
    EXPECT_EQ(result, TAVRIX_TIMEOUT);
}

} // namespace
} // namespace tavrix::test

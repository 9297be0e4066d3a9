// The I/O thread's list of sessions whose started requests it times holds a
// place for every session open at once (TAVRIX_MAX_SESSIONS), whatever the
// host opened and closed before.
//
// A session closed with a started request under way leaves the list as it
// closes, whenever the list's next turn comes.
#include "session_fixture.h"

namespace tavrix::test {
namespace {

using SessionTimerList = SessionTest;

TEST_F(SessionTimerList, SessionsClosedWithStartedRequestsLeaveNoPlaceTaken) {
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

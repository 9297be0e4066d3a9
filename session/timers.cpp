#include "timers.h"

#include "handle_table.h"
#include "request_slots.h"
#include "session_clock.h"
#include "started_requests.h"

namespace tavrix {
namespace {

struct TimerList {
    platform::Lock lock;
    std::int32_t handles[TABLE_CAPACITY];
    std::int32_t count;
    std::int64_t dueUs; // the earliest a listed session's requests come due
    bool threadWaits;   // the I/O thread waits on its poller until `dueUs`
};

constinit TimerList Timers{{}, {}, 0, NO_WAKE_US, false};

// The I/O thread's copy of the list as it runs it.
constinit std::int32_t running[TABLE_CAPACITY]{};

void Due(std::int64_t dueUs, platform::PollerHandle poller) {
    bool wake = false;
    {
        platform::LockGuard hold(Timers.lock);
        if (dueUs < Timers.dueUs) {
            Timers.dueUs = dueUs;
            wake = Timers.threadWaits;
        }
    }
    if (wake) platform::Poller_Wake(poller);
}

void Unlist(std::int32_t handle) {
    platform::LockGuard hold(Timers.lock);
    for (std::int32_t i = 0; i < Timers.count; ++i) {
        if (Timers.handles[i] != handle) continue;
        Timers.handles[i] = Timers.handles[--Timers.count];
        return;
    }
}

} // namespace

void Timers_List(Session& session, std::int64_t dueUs) {
    // The I/O thread looks at the session by the time it was last told, and
    // then at all its requests: a later time needs no word.
    if (session.timersListed && dueUs >= session.timersDueUs) return;
    if (!session.timersListed) {
        platform::LockGuard hold(Timers.lock);
        // Every listed session is open (a close takes its own out), so there
        // is room; the test only keeps a fault from writing past the list.
        if (Timers.count == TABLE_CAPACITY) return;
        session.timersListed = true;
        Timers.handles[Timers.count++] = session.handle;
    }
    session.timersDueUs = dueUs;
    Due(dueUs, session.poller);
}

void Timers_Forget(Session& session) {
    if (!session.timersListed) return;
    session.timersListed = false;
    Unlist(session.handle);
}

void Timers_Poke(Session& session) {
    Timers_List(session, SessionClock_NowUs());
}

std::int32_t Timers_WaitMs(std::int64_t nowUs) {
    platform::LockGuard hold(Timers.lock);
    Timers.threadWaits = true;
    if (Timers.dueUs == NO_WAKE_US) return -1;
    return MsUntil(Timers.dueUs, nowUs);
}

void Timers_Run() {
    std::int32_t count = 0;
    {
        platform::LockGuard hold(Timers.lock);
        Timers.threadWaits = false;
        if (SessionClock_NowUs() < Timers.dueUs) return;
        Timers.dueUs = NO_WAKE_US;
        count = Timers.count;
        for (std::int32_t i = 0; i < count; ++i)
            running[i] = Timers.handles[i];
    }
    for (std::int32_t i = 0; i < count; ++i) {
        Session* session = Table_Acquire(running[i]);
        if (session == nullptr) {
            Unlist(running[i]); // closed since it was listed
            continue;
        }
        {
            platform::LockGuard hold(session->lock);
            Timers_RunSession(*session);
        }
        Table_Release(session);
    }
}

void Timers_RunSession(Session& session) {
    // What its run lists (a turn that came as another request ended) is told
    // whatever the time last told: it may be the one this run was for.
    session.timersDueUs = NO_WAKE_US;
    std::int64_t dueUs = Started_Run(session);
    if (dueUs == NO_WAKE_US && session.timersDueUs == NO_WAKE_US) {
        if (session.timersListed) {
            session.timersListed = false;
            Unlist(session.handle);
        }
        return;
    }
    if (dueUs < session.timersDueUs) {
        session.timersDueUs = dueUs;
        Due(dueUs, session.poller);
    }
}

void Timers_LockForFork() {
    platform::Lock_Acquire(Timers.lock);
}

void Timers_UnlockAfterFork() {
    platform::Lock_Release(Timers.lock);
}

void Timers_ForgetAllInChild() {
    Timers.count = 0;
    Timers.dueUs = NO_WAKE_US;
    Timers.threadWaits = false;
}

} // namespace tavrix

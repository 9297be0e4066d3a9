// The I/O thread: waits on every session's socket at once and takes in the
// datagrams of each socket the poller reports, unless a caller of that
// session holds the reader role (the caller then takes them in, and arms
// the socket again when it hands the role back); and times the requests no
// caller waits for (timers.h), waiting no longer than until the next is due.
#include "dispatch.h"
#include "engine.h"
#include "handle_table.h"
#include "session_clock.h"
#include "timers.h"

namespace tavrix {
namespace {

// Datagrams taken from one socket before the thread turns to the next: a
// flooded session cannot hold it longer. The socket is armed again, so its
// remaining datagrams are reported at once by the next wait.
constexpr std::int32_t DATAGRAMS_PER_TURN = DATAGRAMS_AT_ONCE;
constexpr std::int32_t KEYS_PER_WAIT = 64;

void Serve(Session& session, platform::PollerHandle poller, std::uint8_t* buffer) {
    for (std::int32_t taken = 0; taken < DATAGRAMS_PER_TURN; ++taken) {
        platform::SocketAddress source{};
        // Taken and dispatched under the lock, as a reader caller does, so
        // that datagrams are dispatched in the order they arrived.
        platform::LockGuard hold(session.lock);
        if (session.closed || session.reader != NO_SLOT) return;
        std::int32_t length = platform::Poller_Receive(session.entry, buffer, MAX_DATAGRAM, source);
        if (length == platform::RECEIVE_NOTHING_WAITING) break;
        Dispatch_Datagram(session, buffer, length, source, SessionClock_NowUs(), NO_SLOT);
    }
    platform::LockGuard hold(session.lock);
    if (!session.closed && session.reader == NO_SLOT) platform::Poller_Arm(poller, session.entry);
}

} // namespace

void IoThread_Body(void* argument) {
    IoRun& run = *static_cast<IoRun*>(argument);
    std::uint8_t buffer[MAX_DATAGRAM];
    std::uintptr_t keys[KEYS_PER_WAIT];
    while (!run.stop.load()) {
        std::int32_t waitMs = Timers_WaitMs(SessionClock_NowUs());
        std::int32_t found = platform::Poller_Wait(run.poller, keys, KEYS_PER_WAIT, waitMs);
        for (std::int32_t i = 0; i < found; ++i) {
            Session* session = Table_Acquire(static_cast<std::int32_t>(keys[i]));
            if (session == nullptr) continue; // closed since the poller saw it
            Serve(*session, run.poller, buffer);
            Table_Release(session);
        }
        Timers_Run();
    }
}

} // namespace tavrix

// Making and freeing a session's record, and raising its events.
#include <new>

#include "callbacks.h"
#include "session_life.h"
#include "socket_drops.h"

namespace tavrix {
namespace {

// Must name the same conditions as Conditions_Destroy. The slots' own signals belong to
// Window_Allocate and Window_Free.
void Conditions_Init(Session& session) {
    platform::Condition_Init(session.callsLeft);
    platform::Condition_Init(session.roomFreed);
    platform::Condition_Init(session.pushedCame);
    platform::Condition_Init(session.callbackDone);
    platform::Condition_Init(session.completionCame);
}

void Conditions_Destroy(Session& session) {
    platform::Condition_Destroy(session.callsLeft);
    platform::Condition_Destroy(session.roomFreed);
    platform::Condition_Destroy(session.pushedCame);
    platform::Condition_Destroy(session.callbackDone);
    platform::Condition_Destroy(session.completionCame);
}

// The slots, quiet records and completion ring of the session's window.
bool Window_Allocate(Session& session, std::int32_t window) {
    // The trailing () zeroes each array, which makes every slot Free and every quiet time 0, so
    // already past. A window of 16 gives 512 quiet records, 1024 ordered times and 4096 buckets.
    auto* slots = new (std::nothrow) RequestSlot[static_cast<std::size_t>(window)]();
    const std::size_t records = static_cast<std::size_t>(window) * QUIET_RECORDS_PER_SLOT;
    auto* quiet = new (std::nothrow) QuietRecord[records]();
    auto* quietUntil = new (std::nothrow) std::int64_t[records]();
    auto* quietTimes = new (std::nothrow) QuietTime[QUIET_TIMES_PER_RECORD * records]();
    auto* quietBuckets = new (std::nothrow) std::uint16_t[QUIET_BUCKETS_PER_RECORD * records]();
    auto* completed = new (std::nothrow) std::int32_t[static_cast<std::size_t>(window)]();
    // Each array that was made goes into its span even if another failed, so that Window_Free
    // finds it when the caller destroys the half-made session.
    if (slots != nullptr) {
        session.slots = std::span<RequestSlot>(slots, static_cast<std::size_t>(window));
        for (RequestSlot& slot : session.slots)
            platform::Condition_Init(slot.signal);
    }
    if (quiet != nullptr) session.quiet = std::span<QuietRecord>(quiet, records);
    if (quietUntil != nullptr) session.quietUntil = std::span<std::int64_t>(quietUntil, records);
    if (quietTimes != nullptr)
        session.quietTimes = std::span<QuietTime>(quietTimes, QUIET_TIMES_PER_RECORD * records);
    if (quietBuckets != nullptr)
        session.quietBuckets =
            std::span<std::uint16_t>(quietBuckets, QUIET_BUCKETS_PER_RECORD * records);
    if (completed != nullptr)
        session.completed = std::span<std::int32_t>(completed, static_cast<std::size_t>(window));
    return slots != nullptr && quiet != nullptr && quietUntil != nullptr && quietTimes != nullptr &&
           quietBuckets != nullptr && completed != nullptr;
}

// Also runs after a partial Window_Allocate: an empty span has no slots to visit and a null
// pointer, which delete[] ignores. The signals go before the memory that holds them.
void Window_Free(Session& session) {
    for (RequestSlot& slot : session.slots)
        platform::Condition_Destroy(slot.signal);
    delete[] session.slots.data();
    delete[] session.quiet.data();
    delete[] session.quietUntil.data();
    delete[] session.quietBuckets.data();
    delete[] session.quietTimes.data();
    delete[] session.completed.data();
    session.slots = {};
    session.quiet = {};
    session.quietUntil = {};
    session.quietBuckets = {};
    session.quietTimes = {};
    session.completed = {};
}

} // namespace

Session* Session_Create(const platform::SocketAddress& peer, std::uint16_t localPort,
                        const SessionOptions& options, std::int32_t& result) {
    // Stands for every failure up to the socket, which sets its own result.
    result = TAVRIX_NO_RESOURCES;
    Session* session = new (std::nothrow) Session();
    if (session == nullptr) return nullptr;
    // Set before anything can fail, because Session_Destroy closes any handle that differs from
    // this value.
    session->socket = platform::INVALID_SOCKET_HANDLE;
    session->peer = peer;
    session->destination = Destination_Join(peer);
    session->options = options;
    session->reader = NO_SLOT;
    session->beginning = NO_SLOT;
    session->link.lastRoundTripUs = -1;
    // Sessions opened together spread their waits apart as well.
    session->randomState = static_cast<std::uint64_t>(platform::Monotonic_Microseconds()) ^
                           reinterpret_cast<std::uintptr_t>(session) ^ 0x9E3779B97F4A7C15ULL;
    // From a state of 0 NextRandom would return 0 for good, and every wait would lose its random
    // part.
    if (session->randomState == 0) session->randomState = 1;
    session->link.leastRoundTripUs = -1;
    // Comes before the first step that can fail, since Session_Destroy destroys these conditions
    // unconditionally. Destination_Join stands above for the same reason: Destination_Leave is
    // always called.
    Conditions_Init(*session);
    // The first failure skips the rest, so Session_Destroy may meet an untouched queue and a
    // `readerWake` still 0.
    if (!Window_Allocate(*session, options.window) ||
        !Queue_Allocate(session->queue, options.queueDepth, options.queueBytes,
                        options.dropNewest) ||
        (session->readerWake = platform::Wake_Create()) == 0) {
        Session_Destroy(session);
        return nullptr;
    }
    // Of the server's family, bound to that family's every local address.
    session->socket = Endpoint_OpenSocket(localPort, options.receiveBufferBytes,
                                          options.sendBufferBytes, peer.family);
    if (session->socket == platform::INVALID_SOCKET_HANDLE) {
        result = TAVRIX_SOCKET_FAILED;
        Session_Destroy(session);
        return nullptr;
    }
    // Asked of the socket, not copied from the argument, as binding to port 0 lets the system
    // choose one.
    session->localPort = platform::Socket_LocalPort(session->socket);
    session->answerRoomBytes = platform::Socket_ReceiveBufferBytes(session->socket);
    SocketDrops_Start(*session);
    result = TAVRIX_OK;
    return session;
}

// Serves both a session in full use and one that Session_Create gave up on halfway, so each step
// here has to suit a record that is only partly filled in.
void Session_Destroy(Session* session) {
    if (session->socket != platform::INVALID_SOCKET_HANDLE) platform::Socket_Close(session->socket);
    platform::Wake_Destroy(session->readerWake);
    platform::Wake_Destroy(session->hostWake);
    Queue_Free(session->queue);
    Window_Free(*session);
    Destination_Leave(session->destination);
    Conditions_Destroy(*session);
    delete session;
}

void Session_UpdateHostWake(Session& session) {
    if (session.hostWake == 0) return;
    // Worked out afresh from all three sources, so taking the last message leaves the handle set
    // while a completion still waits. Code that empties one of them calls this afterwards.
    if (session.queue.count > 0 || session.link.changeUnseen || session.completedCount > 0)
        platform::Wake_Set(session.hostWake);
    else
        platform::Wake_Clear(session.hostWake);
}

void Session_RaiseEvents(Session& session, std::int32_t events) {
    if ((events & TAVRIX_EVENT_PUSHED) != 0) platform::Condition_Signal(session.pushedCame);
    if ((events & TAVRIX_EVENT_COMPLETED) != 0) platform::Condition_Signal(session.completionCame);
    // Kept as state, not only signalled, so that a later Session_UpdateHostWake leaves the handle
    // set until the change has been seen.
    if ((events & TAVRIX_EVENT_LINK) != 0) session.link.changeUnseen = true;
    if (session.hostWake != 0) platform::Wake_Set(session.hostWake);
    if (session.callback != nullptr) {
        // Bits gather until the callback takes them: a pushed message followed by a link change
        // before it runs leaves both bits set.
        session.callbackEvents |= events;
        Callbacks_Enqueue(session);
    }
}

} // namespace tavrix

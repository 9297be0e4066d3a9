// Tavrix_StartRegister, Tavrix_StartRead, Tavrix_StartWrite, Tavrix_Cancel
// and Tavrix_TakeCompleted.
#include "call_arguments.h"
#include "entry_guard.h"
#include "request_timing.h"
#include "session_clock.h"
#include "started_requests.h"
#include "tavrix_session.h"

using namespace tavrix;

namespace {

std::int32_t Start(Session& session, StartedRequest request, std::int32_t timeLimitMs) {
    request.owner = SlotOwner::Started;
    request.nowUs = SessionClock_NowUs();
    request.deadlineUs = Request_DeadlineUs(session, timeLimitMs, request.nowUs);
    platform::LockGuard hold(session.lock);
    if (session.closed) return TAVRIX_CLOSED;
    std::int32_t id = Started_Begin(session, request);
    return id == NO_SLOT ? TAVRIX_BUSY : id;
}

} // namespace

extern "C" {

TAVRIX_API int32_t TAVRIX_CALL Tavrix_StartRegister(int32_t handle, int32_t registration,
                                                    int32_t timeLimitMs) {
    EntryGuard entry;
    SessionInUse session(handle);
    if (!session) return TAVRIX_CLOSED;
    if (!Byte_Valid(registration) || timeLimitMs < 0) return TAVRIX_BAD_ARGUMENT;
    StartedRequest request{};
    request.kind = SlotKind::Register;
    request.registration = static_cast<std::uint8_t>(registration);
    return Start(*session.get(), request, timeLimitMs);
}

TAVRIX_API int32_t TAVRIX_CALL Tavrix_StartRead(int32_t handle, int32_t area, uint32_t address,
                                                int32_t length, void* destination,
                                                int32_t timeLimitMs) {
    EntryGuard entry;
    SessionInUse session(handle);
    if (!session) return TAVRIX_CLOSED;
    if (!BlockCall_Valid(area, length, destination, timeLimitMs)) return TAVRIX_BAD_ARGUMENT;
    StartedRequest request{};
    request.kind = SlotKind::Read;
    request.header =
        BlockHeader{static_cast<std::uint8_t>(area), address, static_cast<std::uint16_t>(length)};
    request.destination = static_cast<std::uint8_t*>(destination);
    return Start(*session.get(), request, timeLimitMs);
}

TAVRIX_API int32_t TAVRIX_CALL Tavrix_StartWrite(int32_t handle, int32_t area, uint32_t address,
                                                 int32_t length, const void* source,
                                                 int32_t timeLimitMs) {
    EntryGuard entry;
    SessionInUse session(handle);
    if (!session) return TAVRIX_CLOSED;
    if (!BlockCall_Valid(area, length, source, timeLimitMs)) return TAVRIX_BAD_ARGUMENT;
    StartedRequest request{};
    request.kind = SlotKind::Write;
    request.header =
        BlockHeader{static_cast<std::uint8_t>(area), address, static_cast<std::uint16_t>(length)};
    request.source = static_cast<const std::uint8_t*>(source);
    return Start(*session.get(), request, timeLimitMs);
}

TAVRIX_API int32_t TAVRIX_CALL Tavrix_Cancel(int32_t handle, int32_t request) {
    EntryGuard entry;
    SessionInUse session(handle);
    if (!session) return TAVRIX_CLOSED;
    platform::LockGuard hold(session->lock);
    if (session->closed) return TAVRIX_CLOSED;
    return Started_Cancel(*session.get(), request);
}

TAVRIX_API int32_t TAVRIX_CALL Tavrix_TakeCompleted(int32_t handle, int32_t* requests,
                                                    int32_t* results, int32_t capacity,
                                                    int32_t waitMs) {
    EntryGuard entry;
    SessionInUse session(handle);
    if (!session) return TAVRIX_CLOSED;
    if (requests == nullptr || results == nullptr || capacity < 1 || waitMs < 0)
        return TAVRIX_BAD_ARGUMENT;
    const std::int64_t now = SessionClock_NowUs();
    const std::int64_t deadline = now + static_cast<std::int64_t>(waitMs) * US_PER_MS;
    platform::LockGuard hold(session->lock);
    std::int32_t waited = Started_AwaitCompletion(*session.get(), now, deadline);
    if (waited == TAVRIX_CLOSED) return TAVRIX_CLOSED;
    return Started_Take(*session.get(), requests, results, capacity);
}

} // extern "C"

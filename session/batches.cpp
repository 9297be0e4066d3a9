#include "batches.h"

#include "reader_role.h"
#include "request_timing.h"
#include "session_clock.h"
#include "started_requests.h"

namespace tavrix {
namespace {

// The longest a batch waits between looks at its entries: each ending entry
// signals it, so this only bounds a missed signal.
constexpr std::int32_t BATCH_LOOK_MS = 100;

StartedRequest Entry(const BatchList& list, std::int32_t index, std::int64_t offset,
                     std::int64_t deadlineUs, BatchRun& run) {
    StartedRequest request{};
    request.kind = list.kind;
    request.owner = SlotOwner::Batch;
    request.header =
        BlockHeader{static_cast<std::uint8_t>(list.areas[index]), list.addresses[index],
                    static_cast<std::uint16_t>(list.lengths[index])};
    if (list.kind == SlotKind::Read)
        request.destination = list.destination + offset;
    else
        request.source = list.source + offset;
    request.deadlineUs = deadlineUs;
    request.batch = &run;
    request.batchEntry = index;
    return request;
}

} // namespace

bool Batch_Valid(const BatchList& list, std::int32_t bufferBytes) {
    if (list.count < 1 || list.count > TAVRIX_MAX_BATCH || list.areas == nullptr ||
        list.addresses == nullptr || list.lengths == nullptr || list.results == nullptr ||
        bufferBytes < 0)
        return false;
    std::int64_t total = 0;
    for (std::int32_t i = 0; i < list.count; ++i) {
        if (list.areas[i] < 0 || list.areas[i] > 255 || list.lengths[i] < 0 ||
            list.lengths[i] > MAX_BLOCK)
            return false;
        total += list.lengths[i];
    }
    const void* buffer = list.kind == SlotKind::Read ? static_cast<const void*>(list.destination)
                                                     : static_cast<const void*>(list.source);
    return total <= bufferBytes && (buffer != nullptr || total == 0);
}

std::int32_t Batch_Run(Session& session, const BatchList& list, std::int32_t timeLimitMs) {
    std::int64_t deadline = Request_DeadlineUs(session, timeLimitMs, SessionClock_NowUs());
    BatchRun run{list.results, 0};
    std::int32_t started = 0;
    std::int64_t offset = 0;
    platform::LockGuard hold(session.lock);
    if (session.closed) return TAVRIX_CLOSED;
    for (;;) {
        while (started < list.count && !session.closed) {
            if (SessionClock_NowUs() >= deadline) {
                for (; started < list.count; ++started)
                    list.results[started] = TAVRIX_BUSY;
                break;
            }
            ++run.pending; // before it may end, as its first send lets go of the lock
            if (Started_Begin(session, Entry(list, started, offset, deadline, run)) == NO_SLOT) {
                --run.pending;
                break;
            }
            offset += list.lengths[started];
            ++started;
        }
        if (session.closed) {
            Started_AbandonBatch(session, run);
            for (; started < list.count; ++started)
                list.results[started] = TAVRIX_CLOSED;
            break;
        }
        if (started == list.count && run.pending == 0) break;
        // An entry's end frees its slot, which signals the calls waiting for
        // one: this call among them.
        std::int64_t now = SessionClock_NowUs();
        std::int32_t waitMs = started < list.count ? MsUntil(deadline, now) : BATCH_LOOK_MS;
        if (waitMs > BATCH_LOOK_MS) waitMs = BATCH_LOOK_MS;
        // Its entries' answers are taken in by the I/O thread: a role left
        // lingering by a taker goes back to it.
        Reader_EndLinger(session);
        ++session.roomWaiters;
        platform::Condition_Wait(session.roomFreed, session.lock, waitMs);
        --session.roomWaiters;
    }
    std::int32_t succeeded = 0;
    for (std::int32_t i = 0; i < list.count; ++i)
        if (list.results[i] >= 0) ++succeeded;
    return succeeded;
}

} // namespace tavrix

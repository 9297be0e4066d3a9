#include "quiet_times.h"

#include <utility>

#include "request_slots.h"

namespace tavrix {
namespace {

bool Earlier(const QuietTime& a, const QuietTime& b) {
    return a.untilUs < b.untilUs;
}

bool Stale(const Session& session, const QuietTime& entry) {
    return session.quiet[entry.record].generation != entry.generation;
}

void SiftDown(std::span<QuietTime> heap, std::size_t count, std::size_t at) {
    for (;;) {
        std::size_t least = at;
        std::size_t left = 2 * at + 1;
        std::size_t right = left + 1;
        if (left < count && Earlier(heap[left], heap[least])) least = left;
        if (right < count && Earlier(heap[right], heap[least])) least = right;
        if (least == at) return;
        std::swap(heap[at], heap[least]);
        at = least;
    }
}

// Keeps only the entries still of their records, in heap order again: a
// heap full of stale ones (records lowered, then written again, before their
// old times came) has room again, as every record has one live entry at most.
void LetGoOfStale(Session& session) {
    std::span<QuietTime> heap = session.quietTimes;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < session.quietTimesCount; ++i)
        if (!Stale(session, heap[i])) heap[kept++] = heap[i];
    session.quietTimesCount = kept;
    for (std::size_t i = kept / 2; i-- > 0;)
        SiftDown(heap, kept, i);
}

void Push(Session& session, const QuietTime& entry) {
    std::span<QuietTime> heap = session.quietTimes;
    if (session.quietTimesCount == heap.size()) LetGoOfStale(session);
    if (session.quietTimesCount == heap.size()) return; // never: one live entry a record
    std::size_t at = session.quietTimesCount++;
    heap[at] = entry;
    while (at > 0) {
        std::size_t parent = (at - 1) / 2;
        if (!Earlier(heap[at], heap[parent])) break;
        std::swap(heap[at], heap[parent]);
        at = parent;
    }
}

void PopTop(Session& session) {
    std::size_t count = --session.quietTimesCount;
    session.quietTimes[0] = session.quietTimes[count];
    SiftDown(session.quietTimes, count, 0);
}

} // namespace

void QuietTimes_Set(Session& session, std::size_t record, std::int64_t untilUs,
                    std::int64_t nowUs) {
    // The record's own entry, if its time came, goes before it is counted again.
    QuietTimes_Expire(session, nowUs);
    std::uint32_t generation = ++session.quiet[record].generation;
    Push(session, QuietTime{untilUs, static_cast<std::uint32_t>(record), generation});
    ++session.quietNow;
}

void QuietTimes_Lower(Session& session, std::size_t record, std::int64_t untilUs) {
    std::uint32_t generation = ++session.quiet[record].generation;
    Push(session, QuietTime{untilUs, static_cast<std::uint32_t>(record), generation});
}

void QuietTimes_Expire(Session& session, std::int64_t nowUs) {
    while (session.quietTimesCount > 0) {
        const QuietTime& top = session.quietTimes[0];
        bool stale = Stale(session, top);
        if (!stale && top.untilUs > nowUs) return;
        if (!stale) --session.quietNow;
        PopTop(session);
    }
}

std::int32_t QuietTimes_Quiet(const Session& session) {
    return session.quietNow;
}

std::int64_t QuietTimes_FirstEndUs(const Session& session) {
    return session.quietTimesCount > 0 ? session.quietTimes[0].untilUs : NO_WAKE_US;
}

} // namespace tavrix

#include "request_slots.h"

#include "answer_room.h"
#include "quiet_times.h"
#include "session_clock.h"
#include "timers.h"

namespace tavrix {
namespace {

bool Ranges_Overlap(const BlockHeader& a, const BlockHeader& b) {
    if (a.area != b.area || a.length == 0 || b.length == 0) return false;
    // Ends are exclusive and summed in 64 bits. Address 100 with length 10 ends at 110 and does
    // not overlap a range starting at 110; 0xFFFFFFF0 plus 16 gives 0x100000000 instead of
    // wrapping to 0.
    std::uint64_t aEnd = static_cast<std::uint64_t>(a.address) + a.length;
    std::uint64_t bEnd = static_cast<std::uint64_t>(b.address) + b.length;
    return a.address < bEnd && b.address < aEnd;
}

// True when two requests must not be under way together (request_slots.h).
bool Conflict(SlotKind kind, const BlockHeader& a, SlotKind otherKind, const BlockHeader& b) {
    if (kind != otherKind) return false;
    switch (kind) {
    case SlotKind::Register:
        return true;
    case SlotKind::Read:
        return a == b;
    default:
        return a == b || Ranges_Overlap(a, b);
    }
}

// The kept records that may conflict with a request share its bucket: every
// registration one, reads of one block one, writes to one area one (their
// ranges may overlap). A bucket counted 0 holds no record to look at.
std::size_t QuietBucket(const Session& session, SlotKind kind, const BlockHeader& header) {
    std::uint64_t key = static_cast<std::uint64_t>(kind) << 56;
    if (kind != SlotKind::Register) key |= static_cast<std::uint64_t>(header.area) << 48;
    if (kind == SlotKind::Read)
        key |= static_cast<std::uint64_t>(header.address) << 16 | header.length;
    key *= 0x9E3779B97F4A7C15ull; // spreads neighbouring blocks over the buckets
    return static_cast<std::size_t>(key >> 32) % session.quietBuckets.size();
}

bool MayConflictWithAKeptRecord(const Session& session, const RequestSlot& mine) {
    return session.quietBuckets[QuietBucket(session, mine.kind, mine.header)] > 0;
}

bool UnderWay(const RequestSlot& slot) {
    return Slot_UnderWay(slot);
}

// The size of the answer a request awaits.
std::int32_t AnswerBytes(const RequestSlot& slot) {
    switch (slot.kind) {
    case SlotKind::Read:
        return BLOCK_HEAD_BYTES + slot.header.length;
    case SlotKind::Write:
        return WRITE_REPLY_BYTES;
    default:
        return REGISTER_BYTES; // a registration and its answer are two bytes each
    }
}

// How often a request held back by the limit of what is out to its server
// looks again: the requests out may be another session's, whose end does not
// signal this one.
constexpr std::int64_t DESTINATION_LOOK_US = 1 * US_PER_MS;

// The duplicate window after a late answer while no round trip is measured.
constexpr std::int64_t UNMEASURED_WINDOW_US = 50 * US_PER_MS;

// Every queued request, whatever its kind: an end may free the quiet record
// one of any kind waits for.
void LookAgain(Session& session) {
    bool startedWait = false;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(session.slots.size()); ++i) {
        RequestSlot& slot = session.slots[i];
        if (slot.state != SlotState::Queued) continue;
        if (slot.owner == SlotOwner::Caller)
            platform::Condition_Signal(slot.signal);
        else if (i != session.beginning) // its starter looks at it as it goes on
            startedWait = true;
    }
    if (startedWait) Timers_Poke(session);
    if (session.roomWaiters > 0) platform::Condition_Signal(session.roomFreed);
}

// When the ended request stops being quiet: 0 when it never was.
std::int64_t QuietUntil(const Session& session, const RequestSlot& ended) {
    if (ended.sendsOut == 0) return 0;
    const std::int64_t waitUs = static_cast<std::int64_t>(session.options.waitMs) * US_PER_MS;
    bool answered = ended.state == SlotState::Answered;
    // Copies of the answer (a network may duplicate a datagram) come within
    // about a round trip's spread of the first.
    std::int64_t until = answered ? ended.answeredUs + RoundTrip_DuplicateWindowUs(session) : 0;
    // A send not answered in its own time may still be, until the session
    // gives such an answer up for lost: its wait per send. So may a send
    // answered only after another went out.
    if (!answered || ended.sendsOut > 1) {
        std::int64_t lastWaitUs = ended.lastWaitUs > waitUs ? ended.lastWaitUs : waitUs;
        std::int64_t lastSendLost = ended.lastSentUs + lastWaitUs;
        if (lastSendLost > until) until = lastSendLost;
    }
    return until;
}

} // namespace

namespace {

// Every field but `uses` and the condition, which a waiter may still be
// leaving.
void Slot_Reset(RequestSlot& slot) {
    slot.state = SlotState::Free;
    slot.kind = SlotKind::Register;
    slot.owner = SlotOwner::Caller;
    slot.registration = 0;
    slot.header = BlockHeader{};
    slot.id = 0;
    slot.order = 0;
    slot.destination = nullptr;
    slot.source = nullptr;
    slot.result = 0;
    slot.deadlineUs = 0;
    slot.nextSendUs = 0;
    slot.sendsMade = 0;
    slot.sendsOut = 0;
    slot.firstSentUs = 0;
    slot.lastSentUs = 0;
    slot.answeredUs = 0;
    slot.lastWaitUs = 0;
    slot.catchUpUntilUs = 0;
    slot.batch = nullptr;
    slot.batchEntry = 0;
}

} // namespace

// A completed started request holds back others by its quiet record alone.
bool Slot_UnderWay(const RequestSlot& slot) {
    return slot.state == SlotState::Queued || slot.state == SlotState::Awaiting ||
           slot.state == SlotState::Answered;
}

std::int32_t Slots_Claim(Session& session, SlotKind kind, const BlockHeader& header,
                         SlotOwner owner) {
    std::int32_t found = NO_SLOT;
    const std::int32_t count = static_cast<std::int32_t>(session.slots.size());
    for (std::int32_t i = 0; i < count && found == NO_SLOT; ++i)
        if (session.slots[i].state == SlotState::Free) found = i;
    if (found == NO_SLOT) return NO_SLOT;
    RequestSlot& slot = session.slots[found];
    Slot_Reset(slot);
    slot.state = SlotState::Queued;
    slot.kind = kind;
    slot.owner = owner;
    slot.header = header;
    slot.order = session.nextOrder++;
    // Numbers stay below INT32_MAX and name the slot: (id - 1) % count.
    const std::uint32_t generations = static_cast<std::uint32_t>((INT32_MAX - count) / count);
    slot.id = static_cast<std::int32_t>(slot.uses++ % generations) * count + found + 1;
    return found;
}

bool Slots_MayGo(Session& session, std::int32_t index, std::int64_t nowUs, std::int64_t& wakeUs) {
    const RequestSlot& mine = session.slots[index];
    bool mayGo = true;
    wakeUs = NO_WAKE_US;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(session.slots.size()); ++i) {
        const RequestSlot& other = session.slots[i];
        if (i == index || !UnderWay(other) ||
            !Conflict(mine.kind, mine.header, other.kind, other.header))
            continue;
        if (other.state != SlotState::Queued || other.order < mine.order) mayGo = false;
    }
    // Each request that goes out takes a quiet record as it ends: it goes
    // only while one will be free for it. Its answer takes room in the
    // receive buffer until it is taken in: it goes only while the answers of
    // the requests out fit there with its own (one goes out in any case).
    std::int32_t held = 0;
    std::int64_t answersOut = 0;
    for (const RequestSlot& other : session.slots) {
        if (other.state != SlotState::Awaiting && other.state != SlotState::Answered) continue;
        ++held;
        answersOut += AnswerRoom_Bytes(AnswerBytes(other));
    }
    if (answersOut > 0 && session.answerRoomBytes > 0 &&
        answersOut + AnswerRoom_Bytes(AnswerBytes(mine)) > session.answerRoomBytes)
        mayGo = false;
    QuietTimes_Expire(session, nowUs);
    held += QuietTimes_Quiet(session);
    const std::int64_t firstFreeUs = QuietTimes_FirstEndUs(session);
    const std::size_t records = session.quietUntil.size();
    if (MayConflictWithAKeptRecord(session, mine)) {
        for (std::size_t i = 0; i < records; ++i) {
            const std::int64_t untilUs = session.quietUntil[i];
            if (untilUs <= nowUs) continue;
            const QuietRecord& record = session.quiet[i];
            if (!Conflict(mine.kind, mine.header, record.kind, record.header)) continue;
            mayGo = false;
            if (untilUs < wakeUs) wakeUs = untilUs;
        }
    }
    // What is out to the server from every session to it, after a timeout.
    if (mayGo && !Destination_HasRoom(session.destination)) {
        mayGo = false;
        if (nowUs + DESTINATION_LOOK_US < wakeUs) wakeUs = nowUs + DESTINATION_LOOK_US;
    }
    if (held >= static_cast<std::int32_t>(session.quiet.size())) {
        mayGo = false;
        if (firstFreeUs < wakeUs) wakeUs = firstFreeUs;
    }
    return mayGo;
}

bool Slots_FollowsConfusable(const Session& session, std::int32_t index) {
    const RequestSlot& mine = session.slots[index];
    if (!MayConflictWithAKeptRecord(session, mine)) return false;
    const std::size_t records = session.quietUntil.size();
    for (std::size_t i = 0; i < records; ++i) {
        if (session.quietUntil[i] == 0) continue;
        const QuietRecord& record = session.quiet[i];
        if (Conflict(mine.kind, mine.header, record.kind, record.header)) return true;
    }
    return false;
}

bool Request_MustCatchUp(const Session& session, std::int32_t index) {
    return platform::Poller_CallersMayRead() || Slots_FollowsConfusable(session, index);
}

void Slots_Arm(Session& session, std::int32_t index, std::uint8_t* destination) {
    RequestSlot& slot = session.slots[index];
    Destination_Out(session.destination);
    slot.state = SlotState::Awaiting;
    slot.destination = destination;
}

void Slots_Finish(Session& session, std::int32_t index, std::int64_t nowUs) {
    Slots_End(session, index, nowUs);
    Slots_Free(session, index);
}

void Slots_Free(Session& session, std::int32_t index) {
    Slot_Reset(session.slots[index]);
    if (session.roomWaiters > 0) platform::Condition_Signal(session.roomFreed);
}

void Slots_End(Session& session, std::int32_t index, std::int64_t nowUs) {
    RequestSlot& ended = session.slots[index];
    if (ended.state == SlotState::Awaiting || ended.state == SlotState::Answered)
        Destination_Back(session.destination);
    std::int64_t until = QuietUntil(session, ended);
    if (until > nowUs) {
        // Slots_MayGo kept a record free for it: the next free one after the
        // record written last, in turn, so that records are taken over in
        // the order they were written and those of recent requests are kept
        // for Slots_FollowsConfusable as long as they can be.
        const std::size_t records = session.quietUntil.size();
        std::size_t oldest = records;
        for (std::size_t look = 0; look < records; ++look) {
            std::size_t i = (session.quietNext + look) % records;
            if (session.quietUntil[i] <= nowUs) {
                oldest = i;
                break;
            }
        }
        if (oldest != records) {
            bool sentOnceUnanswered = ended.sendsOut == 1 && ended.state != SlotState::Answered;
            QuietRecord& record = session.quiet[oldest];
            if (record.kept)
                --session.quietBuckets[QuietBucket(session, record.kind, record.header)];
            ++session.quietBuckets[QuietBucket(session, ended.kind, ended.header)];
            // Its generation goes on: entries of its earlier times stay stale.
            record =
                QuietRecord{ended.kind, ended.header, sentOnceUnanswered, true, record.generation};
            session.quietUntil[oldest] = until;
            QuietTimes_Set(session, oldest, until, nowUs);
            session.quietNext = (oldest + 1) % records;
        }
    }
    // No longer under way: it holds back nothing but through its record.
    ended.state = SlotState::Completed;
    ended.destination = nullptr;
    ended.source = nullptr;
    LookAgain(session);
}

void Quiet_AnswerCame(Session& session, SlotKind kind, const BlockHeader& header,
                      std::int64_t nowUs) {
    for (std::size_t i = 0; i < session.quiet.size(); ++i) {
        QuietRecord& record = session.quiet[i];
        std::int64_t& untilUs = session.quietUntil[i];
        if (untilUs <= nowUs || !record.lateAnswerEnds || record.kind != kind ||
            (kind != SlotKind::Register && !(record.header == header)))
            continue;
        record.lateAnswerEnds = false;
        // With no round trip measured yet, copies are given the first
        // measurement's usual bound.
        std::int64_t window = session.roundTrip.measured ? RoundTrip_DuplicateWindowUs(session)
                                                         : UNMEASURED_WINDOW_US;
        const std::int64_t waitUs = static_cast<std::int64_t>(session.options.waitMs) * US_PER_MS;
        if (window > waitUs) window = waitUs;
        std::int64_t copiesUntil = nowUs + window;
        if (copiesUntil < untilUs) {
            untilUs = copiesUntil;
            QuietTimes_Lower(session, i, copiesUntil);
        }
        LookAgain(session);
        return;
    }
}

std::int32_t Slots_Match(const Session& session, SlotKind kind, const BlockHeader& header) {
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(session.slots.size()); ++i) {
        const RequestSlot& slot = session.slots[i];
        if (slot.state != SlotState::Awaiting || slot.kind != kind) continue;
        if (kind == SlotKind::Register || slot.header == header) return i;
    }
    return NO_SLOT;
}

std::int32_t Slots_OldestAwaiting(const Session& session, std::int32_t except) {
    std::int32_t found = NO_SLOT;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(session.slots.size()); ++i) {
        const RequestSlot& slot = session.slots[i];
        if (i == except || slot.state != SlotState::Awaiting || slot.owner != SlotOwner::Caller)
            continue;
        if (found == NO_SLOT || slot.order < session.slots[found].order) found = i;
    }
    return found;
}

void RoundTrip_Answered(Session& session, const RequestSlot& slot, std::int64_t nowUs) {
    if (slot.sendsOut != 1) return;
    std::int64_t sample = nowUs - slot.firstSentUs;
    if (sample < 0) sample = 0;
    session.link.lastRoundTripUs = sample;
    if (session.link.leastRoundTripUs < 0 || sample < session.link.leastRoundTripUs)
        session.link.leastRoundTripUs = sample;
    RoundTrip& rtt = session.roundTrip;
    if (!rtt.measured) {
        rtt.measured = true;
        rtt.smoothedUs = sample;
        rtt.variationUs = sample / 2;
        return;
    }
    std::int64_t error = rtt.smoothedUs - sample;
    rtt.variationUs = (3 * rtt.variationUs + (error < 0 ? -error : error)) / 4;
    rtt.smoothedUs = (7 * rtt.smoothedUs + sample) / 8;
}

std::int64_t RoundTrip_DuplicateWindowUs(const Session& session) {
    const std::int64_t waitUs = static_cast<std::int64_t>(session.options.waitMs) * US_PER_MS;
    const RoundTrip& rtt = session.roundTrip;
    std::int64_t window = rtt.measured ? rtt.smoothedUs + 4 * rtt.variationUs : waitUs;
    if (window < DUPLICATE_WINDOW_MIN_US) window = DUPLICATE_WINDOW_MIN_US;
    return window < waitUs ? window : waitUs;
}

} // namespace tavrix

/*
 * Runs the slots through Free, Queued and Awaiting, then back to Free. A claim stamps each request
 * with a rising order number, and that number, not the slot's index, decides both whose turn it is
 * and which of several equal requests gets an answer. A queued request asks Slots_MayGo whether it
 * may be armed; freeing a slot signals those whose turn may have come, and they have to ask again.
 */
#include "request_slots.h"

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

bool InFlight(const RequestSlot& slot) {
    return slot.state == SlotState::Queued || slot.state == SlotState::Awaiting;
}

// True when `other` holds back `mine`: a request of the same turn, awaiting
// or queued before it.
bool HoldsBack(const RequestSlot& mine, const RequestSlot& other) {
    if (other.kind != mine.kind || !InFlight(other)) return false;
    // Order counts only between queued requests. One already awaiting holds back whatever its
    // number, as its answer is still due.
    if (other.state == SlotState::Queued && other.order > mine.order) return false;
    if (mine.kind == SlotKind::Register) return true;
    return mine.kind == SlotKind::Write && Ranges_Overlap(mine.header, other.header);
}

} // namespace

std::int32_t Slots_Claim(Session& session, SlotKind kind, const BlockHeader& header) {
    for (std::int32_t i = 0; i < SESSION_SLOTS; ++i) {
        RequestSlot& slot = session.slots[i];
        if (slot.state != SlotState::Free) continue;
        slot.state = SlotState::Queued;
        slot.kind = kind;
        slot.header = header;
        // Slots are reused lowest index first, so the index says nothing about age; this number
        // does.
        slot.order = session.nextOrder++;
        slot.destination = nullptr;
        slot.result = 0;
        return i;
    }
    return NO_SLOT;
}

bool Slots_MayGo(const Session& session, std::int32_t index) {
    const RequestSlot& mine = session.slots[index];
    if (mine.kind == SlotKind::Read) return true;
    for (std::int32_t i = 0; i < SESSION_SLOTS; ++i)
        if (i != index && HoldsBack(mine, session.slots[i])) return false;
    return true;
}

void Slots_Arm(Session& session, std::int32_t index, std::uint8_t* destination) {
    RequestSlot& slot = session.slots[index];
    slot.state = SlotState::Awaiting;
    slot.destination = destination;
}

void Slots_Free(Session& session, std::int32_t index) {
    RequestSlot& freed = session.slots[index];
    SlotKind kind = freed.kind;
    freed.state = SlotState::Free;
    freed.destination = nullptr;
    // Reads hold nobody back, so freeing one changes no turn. For the other kinds every queued
    // request is signalled, because one finished write can release several that overlapped it.
    if (kind != SlotKind::Read) {
        for (RequestSlot& slot : session.slots)
            if (slot.state == SlotState::Queued && slot.kind == kind)
                platform::Condition_Signal(slot.signal);
    }
    if (session.roomWaiters > 0) platform::Condition_Signal(session.roomFreed);
}

std::int32_t Slots_Match(const Session& session, SlotKind kind, const BlockHeader& header) {
    std::int32_t found = NO_SLOT;
    for (std::int32_t i = 0; i < SESSION_SLOTS; ++i) {
        const RequestSlot& slot = session.slots[i];
        if (slot.state != SlotState::Awaiting || slot.kind != kind) continue;
        // Registrations match by kind alone, which is enough because their turns let only one
        // await at a time.
        if (kind != SlotKind::Register && !(slot.header == header)) continue;
        // Of two identical reads awaiting with orders 7 and 9, the answer goes to 7; 9 is matched
        // once 7 no longer awaits.
        if (found == NO_SLOT || slot.order < session.slots[found].order) found = i;
    }
    return found;
}

std::int32_t Slots_OldestAwaiting(const Session& session, std::int32_t except) {
    std::int32_t found = NO_SLOT;
    for (std::int32_t i = 0; i < SESSION_SLOTS; ++i) {
        const RequestSlot& slot = session.slots[i];
        if (i == except || slot.state != SlotState::Awaiting) continue;
        if (found == NO_SLOT || slot.order < session.slots[found].order) found = i;
    }
    return found;
}

} // namespace tavrix

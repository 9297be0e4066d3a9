/*
 * Keeps pushed messages in a fixed circle of slots in the shared Client state. A nonzero length is
 * the only mark of a full slot, and neither cursor is ever compared with the other.
 */
#include "ring.h"

#include "client_state.h"

#include <cstring>

namespace tavrix {
namespace {

// With 20 slots, 18 moves to 19 and 19 goes back to 0.
std::int32_t NextSlot(std::int32_t cursor) {
    return cursor + 1 == RING_SLOTS ? 0 : cursor + 1;
}

} // namespace

void Ring_Clear() {
    InboundRing& ring = Client.ring;
    for (InboundSlot& slot : ring.slots) {
        slot.payloadLength = 0;
        std::memset(slot.payload, 0, sizeof slot.payload);
    }
    ring.writeCursor = 0;
    ring.readCursor = 0;
}

void Ring_Put(const std::uint8_t* payload, std::int32_t length) {
    InboundRing& ring = Client.ring;
    InboundSlot& slot = ring.slots[ring.writeCursor];
    std::memcpy(slot.payload, payload, length);
    // Replaces an unread message's length too, so a shorter one shows no old tail.
    slot.payloadLength = length;
    ring.writeCursor = NextSlot(ring.writeCursor);
}

std::int32_t Ring_Take(std::uint8_t* destination) {
    InboundRing& ring = Client.ring;
    InboundSlot& slot = ring.slots[ring.readCursor];
    std::int32_t length = slot.payloadLength;
    if (length == 0) return 0;
    std::memcpy(destination, slot.payload, length);
    slot.payloadLength = 0;
    ring.readCursor = NextSlot(ring.readCursor);
    return length;
}

} // namespace tavrix

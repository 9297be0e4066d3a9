// The ring of pushed messages between the receiver thread, which fills it,
// and Mem_Receive, which empties it: RING_SLOTS slots, each with its own
// length, and two cursors that go round independently.
#pragma once

#include <cstdint>

#include "wire.h"

namespace tavrix {

inline constexpr std::int32_t RING_SLOTS = 20;
// The bytes one Mem_Receive delivers at most: a pushed datagram of
// MAX_DATAGRAM bytes less its type byte.
inline constexpr std::int32_t MAX_RECEIVE_BYTES = MAX_DATAGRAM - 1;

struct InboundSlot {
    std::int32_t payloadLength; // 1 to MAX_RECEIVE_BYTES; 0 = empty
    std::uint8_t payload[MAX_DATAGRAM];
};

struct InboundRing {
    InboundSlot slots[RING_SLOTS];
    std::int32_t writeCursor; // the slot the next pushed message fills
    std::int32_t readCursor;  // the slot the next Mem_Receive looks at
};

// Each works on the ring of the process's ClientState and is called with its
// ringLock held.

// Empties every slot and puts both cursors at 0.
void Ring_Clear();

// Puts `length` bytes (1 to MAX_RECEIVE_BYTES) into the slot at the write
// cursor, taken or not, and moves the cursor on: more than RING_SLOTS
// messages between takes overwrite the oldest.
void Ring_Put(const std::uint8_t* payload, std::int32_t length);

// Takes the message in the slot at the read cursor into `destination` (room
// for MAX_RECEIVE_BYTES) and moves the cursor on. Returns its length; 0 when
// that slot is empty, with nothing written and the cursor where it was.
std::int32_t Ring_Take(std::uint8_t* destination);

} // namespace tavrix

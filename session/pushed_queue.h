// A session's queue of pushed messages: at most `depth` messages and at most
// `capacity` payload bytes in all, both allocated once when the session opens.
// Payloads lie in one ring of bytes, each where the previous one ends, split
// at the ring's end where they reach it. Guarded by the session's lock.
#pragma once

#include <cstdint>

namespace tavrix {

struct PushedEntry {
    std::int32_t kind; // TAVRIX_PUSHED_WRITE or TAVRIX_PUSHED_DATA
    std::int32_t area;
    std::uint32_t address;
    std::int32_t length;
};

struct PushedQueue {
    PushedEntry* entries; // `depth` of them, a ring from `first`
    std::uint8_t* bytes;  // `capacity` of them, a ring from `firstByte`
    std::int32_t depth;
    std::int32_t capacity;
    std::int32_t first;
    std::int32_t count;
    std::int32_t firstByte;
    std::int32_t usedBytes;
    bool dropNewest;
    std::int32_t droppedSinceTaken; // reported with the next message taken
};

// Allocates the storage. False when there is no memory (nothing is kept).
bool Queue_Allocate(PushedQueue& queue, std::int32_t depth, std::int32_t capacity, bool dropNewest);
void Queue_Free(PushedQueue& queue);

// Queues a message of `entry.length` bytes (at most the capacity). Returns
// false when it was dropped for want of room (the queue drops its newest);
// `dropped` counts the messages dropped, older ones or this one.
bool Queue_Push(PushedQueue& queue, const PushedEntry& entry, const std::uint8_t* payload,
                std::int32_t& dropped);

// The oldest message, or null when none waits.
const PushedEntry* Queue_Oldest(const PushedQueue& queue);
// Copies the oldest message's payload into `out` and takes it off.
void Queue_TakeOldest(PushedQueue& queue, std::uint8_t* out);

} // namespace tavrix

/*
 * Holds messages in two rings that advance together, one of fixed-size entries and one of payload
 * bytes. A push appends behind the last message; when entries or bytes run short it drops from the
 * front, or refuses the new message if the queue drops its newest. An entry does not store where
 * its payload lies: that follows from the first byte and the lengths before it, so messages can
 * leave only from the front.
 */
#include "pushed_queue.h"

#include <cstring>
#include <new>

namespace tavrix {
namespace {

// An empty payload copies nothing: its source or destination may be null.
void Ring_CopyIn(PushedQueue& queue, std::int32_t at, const std::uint8_t* from,
                 std::int32_t length) {
    if (length == 0) return;
    // Bytes left before the ring's end. With capacity 10, `at` 7 and length 5 the tail is 3: three
    // bytes go to 7..9 and the other two to 0..1.
    std::int32_t tail = queue.capacity - at;
    if (length <= tail) {
        std::memcpy(queue.bytes + at, from, static_cast<std::size_t>(length));
        return;
    }
    std::memcpy(queue.bytes + at, from, static_cast<std::size_t>(tail));
    std::memcpy(queue.bytes, from + tail, static_cast<std::size_t>(length - tail));
}

void Ring_CopyOut(const PushedQueue& queue, std::int32_t at, std::uint8_t* to,
                  std::int32_t length) {
    if (length == 0) return;
    std::int32_t tail = queue.capacity - at;
    if (length <= tail) {
        std::memcpy(to, queue.bytes + at, static_cast<std::size_t>(length));
        return;
    }
    std::memcpy(to, queue.bytes + at, static_cast<std::size_t>(tail));
    std::memcpy(to + tail, queue.bytes, static_cast<std::size_t>(length - tail));
}

// Needs a queue that is not empty. Both rings move on by the same message, which keeps `firstByte`
// at the start of the payload of entry `first`.
void DropOldest(PushedQueue& queue) {
    std::int32_t length = queue.entries[queue.first].length;
    queue.firstByte = (queue.firstByte + length) % queue.capacity;
    queue.usedBytes -= length;
    queue.first = (queue.first + 1) % queue.depth;
    --queue.count;
}

bool HasRoom(const PushedQueue& queue, std::int32_t length) {
    return queue.count < queue.depth && queue.usedBytes + length <= queue.capacity;
}

} // namespace

bool Queue_Allocate(PushedQueue& queue, std::int32_t depth, std::int32_t capacity,
                    bool dropNewest) {
    // Cleared first, so that when one allocation fails Queue_Free deletes either real storage or
    // null.
    queue = PushedQueue{};
    queue.entries = new (std::nothrow) PushedEntry[static_cast<std::size_t>(depth)];
    queue.bytes = new (std::nothrow) std::uint8_t[static_cast<std::size_t>(capacity)];
    if (queue.entries == nullptr || queue.bytes == nullptr) {
        Queue_Free(queue);
        return false;
    }
    queue.depth = depth;
    queue.capacity = capacity;
    queue.dropNewest = dropNewest;
    return true;
}

void Queue_Free(PushedQueue& queue) {
    delete[] queue.entries;
    delete[] queue.bytes;
    queue = PushedQueue{};
}

bool Queue_Push(PushedQueue& queue, const PushedEntry& entry, const std::uint8_t* payload,
                std::int32_t& dropped) {
    dropped = 0;
    while (!HasRoom(queue, entry.length)) {
        // The test for an empty queue ends the loop for a length above the capacity, which no
        // dropping could make fit.
        if (queue.dropNewest || queue.count == 0) {
            queue.droppedSinceTaken += 1;
            dropped = 1;
            return false;
        }
        DropOldest(queue);
        ++dropped;
    }
    // The first byte behind the last payload, wrapped: capacity 10, `firstByte` 7 and 5 bytes used
    // give 2.
    std::int32_t at = (queue.firstByte + queue.usedBytes) % queue.capacity;
    Ring_CopyIn(queue, at, payload, entry.length);
    queue.usedBytes += entry.length;
    queue.entries[(queue.first + queue.count) % queue.depth] = entry;
    ++queue.count;
    queue.droppedSinceTaken += dropped;
    return true;
}

const PushedEntry* Queue_Oldest(const PushedQueue& queue) {
    return queue.count == 0 ? nullptr : &queue.entries[queue.first];
}

// The queue must hold a message, and `out` must have room for its length; Queue_Oldest tells both.
void Queue_TakeOldest(PushedQueue& queue, std::uint8_t* out) {
    const PushedEntry& oldest = queue.entries[queue.first];
    Ring_CopyOut(queue, queue.firstByte, out, oldest.length);
    DropOldest(queue);
    // Starts a new count, so a caller that reports the drops has to read them before this call.
    queue.droppedSinceTaken = 0;
}

} // namespace tavrix

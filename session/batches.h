// A batch call: a list of reads or writes spread over the session's window
// from one thread, which waits until each entry has its result.
#pragma once

#include <cstdint>

#include "session_record.h"

namespace tavrix {

struct BatchList {
    SlotKind kind; // Read or Write
    std::int32_t count;
    const std::int32_t* areas;
    const std::uint32_t* addresses;
    const std::int32_t* lengths;
    std::uint8_t* destination;  // a read's blocks, one after another
    const std::uint8_t* source; // a write's
    std::int32_t* results;
};

// Checks the list's entries (areas, lengths, the buffer's size): false for
// a bad argument, with nothing done.
bool Batch_Valid(const BatchList& list, std::int32_t bufferBytes);
// Runs the list in `session` within `timeLimitMs` (0: the session's
// default) and returns the count of entries that succeeded, or
// TAVRIX_CLOSED when the session closed before any entry started.
std::int32_t Batch_Run(Session& session, const BatchList& list, std::int32_t timeLimitMs);

} // namespace tavrix

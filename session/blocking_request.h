// A confirmed request from claiming its slot to its result: the caller's
// turn, the hand-over armed before the first send, the sends, and the wait
// for the answer, reading the socket itself while it holds the reader role.
#pragma once

#include <cstdint>

#include "session_record.h"

namespace tavrix {

struct Request {
    SlotKind kind;
    BlockHeader header;        // reads and writes
    const std::uint8_t* bytes; // the datagram, in the caller's frame
    std::int32_t length;       // its size
    std::uint8_t* destination; // a read's
    std::int32_t timeLimitMs;  // 0: the session's default
};

// Runs `request` in `session` (found with Table_Acquire) and returns the
// answer or a negative result.
std::int32_t Request_Run(Session& session, const Request& request);

} // namespace tavrix

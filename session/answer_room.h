// What an answer takes of the session's receive buffer while it waits there
// to be taken in. The system charges a datagram with what it allocated for
// it, not its length: on Linux an answer of 8008 bytes is charged 16 KiB and
// some, one of 24 bytes about 800 bytes (measured over loopback). The
// estimate rounds the datagram up to a power of two with room for its
// headers, plus the system's record of it, so that it is never below what is
// charged.
#pragma once

#include <cstdint>

#include "wire.h"

namespace tavrix {

inline constexpr std::int64_t AnswerRoom_Bytes(std::int32_t datagramBytes) {
    std::int64_t rounded = 1024;
    while (rounded < datagramBytes + 512)
        rounded *= 2;
    return rounded + 1024;
}

// The room of the largest answer: a read of MAX_BLOCK bytes.
inline constexpr std::int64_t FULL_ANSWER_ROOM = AnswerRoom_Bytes(BLOCK_HEAD_BYTES + MAX_BLOCK);

} // namespace tavrix

// The checks the request calls share, blocking and started alike.
#pragma once

#include <cstdint>

#include "wire.h"

namespace tavrix {

// A registration or an area: 0 to 255.
inline bool Byte_Valid(std::int32_t value) {
    return value >= 0 && value <= 255;
}

// A read's or write's arguments: its area, a length of 0 to MAX_BLOCK with a
// buffer wherever there is data to move, and a time limit of 0 or more.
inline bool BlockCall_Valid(std::int32_t area, std::int32_t length, const void* buffer,
                            std::int32_t timeLimitMs) {
    return Byte_Valid(area) && BlockArguments_Valid(length, buffer) && timeLimitMs >= 0;
}

// The block a read or write names, once its arguments are valid.
inline BlockHeader BlockHeader_Of(std::int32_t area, std::uint32_t address, std::int32_t length) {
    return BlockHeader{static_cast<std::uint8_t>(area), address,
                       static_cast<std::uint16_t>(length)};
}

} // namespace tavrix

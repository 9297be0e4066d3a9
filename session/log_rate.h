// How many log lines a session may write now (log.h), kept in its record
// under its lock.
#pragma once

#include <cstdint>

namespace tavrix {

struct LogRate {
    std::int64_t tokens;
    std::int64_t refilledUs; // 0: never written
    std::int64_t leftOut;
};

} // namespace tavrix

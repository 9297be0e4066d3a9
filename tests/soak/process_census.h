// What a process holds from its system, counted before and after a soak so
// that a leak of one handle or thread in thousands of cycles shows.
#pragma once

#include <cstdint>

namespace tavrix::test {

struct ProcessCensus {
    std::int32_t
        handles; // open file descriptors (Linux) or kernel handles (Windows); -1 unknown (wine)
    std::int32_t threads; // threads of the process; -1 unknown
};

ProcessCensus ProcessCensus_Take();

} // namespace tavrix::test

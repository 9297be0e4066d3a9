/*
 * Prints a step line and flushes it, then blocks until standard input answers.
 */
#include "driver_steps.h"

#include <cstdio>

namespace tavrix::netlab {

bool DriverStep_Await(const char* name) {
    std::printf("netlab-step %s\n", name);
    std::fflush(stdout);
    char line[64];
    return std::fgets(line, sizeof(line), stdin) != nullptr;
}

} // namespace tavrix::netlab

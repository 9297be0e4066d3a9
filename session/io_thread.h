// The I/O thread: one for every session of the process (io_thread.cpp).
#pragma once

#include <atomic>

#include "poller.h"

namespace tavrix {

// The I/O thread's body.
struct IoRun {
    platform::PollerHandle poller;
    std::atomic<bool> stop; // set before Poller_Wake
};
void IoThread_Body(void* run);

} // namespace tavrix

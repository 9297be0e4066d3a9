// Process-wide state put back as a fresh process has it. A test program runs
// all its tests in one process, in any order and repeatedly (shuffled,
// repeated, one test alone in a debugger), so every fixture puts back the
// process-wide records it touches before and after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "clock.h"
#include "platform.h"
#include "test_seams.h"

namespace tavrix::test {

// Sets a record in static storage back to its state at load: all zero. Only
// while no thread of the library runs and no lock of the record is held.
template <typename Record> void ZeroRecord(Record& record) {
    std::memset(static_cast<void*>(&record), 0, sizeof record);
}

// The link's own: the clock's base second and time source, and the receive
// fault seam.
inline void ResetLinkState() {
    Clock_UseTimeSource(nullptr);
    ClockBase.store(0);
    platform::Socket_InjectReceiveFault(nullptr);
}

class FreshLink : public ::testing::Test {
  protected:
    void SetUp() override { ResetLinkState(); }
    void TearDown() override { ResetLinkState(); }
};

} // namespace tavrix::test

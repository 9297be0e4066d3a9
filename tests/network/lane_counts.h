// What one lane of a network test host saw, printed for the driver as lines
// `netlab <lane>.<name> <value>`.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "block_ledger.h"

namespace tavrix::netlab {

struct LaneCounts {
    std::int32_t requests = 0; // made, each counted once by its outcome below
    std::int32_t answered = 0;
    std::int32_t timeouts = 0; // no answer within the request's sends
    std::int32_t busy = 0;     // the request's turn never came: nothing sent
    std::int32_t errors = 0;   // any other failure
    std::int32_t reads = 0;
    std::int32_t writes = 0;
    // Wrong answers: each one an answer the request must not have got.
    std::int32_t foreign = 0;     // bytes of no version of the block read
    std::int32_t stale = 0;       // an older version than one confirmed before the read
    std::int32_t wrongLength = 0; // a read answered with another length
    std::int32_t notStored = 0;   // a write answered with another status than stored
    std::int32_t touched = 0;     // an unanswered read's buffer written after its call
    std::string firstWrong;       // what the first wrong answer was
    std::int32_t firstError = 0;  // the first result counted in `errors`
    std::int64_t elapsedMs = 0;
    // The lane's start and end on the wall clock (ms since 1970), which the
    // hosts of one run share: the span of all their lanes.
    std::int64_t beganMs = 0;
    std::int64_t endedMs = 0;
};

// Times a lane from its making to Stop.
class LaneTimer {
  public:
    LaneTimer();
    // Sets the lane's elapsed time and its start and end on the wall clock.
    void Stop(LaneCounts& counts) const;

  private:
    std::chrono::steady_clock::time_point begin_;
    std::int64_t wallBeginMs_;
};

// Counts a read's verdict, describing the first wrong one with `what`.
void LaneCounts_AddVerdict(LaneCounts& counts, ReadVerdict verdict, const std::string& what);

// Counts a wrong answer of another kind (`slot` one of the fields above).
void LaneCounts_AddWrong(LaneCounts& counts, std::int32_t LaneCounts::*slot,
                         const std::string& what);

// Counts a result below 0 (block_calls.h) as its kind of failure; true when
// it was one.
bool LaneCounts_AddFailure(LaneCounts& counts, std::int32_t result);

// Prints every count as `netlab <lane>.<name> <value>` on standard output.
void LaneCounts_Print(const char* lane, const LaneCounts& counts);

// Prints `netlab <name> <value>`.
void Report_Print(const char* name, std::int64_t value);

} // namespace tavrix::netlab

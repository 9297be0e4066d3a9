/*
 * Tallies how a lane's requests ended and prints the tallies for the driver. A lane passes each
 * result to LaneCounts_AddFailure first and looks at the answer only when that returns false;
 * wrong answers then meet in LaneCounts_AddWrong. Nothing here locks, so threads that share one
 * LaneCounts must guard it themselves.
 */
#include "lane_counts.h"

#include <cstdio>

#include "block_calls.h"

namespace tavrix::netlab {

void LaneCounts_AddWrong(LaneCounts& counts, std::int32_t LaneCounts::*slot,
                         const std::string& what) {
    ++(counts.*slot);
    // Later wrong answers still raise their counters, but the note keeps describing the first.
    if (counts.firstWrong.empty()) counts.firstWrong = what;
}

void LaneCounts_AddVerdict(LaneCounts& counts, ReadVerdict verdict, const std::string& what) {
    if (verdict == ReadVerdict::Stale) LaneCounts_AddWrong(counts, &LaneCounts::stale, what);
    if (verdict == ReadVerdict::Foreign) LaneCounts_AddWrong(counts, &LaneCounts::foreign, what);
}

namespace {

std::int64_t WallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

// The steady clock gives the duration, as changes to the system time do not affect it; the wall
// clock gives times that other processes can compare. So endedMs - beganMs need not equal
// elapsedMs.
LaneTimer::LaneTimer() : begin_(std::chrono::steady_clock::now()), wallBeginMs_(WallClockMs()) {}

void LaneTimer::Stop(LaneCounts& counts) const {
    counts.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - begin_)
                           .count();
    counts.beganMs = wallBeginMs_;
    counts.endedMs = WallClockMs();
}

// Results of 0 or more are answers, right or wrong, and stay with the caller. RESULT_REFUSED and
// RESULT_NOT_MADE have no counter of their own and fall under errors.
bool LaneCounts_AddFailure(LaneCounts& counts, std::int32_t result) {
    if (result >= 0) return false;
    if (result == RESULT_NO_ANSWER)
        ++counts.timeouts;
    else if (result == RESULT_BUSY)
        ++counts.busy;
    else if (++counts.errors == 1)
        counts.firstError = result;
    return true;
}

void Report_Print(const char* name, std::int64_t value) {
    std::printf("netlab %s %lld\n", name, static_cast<long long>(value));
}

void LaneCounts_Print(const char* lane, const LaneCounts& c) {
    struct Field {
        const char* name;
        std::int64_t value;
    };
    const Field fields[] = {
        {"requests", c.requests},    {"answered", c.answered},
        {"timeouts", c.timeouts},    {"busy", c.busy},
        {"errors", c.errors},        {"reads", c.reads},
        {"writes", c.writes},        {"foreign", c.foreign},
        {"stale", c.stale},          {"wrong_length", c.wrongLength},
        {"not_stored", c.notStored}, {"touched", c.touched},
        {"elapsed_ms", c.elapsedMs}, {"began_ms", c.beganMs},
        {"ended_ms", c.endedMs},
    };
    for (const Field& f : fields)
        std::printf("netlab %s.%s %lld\n", lane, f.name, static_cast<long long>(f.value));
    if (!c.firstWrong.empty()) std::printf("netlab-note %s: %s\n", lane, c.firstWrong.c_str());
    if (c.errors > 0) std::printf("netlab-note %s: first failure: result %d\n", lane, c.firstError);
    // Standard output to a pipe is usually buffered, so the flush hands the driver the whole
    // report now.
    std::fflush(stdout);
}

} // namespace tavrix::netlab

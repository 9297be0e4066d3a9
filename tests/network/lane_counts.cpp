#include "lane_counts.h"

#include <cstdio>

#include "block_calls.h"

namespace tavrix::netlab {

void LaneCounts_AddWrong(LaneCounts& counts, std::int32_t LaneCounts::*slot,
                         const std::string& what) {
    ++(counts.*slot);
    if (counts.firstWrong.empty()) counts.firstWrong = what;
}

void LaneCounts_AddVerdict(LaneCounts& counts, ReadVerdict verdict, const std::string& what) {
    if (verdict == ReadVerdict::Stale) LaneCounts_AddWrong(counts, &LaneCounts::stale, what);
    if (verdict == ReadVerdict::Foreign) LaneCounts_AddWrong(counts, &LaneCounts::foreign, what);
}

bool LaneCounts_AddFailure(LaneCounts& counts, std::int32_t result) {
    if (result >= 0) return false;
    if (result == RESULT_NO_ANSWER)
        ++counts.timeouts;
    else if (result == RESULT_BUSY)
        ++counts.busy;
    else
        ++counts.errors;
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
        {"elapsed_ms", c.elapsedMs},
    };
    for (const Field& f : fields)
        std::printf("netlab %s.%s %lld\n", lane, f.name, static_cast<long long>(f.value));
    if (!c.firstWrong.empty()) std::printf("netlab-note %s: %s\n", lane, c.firstWrong.c_str());
    std::fflush(stdout);
}

} // namespace tavrix::netlab

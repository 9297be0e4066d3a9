// The lanes that the hosts of both builds run over their blocking calls.
#pragma once

#include <cstdint>
#include <vector>

#include "block_calls.h"
#include "lane_counts.h"

namespace tavrix::netlab {

// One block read back to back from one thread, `reads` times, while another
// thread writes it back to back: confusable reads that follow each other as
// closely as the library lets them, of a block that keeps changing. With
// `gapMs` above 0 the reads go that far apart: the pause the threaded build's
// pages ask of a host between identical reads on a network that copies
// datagrams.
struct HotLaneSettings {
    std::int32_t reads = 0;
    std::uint32_t block = 0;
    std::int32_t length = 0;
    std::int32_t gapMs = 0;
};

// `readCounts` and `writeCounts` get the two threads' requests.
void HotLane_Run(const HotLaneSettings& settings, const BlockCalls& calls, LaneCounts& readCounts,
                 LaneCounts& writeCounts);

// `requests` requests one after another, round the blocks firstBlock to
// firstBlock + blocks - 1, each a write or a read drawn from `seed`.
struct SequentialLaneSettings {
    std::int32_t requests = 0;
    std::uint32_t firstBlock = 0;
    std::int32_t blocks = 0;
    std::vector<std::int32_t> lengths;
    std::uint64_t seed = 1;
};

void SequentialLane_Run(const SequentialLaneSettings& settings, const BlockCalls& calls,
                        LaneCounts& counts);

// `threads` threads making `requests` requests in all over blocks 0 to
// blocks - 1, each block with one request under way at most. A block gets its
// next request `holdMs` after its previous one ended: with holdMs above the
// session's wait per send, the previous one can no longer be answered
// (Matching in docs/sessions.md), so no request waits for a confusable one
// (what a session lets out after a timeout may still hold some back).
// Requests not made by `deadlineMs` count as errors.
struct ParallelLaneSettings {
    std::int32_t threads = 0;
    std::int32_t requests = 0;
    std::int32_t blocks = 0;
    std::vector<std::int32_t> lengths;
    std::uint64_t seed = 1;
    std::int32_t holdMs = 0;
    std::int32_t deadlineMs = 0;
};

void ParallelLane_Run(const ParallelLaneSettings& settings, const BlockCalls& calls,
                      LaneCounts& counts);

} // namespace tavrix::netlab

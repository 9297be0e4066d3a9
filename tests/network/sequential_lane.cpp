// The sequential lane: one request at a time, round a set of blocks.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "block_content.h"
#include "block_layout.h"
#include "lanes.h"

namespace tavrix::netlab {

void SequentialLane_Run(const SequentialLaneSettings& s, const BlockCalls& calls,
                        LaneCounts& counts) {
    LaneTimer timer;
    std::vector<BlockLedger> ledgers(s.blocks);
    RequestMix mix(s.seed);
    RequestBuffers buffers(s.requests, *std::max_element(s.lengths.begin(), s.lengths.end()));
    struct Unanswered {
        std::int32_t index;
        std::int32_t length;
    };
    std::vector<Unanswered> unanswered;
    for (std::int32_t i = 0; i < s.requests; ++i) {
        std::int32_t slot = i % s.blocks;
        std::uint32_t block = s.firstBlock + static_cast<std::uint32_t>(slot);
        RequestKind kind = mix.Next();
        std::int32_t length = RequestKind_Length(kind, s.lengths[block % s.lengths.size()]);
        std::uint8_t* buffer = buffers.Marked(i);
        std::string what = std::string(kind == RequestKind::Write ? "write" : "read") +
                           " of block " + std::to_string(block) + " (" + std::to_string(length) +
                           " bytes, request " + std::to_string(i) + "): result ";
        ++counts.requests;
        if (kind == RequestKind::Write) {
            ++counts.writes;
            std::uint32_t version = ledgers[slot].StartWrite();
            BlockContent_Fill(buffer, length, block, version);
            std::int32_t result = calls.write(Block_Address(block), length, buffer);
            if (LaneCounts_AddFailure(counts, result)) continue;
            ++counts.answered;
            if (result == 1)
                ledgers[slot].WriteStored(version);
            else
                LaneCounts_AddWrong(counts, &LaneCounts::notStored, what + std::to_string(result));
            continue;
        }
        ++counts.reads;
        std::uint32_t confirmedAtStart = ledgers[slot].Confirmed();
        std::int32_t result = calls.read(Block_Address(block), length, buffer);
        if (result == RESULT_NO_ANSWER) unanswered.push_back({i, length});
        if (LaneCounts_AddFailure(counts, result)) continue;
        ++counts.answered;
        what += std::to_string(result);
        if (result != length) {
            LaneCounts_AddWrong(counts, &LaneCounts::wrongLength, what);
            continue;
        }
        std::uint32_t version = BlockContent_Version(buffer, length, block);
        LaneCounts_AddVerdict(counts, ledgers[slot].FinishRead(confirmedAtStart, version),
                              what + ", version " + std::to_string(version) + " where " +
                                  std::to_string(confirmedAtStart) + " was confirmed");
    }
    for (const Unanswered& u : unanswered)
        if (!buffers.Untouched(u.index, u.length))
            LaneCounts_AddWrong(counts, &LaneCounts::touched,
                                "unanswered read " + std::to_string(u.index) +
                                    ": buffer written after its call");
    timer.Stop(counts);
}

} // namespace tavrix::netlab

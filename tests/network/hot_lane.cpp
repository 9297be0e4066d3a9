// The hot lane: one block read back to back while another thread writes it.
// Every read is confusable with the one before it, so each answer must go to
// the read it was sent for, whatever copies and late answers the network
// brings.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "block_content.h"
#include "block_layout.h"
#include "lanes.h"

namespace tavrix::netlab {

namespace {

// The block's ledger, shared by the two threads.
struct SharedLedger {
    // Not held during calls.read or calls.write, so that a read and a write can be under way
    // together.
    std::mutex lock;
    BlockLedger ledger;
};

// An answer passes three checks in order: a failure result, a wrong length, then its bytes against
// the ledger. The first that fails ends the round, so a request adds to one kind of wrong answer
// at most.
void ReadBackToBack(const HotLaneSettings& s, const BlockCalls& calls, SharedLedger& shared,
                    LaneCounts& counts) {
    std::vector<std::uint8_t> buffer(s.length);
    for (std::int32_t i = 0; i < s.reads; ++i) {
        if (i > 0 && s.gapMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(s.gapMs));
        std::uint32_t confirmedAtStart;
        {
            std::lock_guard<std::mutex> hold(shared.lock);
            // Taken before the call, because the answer may be as old as this but no older. If
            // version 6 is confirmed while a read that began at 5 is under way, an answer of 5 is
            // still right.
            confirmedAtStart = shared.ledger.Confirmed();
        }
        ++counts.requests;
        ++counts.reads;
        std::int32_t result = calls.read(Block_Address(s.block), s.length, buffer.data());
        if (LaneCounts_AddFailure(counts, result)) continue;
        ++counts.answered;
        std::string what =
            "read " + std::to_string(i) + " of the hot block: result " + std::to_string(result);
        if (result != s.length) {
            LaneCounts_AddWrong(counts, &LaneCounts::wrongLength, what);
            continue;
        }
        std::uint32_t version = BlockContent_Version(buffer.data(), s.length, s.block);
        std::lock_guard<std::mutex> hold(shared.lock);
        ReadVerdict verdict = shared.ledger.FinishRead(confirmedAtStart, version);
        LaneCounts_AddVerdict(counts, verdict,
                              what + ", version " + std::to_string(version) + " where " +
                                  std::to_string(confirmedAtStart) + " was confirmed");
    }
}

// Runs on its own thread until stop is set or the bound is met: 100 reads allow 416 writes. No
// other thread starts versions, so they are sent in rising order.
void WriteUntil(const HotLaneSettings& s, const BlockCalls& calls, SharedLedger& shared,
                const std::atomic<bool>& stop, LaneCounts& counts) {
    std::vector<std::uint8_t> buffer(s.length);
    // Bounded by the reads: a few writes per read at most.
    for (std::int32_t i = 0; i < s.reads * 4 + 16 && !stop.load(); ++i) {
        std::uint32_t version;
        {
            std::lock_guard<std::mutex> hold(shared.lock);
            // Started before the call, since a read can see the new version before the write's own
            // answer is back; FinishRead would otherwise judge it foreign.
            version = shared.ledger.StartWrite();
        }
        BlockContent_Fill(buffer.data(), s.length, s.block, version);
        ++counts.requests;
        ++counts.writes;
        std::int32_t result = calls.write(Block_Address(s.block), s.length, buffer.data());
        // A failed write confirms nothing, but its version stays started: the server may have
        // stored it although no answer came.
        if (LaneCounts_AddFailure(counts, result)) continue;
        ++counts.answered;
        if (result != 1) {
            LaneCounts_AddWrong(counts, &LaneCounts::notStored,
                                "write of version " + std::to_string(version) + ": status " +
                                    std::to_string(result));
            continue;
        }
        std::lock_guard<std::mutex> hold(shared.lock);
        shared.ledger.WriteStored(version);
    }
}

} // namespace

void HotLane_Run(const HotLaneSettings& settings, const BlockCalls& calls, LaneCounts& readCounts,
                 LaneCounts& writeCounts) {
    SharedLedger shared;
    std::atomic<bool> stop{false};
    LaneTimer timer;
    std::thread writer([&] { WriteUntil(settings, calls, shared, stop, writeCounts); });
    ReadBackToBack(settings, calls, shared, readCounts);
    stop.store(true);
    // The writer uses shared, stop and writeCounts by reference, so it must end before they are
    // stamped or go out of scope. Both counts therefore include the wait for its last call.
    writer.join();
    timer.Stop(readCounts);
    timer.Stop(writeCounts);
}

} // namespace tavrix::netlab

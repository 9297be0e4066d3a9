// The parallel lane: several threads making blocking requests over many
// blocks, each block's requests one after another and far enough apart that
// none waits for its turn.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "block_content.h"
#include "block_layout.h"
#include "lanes.h"

namespace tavrix::netlab {

namespace {

using Clock = std::chrono::steady_clock;

// A request as its thread makes it.
struct Request {
    std::int32_t index = 0; // the lane's count, which names its buffer
    std::uint32_t block = 0;
    RequestKind kind = RequestKind::Write;
    std::int32_t length = 0;
    std::uint32_t version = 0;          // the version a write carries
    std::uint32_t confirmedAtStart = 0; // the block's confirmed version as a read began
    // Points into the lane's buffers_, which is never resized, so it stays valid in the copies
    // kept in unanswered_.
    std::uint8_t* buffer = nullptr;
};

struct BlockState {
    BlockLedger ledger;
    // Set by Take and cleared by Finish, which keeps a block to one request at a time.
    bool underway = false;
    Clock::time_point freeFrom{}; // when the block's next request may go
};

// Each worker loops through Take, Make and Finish. Take reserves a block and fills in the request
// under lock_, Make does the blocking call without the lock, and Finish frees the block and judges
// the answer under the lock again. Run starts and joins the workers, then settles what can be
// known only after the last call.
class ParallelLane {
  public:
    // `lengths` must not be empty, as the result of max_element is dereferenced. Every slice has
    // the longest length, because a request's block is not known until Take. The deadline counts
    // from here, not from Run.
    ParallelLane(const ParallelLaneSettings& settings, const BlockCalls& calls, LaneCounts& counts)
        : s_(settings), calls_(calls), counts_(counts), blocks_(settings.blocks),
          mix_(settings.seed),
          buffers_(settings.requests,
                   *std::max_element(settings.lengths.begin(), settings.lengths.end())),
          hold_(std::chrono::milliseconds(settings.holdMs)),
          deadline_(Clock::now() + std::chrono::milliseconds(settings.deadlineMs)) {}

    void Run();

  private:
    void Work();
    bool Take(Request& request);
    void Make(Request& request);
    void Finish(const Request& request, std::int32_t result);
    std::string Describe(const Request& request, std::int32_t result) const;

    // The settings, calls and counts are the caller's and must outlive the lane.
    const ParallelLaneSettings& s_;
    const BlockCalls& calls_;
    LaneCounts& counts_;
    std::mutex lock_; // guards all below, and counts_
    std::condition_variable blockFreed_;
    std::vector<BlockState> blocks_;
    RequestMix mix_;
    RequestBuffers buffers_;
    Clock::duration hold_;
    Clock::time_point deadline_;
    std::vector<Request> unanswered_; // reads whose buffers must stay as marked
    std::int32_t started_ = 0;
    std::uint32_t nextBlock_ = 0;
};

// Takes the next request: the next block round the ring that is free, waiting
// for one while all are busy or held. False when the lane is done.
bool ParallelLane::Take(Request& request) {
    std::unique_lock<std::mutex> hold(lock_);
    // The deadline stops new requests only; one already under way runs to its end, so the lane can
    // outlast it.
    while (started_ < s_.requests && Clock::now() < deadline_) {
        Clock::time_point now = Clock::now();
        // Becomes the earliest time a held block is free. If every block is under way it stays at
        // the deadline, and Finish's notify ends the wait sooner.
        Clock::time_point soonest = deadline_;
        for (std::int32_t tried = 0; tried < s_.blocks; ++tried) {
            // With 4 blocks and nextBlock_ at 3, the tries go 3, 0, 1, 2.
            std::uint32_t block = (nextBlock_ + tried) % static_cast<std::uint32_t>(s_.blocks);
            BlockState& state = blocks_[block];
            if (state.underway) continue;
            if (now < state.freeFrom) {
                soonest = std::min(soonest, state.freeFrom);
                continue;
            }
            nextBlock_ = (block + 1) % static_cast<std::uint32_t>(s_.blocks);
            state.underway = true;
            request.index = started_++;
            request.block = block;
            request.kind = mix_.Next();
            request.length =
                RequestKind_Length(request.kind, s_.lengths[block % s_.lengths.size()]);
            // Marked before the call, so that any byte changed in a read's buffer shows. A write's
            // mark is overwritten by the fill in Make.
            request.buffer = buffers_.Marked(request.index);
            if (request.kind == RequestKind::Write)
                request.version = state.ledger.StartWrite();
            else
                request.confirmedAtStart = state.ledger.Confirmed();
            ++counts_.requests;
            ++(request.kind == RequestKind::Write ? counts_.writes : counts_.reads);
            return true;
        }
        // Gives up the lock while waiting. Whatever ends the wait, the loop looks at the blocks
        // and the deadline afresh.
        blockFreed_.wait_until(hold, soonest);
    }
    return false;
}

void ParallelLane::Make(Request& request) {
    std::uint32_t address = Block_Address(request.block);
    std::int32_t result;
    if (request.kind == RequestKind::Write) {
        // Needs no lock: the slice belongs to this request alone.
        BlockContent_Fill(request.buffer, request.length, request.block, request.version);
        result = calls_.write(address, request.length, request.buffer);
    } else {
        result = calls_.read(address, request.length, request.buffer);
    }
    Finish(request, result);
}

std::string ParallelLane::Describe(const Request& request, std::int32_t result) const {
    return std::string(request.kind == RequestKind::Write ? "write" : "read") + " of block " +
           std::to_string(request.block) + " (" + std::to_string(request.length) +
           " bytes, request " + std::to_string(request.index) + "): result " +
           std::to_string(result);
}

void ParallelLane::Finish(const Request& request, std::int32_t result) {
    std::lock_guard<std::mutex> hold(lock_);
    BlockState& state = blocks_[request.block];
    state.underway = false;
    // The hold runs from the end of the call, whatever its result: with holdMs 300, a request that
    // ended at 1000 ms frees its block at 1300. Waiters are woken already now, so that they can
    // take this time into their next wait.
    state.freeFrom = Clock::now() + hold_;
    blockFreed_.notify_all();
    if (result == RESULT_NO_ANSWER && request.kind != RequestKind::Write)
        unanswered_.push_back(request);
    if (LaneCounts_AddFailure(counts_, result)) return;
    ++counts_.answered;
    if (request.kind == RequestKind::Write) {
        if (result == 1)
            state.ledger.WriteStored(request.version);
        else
            LaneCounts_AddWrong(counts_, &LaneCounts::notStored, Describe(request, result));
        return;
    }
    if (result != request.length) {
        LaneCounts_AddWrong(counts_, &LaneCounts::wrongLength, Describe(request, result));
        return;
    }
    // A write that timed out may still have been stored. With 3 confirmed and 4 unanswered, a read
    // may return either; once one returns 4, a later 3 is stale.
    std::uint32_t version = BlockContent_Version(request.buffer, request.length, request.block);
    ReadVerdict verdict = state.ledger.FinishRead(request.confirmedAtStart, version);
    LaneCounts_AddVerdict(counts_, verdict,
                          Describe(request, result) + ", version " + std::to_string(version) +
                              " where " + std::to_string(request.confirmedAtStart) +
                              " was confirmed");
}

// The request is reused, so a read may carry the version of an earlier write; the kind tells which
// fields count.
void ParallelLane::Work() {
    Request request;
    while (Take(request))
        Make(request);
}

void ParallelLane::Run() {
    LaneTimer timer;
    std::vector<std::thread> threads;
    for (std::int32_t i = 0; i < s_.threads; ++i)
        threads.emplace_back([this] { Work(); });
    // After the joins no worker is left, so the rest reads started_, unanswered_ and counts_
    // without the lock. If 90 of 100 requests were started, errors grows by 10 while requests
    // stays at 90.
    for (std::thread& thread : threads)
        thread.join();
    // Requests never made before the deadline count as failures.
    for (std::int32_t i = started_; i < s_.requests; ++i)
        LaneCounts_AddFailure(counts_, RESULT_NOT_MADE);
    // Checked last, to give late answers the whole run in which to show up in a buffer.
    for (const Request& request : unanswered_)
        if (!buffers_.Untouched(request.index, request.length))
            LaneCounts_AddWrong(counts_, &LaneCounts::touched,
                                Describe(request, RESULT_NO_ANSWER) + ": buffer written after");
    timer.Stop(counts_);
}

} // namespace

void ParallelLane_Run(const ParallelLaneSettings& settings, const BlockCalls& calls,
                      LaneCounts& counts) {
    ParallelLane lane(settings, calls, counts);
    lane.Run();
}

} // namespace tavrix::netlab

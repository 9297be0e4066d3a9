// The rules a session's requests follow (docs/sessions.md, "Matching" and
// "Started requests and batches"), kept as a model of every request a fuzzed
// session holds: which may go out when, how long an ended one may still be
// answered, which request an answer belongs to. The model reads nothing of
// the session's record; the fuzz target compares the two after each step.
//
// Where the rules give a time only within bounds (a duplicate window rests on
// the measured round trip), the model keeps both bounds: a request that goes
// out while the lower bound says it must wait breaks the rules, and one that
// still waits once the upper bound says its turn has come does too.
#pragma once

#include <cstdint>
#include <vector>

#include "session_record.h"

namespace tavrix::fuzz {

enum class Owner : std::uint8_t { Caller, Started, Batch };
enum class Bound : std::uint8_t { Lower, Upper };

// Every time is in microseconds of the session clock.
struct ModelRequest {
    std::int32_t number = 0; // the number the session gave it
    Owner owner = Owner::Caller;
    SlotKind kind = SlotKind::Register;
    BlockHeader header{};
    std::uint8_t registration = 0;
    std::uint64_t order = 0;             // claim order, the order of turns
    std::int64_t deadlineUs = 0;         // a started request's or batch entry's limit
    std::int32_t batchEntry = -1;        // a batch entry's place
    std::uint8_t* destination = nullptr; // a read's, exactly its length on the heap
    std::uint8_t* source = nullptr;      // a write's data, exactly its length
    std::vector<std::uint8_t> data;      // what `source` holds

    bool armed = false; // an answer that echoes it is taken
    std::int64_t armedUs = 0;
    std::vector<std::int64_t> sentUs; // the sends that went out
    bool answered = false;
    std::int64_t answeredUs = 0;
    std::int32_t answer = 0;

    bool ended = false;
    std::int64_t endedUs = 0;
    std::int32_t result = 0;
    std::uint64_t endedStep = 0; // the step of the run it ended in
    bool taken = false;          // a started request's completion handed over

    // Once ended having gone out: until when an answer may still come.
    bool quiet = false;
    std::int64_t quietLoUs = 0;
    std::int64_t quietHiUs = 0;
    bool lateAnswerEnds = false; // sent once, unanswered: its late answer leaves only copies
};

inline constexpr std::int64_t NEVER_US = INT64_MAX;

class RulesModel {
  public:
    RulesModel(std::int32_t window, std::int32_t waitMs, std::int32_t sends);

    std::int32_t Window() const { return window_; }
    std::int64_t WaitUs() const { return waitUs_; }
    std::int32_t Sends() const { return sends_; }
    std::int32_t Records() const { return window_ * QUIET_RECORDS_PER_SLOT; }

    std::vector<ModelRequest>& Requests() { return requests_; }
    const std::vector<ModelRequest>& Requests() const { return requests_; }
    // A request just claimed, last in the order of turns.
    ModelRequest& Add(ModelRequest request);
    // The request with `number` that still holds its number (not ended, or
    // a started request's completion not taken); null for none.
    ModelRequest* Holding(std::int32_t number);
    // True while the request holds a slot: until it ends, or for a started
    // request until its completion is taken.
    static bool InSlot(const ModelRequest& request);
    std::int32_t SlotsInUse() const;

    // Two requests whose answers look alike, or two writes whose ranges
    // overlap: the newer waits for the older.
    static bool Conflicts(const ModelRequest& a, const ModelRequest& b);
    static bool Echoes(const ModelRequest& request, SlotKind kind, const BlockHeader& header);

    // True when `request`, under way and not armed, must wait at `nowUs` by
    // the rules with the given bound of every quiet time: an older
    // conflicting request under way, a conflicting armed one, a conflicting
    // one that may still be answered, or no quiet record left for it.
    bool MustWait(const ModelRequest& request, std::int64_t nowUs, Bound bound) const;
    // The latest time its turn comes if nothing else changes (every quiet
    // time at its upper bound); NEVER_US when it waits for a request under
    // way, whose end is signalled.
    std::int64_t TurnComesByUs(const ModelRequest& request, std::int64_t nowUs) const;
    // Requests armed and under way together with those that may still be
    // answered, by the given bound.
    std::int32_t RecordsHeld(std::int64_t nowUs, Bound bound) const;

    // The armed request an answer goes to; null for none. `several` says
    // that more than one could take it.
    ModelRequest* AnswerTarget(SlotKind kind, const BlockHeader& header, bool& several);
    // An answer taken by `request` at `nowUs`: a round-trip sample when it
    // went out once.
    void Answered(ModelRequest& request, std::int32_t answer, std::int64_t nowUs);
    // An answer no request took: the late answer of a request sent once
    // shortens its quiet time. False when more than one could be meant.
    bool LateAnswer(SlotKind kind, const BlockHeader& header, std::int64_t nowUs);
    // The request ends with `result`; its quiet time follows from its sends.
    void End(ModelRequest& request, std::int32_t result, std::int64_t nowUs, std::uint64_t step);

    // Drops the requests that can matter no more, handing each to `release`
    // first (its buffers).
    template <typename Release> void Prune(std::int64_t nowUs, Release release) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < requests_.size(); ++i) {
            ModelRequest& request = requests_[i];
            bool done = !InSlot(request) && (!request.quiet || request.quietHiUs <= nowUs);
            if (done) {
                release(request);
                continue;
            }
            if (kept != i) requests_[kept] = std::move(request);
            ++kept;
        }
        requests_.resize(kept);
    }

  private:
    struct Span {
        std::int64_t loUs, hiUs;
    };
    // How long copies of an answer may follow it, by the round trip measured
    // so far.
    Span DuplicateWindow() const;
    std::int64_t QuietUntil(const ModelRequest& request, Bound bound) const;

    std::int32_t window_;
    std::int64_t waitUs_;
    std::int32_t sends_;
    std::uint64_t nextOrder_ = 0;
    std::vector<ModelRequest> requests_;
    // RFC 6298's estimator over answers to requests that went out once.
    bool measured_ = false;
    double smoothedUs_ = 0;
    double variationUs_ = 0;
};

} // namespace tavrix::fuzz

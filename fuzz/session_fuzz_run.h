// One input's run of the session fuzz target: the session under test, the
// model of what it must do (session_rules_model.h, and the queue and link
// below), and the comparison of the two after every step.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "session_record.h"
#include "session_rules_model.h"
#include "started_requests.h"

namespace tavrix::fuzz {

// The fake session clock, in milliseconds.
extern std::int64_t fuzzClockMs;
inline std::int64_t FuzzNowUs() {
    return fuzzClockMs * 1000;
}

inline constexpr std::uint8_t CANARY = 0xA5;       // a read's destination before its answer
inline constexpr std::int32_t BATCH_ENTRIES = 256; // of the one batch call of a run
inline constexpr std::int32_t UNSET_RESULT = INT32_MIN;

struct PushedModel {
    std::int32_t kind, area;
    std::uint32_t address;
    std::vector<std::uint8_t> payload;
};

// What a step may end without saying so beforehand: a start its own request
// (every send refused), a turn of the I/O thread any request whose time came.
enum class SilentEnds : std::uint8_t { None, OwnStart, Timers };

struct FuzzRun {
    Session* session = nullptr;
    RulesModel model;
    std::uint64_t step = 0;

    std::deque<PushedModel> queue;
    std::int32_t queuedBytes = 0;
    std::int32_t droppedSinceTaken = 0;
    std::int32_t dropped = 0, refused = 0, unmatched = 0;

    HeardState linkState = HeardState::NothingHeard;
    bool changeUnseen = false;
    bool everHeard = false;
    std::int64_t lastHeardUs = 0;
    std::int32_t timeoutsInARow = 0;

    // The batch call whose entries the run starts, and what each must end with.
    BatchRun batch{};
    std::int32_t* batchResults = nullptr; // BATCH_ENTRIES of them
    std::vector<std::int32_t> batchExpected;

    std::vector<std::int32_t> formerNumbers; // numbers no longer held

    explicit FuzzRun(const RulesModel& rules) : model(rules) {}
};

// The slot holding request `number`, or NO_SLOT.
std::int32_t SlotOf(const Session& session, std::int32_t number);

// Marks `request` armed at `nowUs`, which the rules must allow.
void ArmChecked(FuzzRun& run, ModelRequest& request, std::int64_t nowUs);
// Ends `request` in the model: its destination unwritten unless answered,
// then its buffers poisoned, the library's no longer.
void EndRequest(FuzzRun& run, ModelRequest& request, std::int32_t result, std::int64_t nowUs);
void ReleaseBuffers(ModelRequest& request);

// The link as a datagram from the server or a timeout leaves it.
void Model_Heard(FuzzRun& run, std::int64_t nowUs);
void Model_TimedOut(FuzzRun& run);

// After each step (ending silently what `silent` allows): takes what the session sent, finds the
// requests that armed and ended, and checks the session against the model.
void Observe(FuzzRun& run, SilentEnds silent);
// At a time the I/O thread has nothing more to do: every request whose
// limit has come has ended, and none still waits whose turn has come.
void CheckSettled(FuzzRun& run);

} // namespace tavrix::fuzz

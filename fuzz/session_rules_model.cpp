/*
 * Works out from the rules alone when a request may go out, which request an answer belongs to and
 * how long an ended request still holds others back. Requests are added in order and then marked
 * armed, sent and answered; End turns those times into a quiet span, which MustWait, RecordsHeld
 * and TurnComesByUs read. The span has an early and a late end because the round-trip estimate is
 * known only within a rounding margin. An answer must be recorded before End, which uses its time
 * and the updated estimate.
 */
#include "session_rules_model.h"

#include <algorithm>
#include <cmath>

namespace tavrix::fuzz {
namespace {

// The least duplicate window, and the one a late answer leaves while no
// round trip is measured.
constexpr std::int64_t LEAST_WINDOW_US = 1000;
constexpr std::int64_t UNMEASURED_WINDOW_US = 50000;
// The session keeps its estimator in whole microseconds, this model in real
// numbers: the two part by a few microseconds an answer at most.
constexpr double ROUNDING_US = 100;

// The ranges exclude their end, so address 0 with length 4 does not overlap address 4. The sums
// are 64-bit so that a block at the top of the address range does not wrap to a small end.
bool Overlap(const BlockHeader& a, const BlockHeader& b) {
    if (a.area != b.area || a.length == 0 || b.length == 0) return false;
    std::uint64_t aEnd = static_cast<std::uint64_t>(a.address) + a.length;
    std::uint64_t bEnd = static_cast<std::uint64_t>(b.address) + b.length;
    return a.address < bEnd && b.address < aEnd;
}

} // namespace

RulesModel::RulesModel(std::int32_t window, std::int32_t waitMs, std::int32_t sends)
    : window_(window), waitUs_(static_cast<std::int64_t>(waitMs) * 1000), sends_(sends) {}

ModelRequest& RulesModel::Add(ModelRequest request) {
    // The rising order decides which of two conflicting requests that both wait goes first.
    request.order = nextOrder_++;
    requests_.push_back(std::move(request));
    return requests_.back();
}

bool RulesModel::InSlot(const ModelRequest& request) {
    return request.owner == Owner::Started ? !request.taken : !request.ended;
}

ModelRequest* RulesModel::Holding(std::int32_t number) {
    // Requests out of their slot are skipped, so a number no longer held finds nothing, even while
    // its record remains here.
    for (ModelRequest& request : requests_)
        if (request.number == number && InSlot(request)) return &request;
    return nullptr;
}

std::int32_t RulesModel::SlotsInUse() const {
    std::int32_t used = 0;
    for (const ModelRequest& request : requests_)
        if (InSlot(request)) ++used;
    return used;
}

// Reads of overlapping blocks may run together; only identical ones conflict. Writes also conflict
// when they share bytes, and equal headers are tested separately because Overlap is false for a
// length of zero.
bool RulesModel::Conflicts(const ModelRequest& a, const ModelRequest& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    case SlotKind::Register:
        return true;
    case SlotKind::Read:
        return a.header == b.header;
    default:
        return a.header == b.header || Overlap(a.header, b.header);
    }
}

bool RulesModel::Echoes(const ModelRequest& request, SlotKind kind, const BlockHeader& header) {
    return request.kind == kind && (kind == SlotKind::Register || request.header == header);
}

std::int64_t RulesModel::QuietUntil(const ModelRequest& request, Bound bound) const {
    return bound == Bound::Lower ? request.quietLoUs : request.quietHiUs;
}

std::int32_t RulesModel::RecordsHeld(std::int64_t nowUs, Bound bound) const {
    std::int32_t held = 0;
    for (const ModelRequest& request : requests_) {
        if (!request.ended && request.armed) ++held;
        // An ended request holds its record up to its quiet end but not at that very time. One
        // still waiting for its turn holds none.
        if (request.ended && request.quiet && QuietUntil(request, bound) > nowUs) ++held;
    }
    return held;
}

bool RulesModel::MustWait(const ModelRequest& request, std::int64_t nowUs, Bound bound) const {
    for (const ModelRequest& other : requests_) {
        if (&other == &request || !Conflicts(request, other)) continue;
        if (!other.ended) {
            // An earlier request blocks even while it waits itself, which keeps conflicting
            // requests in order; a later one blocks only once armed.
            if (other.armed || other.order < request.order) return true;
            continue;
        }
        if (other.quiet && QuietUntil(other, bound) > nowUs) return true;
    }
    return RecordsHeld(nowUs, bound) >= Records();
}

// Gives the latest time the turn can come, so it takes the late quiet ends. NEVER_US means that
// the turn depends on a request under way, whose end cannot be foretold.
std::int64_t RulesModel::TurnComesByUs(const ModelRequest& request, std::int64_t nowUs) const {
    std::int64_t turn = nowUs;
    std::int32_t armed = 0;
    std::vector<std::int64_t> quietEnds;
    for (const ModelRequest& other : requests_) {
        if (!other.ended && other.armed) ++armed;
        if (other.ended && other.quiet && other.quietHiUs > nowUs)
            quietEnds.push_back(other.quietHiUs);
        if (&other == &request || !Conflicts(request, other)) continue;
        if (!other.ended && (other.armed || other.order < request.order)) return NEVER_US;
        if (other.ended && other.quiet) turn = std::max(turn, other.quietHiUs);
    }
    // The records: enough of the quiet ones must have ended to leave one.
    std::int64_t need = armed + static_cast<std::int64_t>(quietEnds.size()) - Records() + 1;
    // With 4 records, 2 armed and 3 quiet, need is 2 + 3 - 4 + 1 = 2, so the second quiet end to
    // come frees a record. If need exceeds the quiet ones, armed requests alone fill the records.
    if (need > 0) {
        if (need > static_cast<std::int64_t>(quietEnds.size())) return NEVER_US;
        std::sort(quietEnds.begin(), quietEnds.end());
        turn = std::max(turn, quietEnds[static_cast<std::size_t>(need - 1)]);
    }
    return turn;
}

ModelRequest* RulesModel::AnswerTarget(SlotKind kind, const BlockHeader& header, bool& several) {
    ModelRequest* found = nullptr;
    several = false;
    for (ModelRequest& request : requests_) {
        if (request.ended || !request.armed || request.answered || !Echoes(request, kind, header))
            continue;
        // With several matches the last one is returned, so a caller must look at the flag before
        // relying on the pointer.
        if (found != nullptr) several = true;
        found = &request;
    }
    return found;
}

void RulesModel::Answered(ModelRequest& request, std::int32_t answer, std::int64_t nowUs) {
    request.answered = true;
    request.answeredUs = nowUs;
    request.answer = answer;
    // An answer to a request sent twice may belong to either send.
    if (request.sentUs.size() != 1) return;
    double sample = static_cast<double>(std::max<std::int64_t>(0, nowUs - request.sentUs[0]));
    if (!measured_) {
        measured_ = true;
        smoothedUs_ = sample;
        variationUs_ = sample / 2;
        return;
    }
    // The variation is updated first because it needs the old smoothed value. After a first sample
    // of 20 ms (smoothed 20, variation 10), one of 28 ms gives a variation of 7.5 + 2 = 9.5 and
    // then a smoothed value of 17.5 + 3.5 = 21.
    variationUs_ = 0.75 * variationUs_ + 0.25 * std::fabs(smoothedUs_ - sample);
    smoothedUs_ = 0.875 * smoothedUs_ + 0.125 * sample;
}

RulesModel::Span RulesModel::DuplicateWindow() const {
    if (!measured_) return Span{waitUs_, waitUs_};
    double window = smoothedUs_ + 4 * variationUs_;
    // Both ends are held between the least window and the wait per send: an estimate of 60 ms
    // gives 59.9 and 60.1 ms, but with a wait of 50 ms both become 50.
    auto bounded = [&](double us) {
        auto whole = static_cast<std::int64_t>(us);
        return std::min(std::max(whole, LEAST_WINDOW_US), waitUs_);
    };
    return Span{bounded(window - ROUNDING_US), bounded(window + ROUNDING_US)};
}

bool RulesModel::LateAnswer(SlotKind kind, const BlockHeader& header, std::int64_t nowUs) {
    ModelRequest* meant = nullptr;
    for (ModelRequest& request : requests_) {
        if (!request.ended || !request.quiet || !request.lateAnswerEnds ||
            request.quietLoUs <= nowUs || !Echoes(request, kind, header))
            continue;
        // When two ended requests fit, the answer cannot be assigned: false is returned and
        // neither span is changed. No match at all returns true.
        if (meant != nullptr) return false;
        meant = &request;
    }
    if (meant == nullptr) return true;
    meant->lateAnswerEnds = false;
    Span window = measured_ ? DuplicateWindow()
                            : Span{std::min(UNMEASURED_WINDOW_US, waitUs_),
                                   std::min(UNMEASURED_WINDOW_US, waitUs_)};
    // A late answer can only shorten the span. With quiet until 200 ms and a window of 50 ms, an
    // answer at 120 ms moves the end to 170, while one at 180 ms leaves it at 200.
    meant->quietLoUs = std::min(meant->quietLoUs, nowUs + window.loUs);
    meant->quietHiUs = std::min(meant->quietHiUs, nowUs + window.hiUs);
    return true;
}

void RulesModel::End(ModelRequest& request, std::int32_t result, std::int64_t nowUs,
                     std::uint64_t step) {
    request.ended = true;
    request.endedUs = nowUs;
    request.result = result;
    request.endedStep = step;
    // A request that never went out holds nothing back.
    request.quiet = !request.sentUs.empty();
    if (!request.quiet) return;
    const std::int64_t lastSendLost = request.sentUs.back() + waitUs_;
    // Only a request sent once can have its quiet time cut by a late answer, since after a resend
    // another answer may still follow.
    request.lateAnswerEnds = request.sentUs.size() == 1 && !request.answered;
    if (!request.answered) {
        request.quietLoUs = request.quietHiUs = lastSendLost;
        return;
    }
    Span window = DuplicateWindow();
    request.quietLoUs = request.answeredUs + window.loUs;
    request.quietHiUs = request.answeredUs + window.hiUs;
    // After a resend the quiet time also covers the last send's wait: sends at 0 and 100 ms, a
    // wait of 100 ms, an answer at 110 ms and a window of 30 ms give 200 ms, not 140.
    if (request.sentUs.size() > 1) {
        request.quietLoUs = std::max(request.quietLoUs, lastSendLost);
        request.quietHiUs = std::max(request.quietHiUs, lastSendLost);
    }
}

} // namespace tavrix::fuzz

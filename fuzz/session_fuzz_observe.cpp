// What the fuzzed session must show after each step, by the model.
#include <poll.h>
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstring>

#include "decode.h"
#include "poller.h"
#include "session_fuzz_run.h"
#include "session_send_sink.h"
#include "timers.h"
#include "view_check.h"

namespace tavrix::fuzz {
namespace {

// Completed is left out: such a slot is still in use, but its request is over and only the result
// waits in it.
bool UnderWay(SlotState state) {
    return state == SlotState::Queued || state == SlotState::Awaiting ||
           state == SlotState::Answered;
}

// Rounds up to a whole millisecond, since the fake clock and the timer wait count nothing finer:
// 1001 gives 2000, while 1000 stays 1000.
std::int64_t CeilMs(std::int64_t us) {
    return (us + 999) / 1000 * 1000;
}

// The zero timeout makes poll look without blocking, and nothing is read, so the handle stays as
// it was. A failing poll counts as not set.
bool WakeSet(platform::WakeHandle wake) {
    pollfd watched{static_cast<int>(platform::Wake_Native(wake)), POLLIN, 0};
    return poll(&watched, 1, 0) > 0;
}

// A request that ended with no step announcing it: its limit, or its sends
// every one refused; each at the very time the rules give.
void TimedEnd(FuzzRun& run, ModelRequest& request, std::int32_t result, SilentEnds silent) {
    const std::int64_t now = FuzzNowUs();
    Check(silent != SilentEnds::None);
    const RulesModel& model = run.model;
    switch (result) {
    case TAVRIX_BUSY:
        // Busy is the result of a request that waited for its turn until its limit, so it must
        // never have armed.
        Check(!request.armed && now == request.deadlineUs);
        break;
    case TAVRIX_TIMEOUT:
        // A timeout needs at least one send that went out. It is the only end here that moves the
        // link to not answering.
        Check(request.armed && !request.sentUs.empty() && now == request.deadlineUs);
        Model_TimedOut(run);
        break;
    case TAVRIX_SOCKET_FAILED: {
        // A request can arm and end within one step, before FindArmed has seen it, so it is armed
        // here at the present time. With 3 sends 20 ms apart and armed at 100 ms, the last send
        // falls at 140 ms, and the end comes then or at the limit if that is sooner.
        if (!request.armed) ArmChecked(run, request, now);
        std::int64_t lastSend = request.armedUs + (model.Sends() - 1) * model.WaitUs();
        Check(request.sentUs.empty() && now == std::min(lastSend, request.deadlineUs));
        break;
    }
    default:
        Check(false);
    }
    EndRequest(run, request, result, now);
}

void FindEnds(FuzzRun& run, SilentEnds silent) {
    const Session& session = *run.session;
    for (ModelRequest& request : run.model.Requests()) {
        if (request.ended) {
            // Ended by the step that said so: a started request's completion
            // waits with its result.
            if (request.owner != Owner::Started || request.taken) continue;
            std::int32_t index = SlotOf(session, request.number);
            Check(index != NO_SLOT && session.slots[index].state == SlotState::Completed &&
                  session.slots[index].result == request.result);
            continue;
        }
        std::int32_t index = SlotOf(session, request.number);
        switch (request.owner) {
        case Owner::Caller:
            // A caller's request never ends silently, so a slot that is gone or completed here is
            // a failure.
            Check(index != NO_SLOT && UnderWay(session.slots[index].state));
            break;
        case Owner::Started:
            // A started request must not be seen as Answered between steps: by then its slot has
            // to have gone on to Completed.
            Check(index != NO_SLOT && session.slots[index].state != SlotState::Answered);
            if (session.slots[index].state == SlotState::Completed)
                TimedEnd(run, request, session.slots[index].result, silent);
            break;
        case Owner::Batch:
            // A batch entry keeps no slot once it ends, so a missing slot is the sign of its end
            // and the result is read from the batch's own array.
            if (index == NO_SLOT)
                TimedEnd(run, request, run.batchResults[request.batchEntry], silent);
            break;
        }
    }
}

// Runs after FindEnds, so each request not ended must still have a slot. Requests are armed one by
// one, and each is checked against those armed before it in the same pass.
void FindArmed(FuzzRun& run) {
    const Session& session = *run.session;
    for (ModelRequest& request : run.model.Requests()) {
        if (request.ended || request.armed) continue;
        std::int32_t index = SlotOf(session, request.number);
        Check(index != NO_SLOT);
        if (session.slots[index].state == SlotState::Awaiting)
            ArmChecked(run, request, FuzzNowUs());
    }
}

// A datagram the session sent: a well-formed request of the one armed
// request it echoes, carrying that request's data, at one of its send times.
void Attribute(FuzzRun& run, const std::vector<std::uint8_t>& datagram) {
    const std::int64_t now = FuzzNowUs();
    MessageView view = DecodeChecked(datagram, 0, true);
    SlotKind kind = SlotKind::Register;
    switch (view.type) {
    case MSG_READ:
        kind = SlotKind::Read;
        // A read carries its block header and no data, so its size is exact, while a write must
        // hold all its data in the one datagram.
        Check(view.size == BLOCK_HEAD_BYTES);
        break;
    case MSG_WRITE:
        kind = SlotKind::Write;
        Check(view.complete && view.size == view.layoutSize);
        break;
    default:
        Check(view.type == MSG_REGISTER && view.size == REGISTER_BYTES);
    }
    ModelRequest* sender = nullptr;
    for (ModelRequest& request : run.model.Requests()) {
        // Callers' requests are passed over, so a datagram that matches only one of those finds no
        // sender and fails below.
        if (request.ended || !request.armed || request.owner == Owner::Caller ||
            !RulesModel::Echoes(request, kind, view.header))
            continue;
        // Two requests that echo the same header also conflict under the model's rules, so two
        // armed at once means that one of them should have waited.
        Check(sender == nullptr);
        sender = &request;
    }
    Check(sender != nullptr);
    // Echoes ignores what a registration carries, so its number is compared separately.
    if (kind == SlotKind::Register) Check(view.registration == sender->registration);
    if (kind == SlotKind::Write)
        Check(view.dataLength == sender->data.size() &&
              std::equal(sender->data.begin(), sender->data.end(), view.data));
    const std::int64_t since = now - sender->armedUs;
    const RulesModel& model = run.model;
    // With a wait of 20 ms and 3 sends, only 0, 20 and 40 ms after arming pass; 60 ms would be a
    // fourth send. The limit itself is already too late for a send.
    Check(since >= 0 && since % model.WaitUs() == 0 && since / model.WaitUs() < model.Sends() &&
          now < sender->deadlineUs);
    // Send times must strictly rise, which rules out the same send going out twice at one time.
    Check(sender->sentUs.empty() || sender->sentUs.back() < now);
    sender->sentUs.push_back(now);
}

// The I/O thread is due no later than the first thing the rules have for it:
// a limit, a send, a turn.
void CheckTimerDue(FuzzRun& run) {
    const std::int64_t now = FuzzNowUs();
    const RulesModel& model = run.model;
    std::int64_t first = NEVER_US;
    for (const ModelRequest& request : model.Requests()) {
        if (request.owner == Owner::Caller || request.ended) continue;
        first = std::min(first, request.deadlineUs);
        if (request.armed) {
            // Counts the next send after now: armed at 100 ms with a wait of 20 ms, at 125 ms this
            // gives 2, so 140 ms. At exactly 120 ms it is also 2, as the send due then belongs to
            // the present step.
            std::int64_t next = (now - request.armedUs) / model.WaitUs() + 1;
            if (next < model.Sends())
                first = std::min(first, request.armedUs + next * model.WaitUs());
        } else {
            // This is NEVER_US while the turn hangs on a request still under way, and then only
            // the limit counts.
            first = std::min(first, model.TurnComesByUs(request, now));
        }
    }
    if (first == NEVER_US) return;
    std::int32_t waitMs = Timers_WaitMs(now);
    // The wait is in whole milliseconds, so it may overshoot to the next one: a first time of
    // 12300 us allows waking at 13000 us. A negative wait fails, since something is due.
    Check(waitMs >= 0 && now + static_cast<std::int64_t>(waitMs) * 1000 <= CeilMs(first));
}

void CheckCounts(const FuzzRun& run) {
    const Session& session = *run.session;
    Check(session.queue.count == static_cast<std::int32_t>(run.queue.size()));
    Check(session.queue.usedBytes == run.queuedBytes);
    // Agreement with the model would not show both going over the limit, so the capacity is
    // checked by itself.
    Check(session.queue.usedBytes <= session.queue.capacity);
    Check(session.link.dropped == run.dropped);
    Check(session.link.refused == run.refused);
    Check(session.link.unmatched == run.unmatched);
    Check(session.link.state == run.linkState && session.link.changeUnseen == run.changeUnseen &&
          session.link.timeoutsInARow == run.timeoutsInARow);
}

void CheckRequests(const FuzzRun& run) {
    const Session& session = *run.session;
    const RulesModel& model = run.model;
    std::int32_t waiting = 0;
    std::int32_t pending = 0;
    for (const ModelRequest& request : model.Requests()) {
        if (request.owner == Owner::Started && request.ended && !request.taken) ++waiting;
        if (request.owner == Owner::Batch && !request.ended) ++pending;
    }
    // The ring holds the completions not taken, never more than the window.
    Check(session.completedCount == waiting && waiting <= model.Window());
    std::int32_t used = 0;
    for (const RequestSlot& slot : session.slots)
        if (slot.state != SlotState::Free) ++used;
    // A started request keeps its slot until its completion is taken, others only until they end.
    Check(used == model.SlotsInUse());
    // A batch entry's result is written once, as it ends.
    Check(run.batch.pending == pending);
    for (std::size_t i = 0; i < run.batchExpected.size(); ++i)
        Check(run.batchResults[i] == run.batchExpected[i]);
    // The lower bound counts just the records surely still held, so going over the limit even then
    // is a certain breach.
    Check(model.RecordsHeld(FuzzNowUs(), Bound::Lower) <= model.Records());
    // The wait handle: set while a message, a link change or a completion waits.
    Check(WakeSet(session.hostWake) ==
          (session.queue.count > 0 || run.changeUnseen || waiting > 0));
}

} // namespace

std::int64_t fuzzClockMs = 0;

std::int32_t SlotOf(const Session& session, std::int32_t number) {
    // Free slots are skipped, so a number left behind in one is not taken for a request still
    // held.
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(session.slots.size()); ++i)
        if (session.slots[i].state != SlotState::Free && session.slots[i].id == number) return i;
    return NO_SLOT;
}

void ArmChecked(FuzzRun& run, ModelRequest& request, std::int64_t nowUs) {
    // The earliest possible quiet ends are used, so only a request that armed too soon by every
    // estimate fails. Between the two bounds, arming and waiting are both accepted.
    Check(!run.model.MustWait(request, nowUs, Bound::Lower));
    request.armed = true;
    request.armedUs = nowUs;
}

void EndRequest(FuzzRun& run, ModelRequest& request, std::int32_t result, std::int64_t nowUs) {
    std::size_t length = request.kind == SlotKind::Read ? request.header.length : 0;
    // The canary must be read before the region is poisoned below, or this check would itself trip
    // the sanitizer.
    if (!request.answered && request.destination != nullptr)
        for (std::size_t i = 0; i < length; ++i)
            Check(request.destination[i] == CANARY);
    run.model.End(request, result, nowUs, run.step);
    if (request.owner == Owner::Batch) run.batchExpected[request.batchEntry] = result;
    // The buffers stay allocated but poisoned until ReleaseBuffers, so a late touch by
    // instrumented code is reported at once.
    if (request.destination != nullptr) ASAN_POISON_MEMORY_REGION(request.destination, length);
    if (request.source != nullptr) ASAN_POISON_MEMORY_REGION(request.source, request.data.size());
}

// Unpoisons the same lengths EndRequest poisoned before the memory goes back to the allocator. The
// pointers are cleared, so a second call does nothing.
void ReleaseBuffers(ModelRequest& request) {
    std::size_t length = request.kind == SlotKind::Read ? request.header.length : 0;
    if (request.destination != nullptr) ASAN_UNPOISON_MEMORY_REGION(request.destination, length);
    if (request.source != nullptr) ASAN_UNPOISON_MEMORY_REGION(request.source, request.data.size());
    delete[] request.destination;
    delete[] request.source;
    request.destination = nullptr;
    request.source = nullptr;
}

void Model_Heard(FuzzRun& run, std::int64_t nowUs) {
    run.everHeard = true;
    run.lastHeardUs = nowUs;
    run.timeoutsInARow = 0;
    // The old state is compared before it is overwritten: only a real change is marked unseen, and
    // further datagrams while answering add none.
    if (run.linkState != HeardState::Answering) run.changeUnseen = true;
    run.linkState = HeardState::Answering;
}

void Model_TimedOut(FuzzRun& run) {
    ++run.timeoutsInARow;
    // One timeout is enough to change the state, even when nothing was ever heard; later ones only
    // raise the count.
    if (run.linkState != HeardState::NotAnswering) run.changeUnseen = true;
    run.linkState = HeardState::NotAnswering;
}

void Observe(FuzzRun& run, SilentEnds silent) {
    std::vector<std::vector<std::uint8_t>> sent = SendSink::Get().Take();
    // Ends first: a request that ended this step with every send refused was
    // armed before those that went after it.
    FindEnds(run, silent);
    // Arming comes before the datagrams are attributed, because Attribute considers only armed
    // requests.
    FindArmed(run);
    for (const std::vector<std::uint8_t>& datagram : sent)
        Attribute(run, datagram);
    CheckCounts(run);
    CheckRequests(run);
    CheckTimerDue(run);
}

void CheckSettled(FuzzRun& run) {
    const std::int64_t now = FuzzNowUs();
    for (const ModelRequest& request : run.model.Requests()) {
        if (request.owner == Owner::Caller || request.ended) continue;
        Check(request.deadlineUs > now);
        // Here the latest quiet ends apply: a request may still wait only if even they hold it
        // back. ArmChecked uses the earliest, so the two together bracket the time of arming.
        if (!request.armed) Check(run.model.MustWait(request, now, Bound::Upper));
    }
}

} // namespace tavrix::fuzz

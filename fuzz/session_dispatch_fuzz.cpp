// Runs one session's engine from the input, on this thread alone and with no
// server: datagrams fed to Dispatch_Datagram; blocking calls claiming slots,
// taking their turns and ending as their threads would; started requests and
// batch entries begun (Started_Begin), cancelled and taken in any order; and
// time passing, in the I/O thread's turns (Started_Run whenever the timers
// fall due). The session is made by Session_Create with the input's window;
// its sends reach a loopback socket of the target's, which refuses those the
// input picks (session_send_sink.h). The clock is the target's own.
//
// After every step the session is held against a model written from the
// rules (session_rules_model.h, session_fuzz_observe.cpp): which request an
// answer goes to, when a request may go out and must, what each ends with
// and when, each started request completing once and handed over once, the
// completion ring, the batch's results, the counts, the link, the wait handle
// and the time the I/O thread is due. Every read's destination and write's
// data is exactly its length on the heap and poisoned once its request ends,
// and the bytes behind each datagram are poisoned, so a write or read out of
// bounds or out of time is caught. The input's layout: session_fuzz_input.h.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstring>

#include "dispatch.h"
#include "link_state.h"
#include "request_slots.h"
#include "request_timing.h"
#include "session_clock.h"
#include "session_fuzz_input.h"
#include "session_fuzz_run.h"
#include "session_life.h"
#include "session_send_sink.h"
#include "timers.h"
#include "view_check.h"

using namespace tavrix;
using namespace tavrix::fuzz;

namespace {

constexpr std::int64_t START_MS = 1000;
// A blocking call's limit: the fuzzed calls end by the input alone.
constexpr std::int64_t CALL_LIMIT_US = 3600LL * 1000 * 1000;
// I/O turns at one time before the thread counts as spinning, and in one
// step of the clock at all.
constexpr std::int32_t TURNS_AT_ONE_TIME = 64;
constexpr std::int32_t TURNS_PER_STEP = 4096;

std::int64_t FuzzClock() {
    return fuzzClockMs;
}

std::uint8_t* NewBuffer(std::size_t length, std::uint8_t fill) {
    if (length == 0) return nullptr;
    auto* buffer = new std::uint8_t[length];
    std::memset(buffer, fill, length);
    return buffer;
}

BlockHeader ReadHeader(InputBytes& input, SlotKind kind, std::uint8_t& registration,
                       bool blockLimit) {
    std::uint8_t message[BLOCK_HEAD_BYTES] = {};
    for (std::int32_t i = 1; i < BLOCK_HEAD_BYTES; ++i)
        message[i] = input.Next();
    registration = message[1];
    if (kind == SlotKind::Register) return BlockHeader{};
    BlockHeader header = BlockHeader_Read(message);
    if (blockLimit) header.length = static_cast<std::uint16_t>(header.length % (MAX_BLOCK + 1));
    return header;
}

void Step(FuzzRun& run, SilentEnds silent) {
    ++run.step;
    Observe(run, silent);
}

// ---- Datagrams and pushed messages

void Push(FuzzRun& run, PushedModel pushed) {
    const PushedQueue& queue = run.session->queue;
    auto length = static_cast<std::int32_t>(pushed.payload.size());
    auto fits = [&] {
        return static_cast<std::int32_t>(run.queue.size()) < queue.depth &&
               run.queuedBytes + length <= queue.capacity;
    };
    while (!fits()) {
        ++run.dropped;
        ++run.droppedSinceTaken;
        if (queue.dropNewest || run.queue.empty()) return;
        run.queuedBytes -= static_cast<std::int32_t>(run.queue.front().payload.size());
        run.queue.pop_front();
    }
    run.queuedBytes += length;
    run.queue.push_back(std::move(pushed));
}

// What the rules do with one datagram, on the model; the request it answers.
ModelRequest* ApplyRules(FuzzRun& run, const std::uint8_t* bytes, std::int32_t length,
                         bool fromServer, MessageView& view) {
    const std::int64_t now = FuzzNowUs();
    if (length > 0) view = DecodeChecked(bytes, length, 0, true);
    if (length <= 0 || !fromServer) {
        ++run.refused;
        return nullptr;
    }
    bool answer = view.complete &&
                  (view.type == MSG_READ_REPLY || view.type == MSG_WRITE_REPLY ||
                   (view.type == MSG_REGISTER_REPLY && (view.result == 1 || view.result == 2)));
    if (answer) {
        Model_Heard(run, now);
        SlotKind kind = view.type == MSG_READ_REPLY    ? SlotKind::Read
                        : view.type == MSG_WRITE_REPLY ? SlotKind::Write
                                                       : SlotKind::Register;
        bool several = false;
        ModelRequest* target = run.model.AnswerTarget(kind, view.header, several);
        // Confusable requests take turns: never two an answer could go to.
        Check(!several);
        if (target == nullptr) {
            ++run.unmatched;
            Check(run.model.LateAnswer(kind, view.header, now));
        }
        return target;
    }
    if ((view.type == MSG_WRITE || view.type == MSG_DATA) && view.complete) {
        Model_Heard(run, now);
        PushedModel pushed{};
        if (view.type == MSG_WRITE)
            pushed = PushedModel{TAVRIX_PUSHED_WRITE, view.header.area, view.header.address, {}};
        else
            pushed = PushedModel{TAVRIX_PUSHED_DATA, 0, 0, {}};
        pushed.payload.assign(view.data, view.data + view.dataLength);
        Push(run, std::move(pushed));
        return nullptr;
    }
    ++run.refused;
    return nullptr;
}

void Datagram(FuzzRun& run, InputBytes& input) {
    Session& session = *run.session;
    std::uint8_t source = input.Next();
    std::size_t length = input.Next16();
    if (length > static_cast<std::size_t>(MAX_DATAGRAM)) length = MAX_DATAGRAM;
    const std::uint8_t* taken = input.Take(length);
    // The datagram alone in a buffer of the receive's size, the rest poisoned.
    static std::uint8_t* const buffer = new std::uint8_t[MAX_DATAGRAM];
    std::memcpy(buffer, taken, length);
    ASAN_POISON_MEMORY_REGION(buffer + length, MAX_DATAGRAM - length);
    std::uint8_t address[4] = {127, 0, 0, static_cast<std::uint8_t>((source & 1) != 0 ? 2 : 1)};
    std::uint16_t port = static_cast<std::uint16_t>(session.peer.port + ((source & 2) != 0));
    bool fromServer = (source & 3) == 0;
    auto n = static_cast<std::int32_t>(length);
    // A length of 0 stands for an empty datagram; 8000 exactly for one too long.
    if (n == MAX_DATAGRAM && (source & 4) != 0) n = -1;

    MessageView view{};
    ModelRequest* target = ApplyRules(run, buffer, n, fromServer, view);
    Dispatch_Datagram(session, buffer, n, platform::SocketAddress_IPv4(address, port), FuzzNowUs(),
                      NO_SLOT);
    if (target != nullptr) {
        ModelRequest& request = *target;
        std::int32_t value = request.kind == SlotKind::Read    ? view.header.length
                             : request.kind == SlotKind::Write ? view.status
                                                               : view.result;
        if (request.kind == SlotKind::Read && view.header.length > 0)
            Check(std::memcmp(request.destination, view.data, view.header.length) == 0);
        run.model.Answered(request, value, FuzzNowUs());
        if (request.owner == Owner::Caller) {
            const RequestSlot& slot = session.slots[SlotOf(session, request.number)];
            Check(slot.state == SlotState::Answered && slot.result == value);
        } else {
            EndRequest(run, request, value, FuzzNowUs());
        }
    }
    ASAN_UNPOISON_MEMORY_REGION(buffer + length, MAX_DATAGRAM - length);
    Step(run, SilentEnds::None);
}

void Receive(FuzzRun& run) {
    Session& session = *run.session;
    const PushedEntry* oldest = Queue_Oldest(session.queue);
    Check((oldest == nullptr) == run.queue.empty());
    if (oldest != nullptr) {
        const PushedModel& expected = run.queue.front();
        Check(oldest->kind == expected.kind && oldest->area == expected.area &&
              oldest->address == expected.address &&
              oldest->length == static_cast<std::int32_t>(expected.payload.size()));
        Check(session.queue.droppedSinceTaken == run.droppedSinceTaken);
        std::vector<std::uint8_t> out(expected.payload.size());
        Queue_TakeOldest(session.queue, out.data());
        // As Tavrix_Receive does.
        Session_UpdateHostWake(session);
        Check(out == expected.payload);
        run.queuedBytes -= static_cast<std::int32_t>(out.size());
        run.queue.pop_front();
        run.droppedSinceTaken = 0;
    }
    Step(run, SilentEnds::None);
}

void Link(FuzzRun& run) {
    TavrixLink link{};
    link.size = sizeof link;
    Link_Report(*run.session, FuzzNowUs(), link);
    run.changeUnseen = false;
    Check(link.state == static_cast<std::int32_t>(run.linkState) &&
          link.timeoutsInARow == run.timeoutsInARow && link.dropped == run.dropped &&
          link.refused == run.refused && link.unmatched == run.unmatched);
    Check(link.msSinceHeard ==
          (run.everHeard ? static_cast<std::int32_t>((FuzzNowUs() - run.lastHeardUs) / 1000) : -1));
    Step(run, SilentEnds::None);
}

// ---- Blocking calls, as their threads take them

// The call's turn: armed and sent (or refused) when the session lets it go,
// which it must exactly when the rules do.
void CallerTurn(FuzzRun& run, std::int32_t index, std::int32_t number, bool goesOut) {
    Session& session = *run.session;
    ModelRequest& request = *run.model.Holding(number);
    const std::int64_t now = FuzzNowUs();
    std::int64_t wakeUs = 0;
    if (!Slots_MayGo(session, index, now, wakeUs)) {
        Check(run.model.MustWait(request, now, Bound::Upper));
        return;
    }
    ArmChecked(run, request, now);
    Slots_Arm(session, index, request.destination);
    RequestSlot& slot = session.slots[index];
    slot.deadlineUs = now + CALL_LIMIT_US;
    slot.nextSendUs = now;
    SendTicket ticket = Request_SendBegins(session, slot, now);
    Request_SendEnded(session, slot, ticket, goesOut, now);
    if (goesOut) request.sentUs.push_back(now);
}

void Call(FuzzRun& run, InputBytes& input, std::uint8_t argument) {
    Session& session = *run.session;
    auto kind = static_cast<SlotKind>(argument % 3);
    bool goesOut = (argument / 3 & 1) != 0;
    ModelRequest request;
    request.owner = Owner::Caller;
    request.kind = kind;
    request.header = ReadHeader(input, kind, request.registration, false);
    std::int32_t index = Slots_Claim(session, kind, request.header, SlotOwner::Caller);
    if (index == NO_SLOT) {
        Check(run.model.SlotsInUse() == run.model.Window());
    } else {
        Check(run.model.SlotsInUse() < run.model.Window());
        request.number = session.slots[index].id;
        Check(request.number > 0 && run.model.Holding(request.number) == nullptr);
        if (kind == SlotKind::Read) request.destination = NewBuffer(request.header.length, CANARY);
        run.model.Add(std::move(request));
        CallerTurn(run, index, session.slots[index].id, goesOut);
    }
    Step(run, SilentEnds::None);
}

void CallerStep(FuzzRun& run, InputBytes& input, std::uint8_t argument) {
    Session& session = *run.session;
    std::int32_t index = argument % run.model.Window();
    std::uint8_t flags = input.Next();
    RequestSlot& slot = session.slots[index];
    if (slot.state != SlotState::Free && slot.owner == SlotOwner::Caller) {
        std::int32_t number = slot.id;
        ModelRequest& request = *run.model.Holding(number);
        Check(request.owner == Owner::Caller && !request.ended);
        const std::int64_t now = FuzzNowUs();
        if ((flags & 1) != 0) {
            if (slot.state == SlotState::Queued) CallerTurn(run, index, number, (flags & 4) != 0);
        } else {
            if ((flags & 2) != 0 && slot.state == SlotState::Awaiting) {
                SendTicket ticket = Request_SendBegins(session, slot, now);
                Request_SendEnded(session, slot, ticket, (flags & 4) != 0, now);
                if ((flags & 4) != 0) request.sentUs.push_back(now);
            }
            Slots_Finish(session, index, now);
            Check(slot.state == SlotState::Free && slot.destination == nullptr);
            EndRequest(run, request, request.answered ? request.answer : 0, now);
            run.formerNumbers.push_back(number);
        }
    }
    Step(run, SilentEnds::None);
}

// ---- Started requests and batch entries

void Start(FuzzRun& run, InputBytes& input, std::uint8_t argument) {
    Session& session = *run.session;
    const std::int64_t now = FuzzNowUs();
    auto kind = static_cast<SlotKind>(argument % 3);
    bool batch = (argument / 3 & 1) != 0 &&
                 static_cast<std::int32_t>(run.batchExpected.size()) < BATCH_ENTRIES;
    std::int64_t limitMs = input.Next();
    std::uint8_t refused = input.Next();
    ModelRequest request;
    request.owner = batch ? Owner::Batch : Owner::Started;
    request.kind = kind;
    request.header = ReadHeader(input, kind, request.registration, true);
    if (limitMs == 0) limitMs = run.model.WaitUs() / 1000 * run.model.Sends();
    request.deadlineUs = now + limitMs * 1000;
    std::size_t length = request.header.length;
    if (kind == SlotKind::Read) {
        request.destination = NewBuffer(length, CANARY);
    } else if (kind == SlotKind::Write) {
        request.source = NewBuffer(length, 0);
        for (std::size_t i = 0; i < length; ++i)
            request.source[i] = static_cast<std::uint8_t>(run.step * 7 + i);
        request.data.assign(request.source, request.source + length);
    }
    StartedRequest started{};
    started.kind = kind;
    started.owner = batch ? SlotOwner::Batch : SlotOwner::Started;
    started.registration = request.registration;
    started.header = request.header;
    started.destination = request.destination;
    started.source = request.source;
    started.deadlineUs = request.deadlineUs;
    if (batch) {
        started.batch = &run.batch;
        started.batchEntry = static_cast<std::int32_t>(run.batchExpected.size());
        request.batchEntry = started.batchEntry;
        run.batchExpected.push_back(UNSET_RESULT);
        // Before it may end, as Batch_Run counts it.
        ++run.batch.pending;
    }
    const bool roomLeft = run.model.SlotsInUse() < run.model.Window();
    SendSink::Get().RefuseByMask(refused);
    std::int32_t number = Started_Begin(session, started);
    // Nothing started only when every slot is taken.
    Check((number == NO_SLOT) == !roomLeft);
    if (number == NO_SLOT) {
        if (batch) {
            --run.batch.pending;
            run.batchExpected.pop_back();
        }
        ReleaseBuffers(request);
        Step(run, SilentEnds::OwnStart);
        return;
    }
    // Unique among the requests that hold a number.
    Check(number > 0 && run.model.Holding(number) == nullptr);
    request.number = number;
    run.model.Add(std::move(request));
    Step(run, SilentEnds::OwnStart);
    // A start whose turn has come goes at once.
    const ModelRequest& begun = run.model.Requests().back();
    if (!begun.ended && !begun.armed) Check(run.model.MustWait(begun, now, Bound::Upper));
}

// The numbers a cancel may be given, by `pick`.
std::vector<std::int32_t> Numbers(const FuzzRun& run, CancelPick pick) {
    std::vector<std::int32_t> numbers;
    if (pick == CancelPick::NoLongerHeld) numbers = run.formerNumbers;
    for (const ModelRequest& request : run.model.Requests()) {
        bool started = request.owner == Owner::Started;
        bool fits = pick == CancelPick::UnderWay    ? started && !request.ended
                    : pick == CancelPick::Completed ? started && request.ended && !request.taken
                                                    : !started && !request.ended;
        if (fits) numbers.push_back(request.number);
    }
    return numbers;
}

void Cancel(FuzzRun& run, InputBytes& input, std::uint8_t argument) {
    auto pick = static_cast<CancelPick>(argument % 4);
    std::int32_t number = 0;
    if (pick == CancelPick::AnyNumber) {
        number = static_cast<std::int32_t>(input.Next32());
    } else {
        std::uint8_t choice = input.Next();
        std::vector<std::int32_t> numbers = Numbers(run, pick);
        number = numbers.empty() ? choice : numbers[choice % numbers.size()];
    }
    ModelRequest* target = run.model.Holding(number);
    if (target != nullptr && (target->owner != Owner::Started || target->ended)) target = nullptr;
    std::int32_t result = Started_Cancel(*run.session, number);
    Check(result == (target != nullptr ? TAVRIX_OK : TAVRIX_NOTHING_WAITING));
    if (target != nullptr) EndRequest(run, *target, TAVRIX_CANCELLED, FuzzNowUs());
    Step(run, SilentEnds::None);
}

void Take(FuzzRun& run, std::uint8_t argument) {
    const std::int32_t capacity = 1 + argument;
    // Exactly their size on the heap.
    auto* numbers = new std::int32_t[static_cast<std::size_t>(capacity)];
    auto* results = new std::int32_t[static_cast<std::size_t>(capacity)];
    std::int32_t waiting = 0;
    for (const ModelRequest& request : run.model.Requests())
        if (request.owner == Owner::Started && request.ended && !request.taken) ++waiting;
    std::int32_t taken = Started_Take(*run.session, numbers, results, capacity);
    Check(taken == std::min(capacity, waiting));
    // Oldest first: each taken ended no later than the next, and none left
    // ended before the last taken.
    std::uint64_t latest = 0;
    for (std::int32_t i = 0; i < taken; ++i) {
        ModelRequest* request = run.model.Holding(numbers[i]);
        Check(request != nullptr && request->owner == Owner::Started && request->ended);
        Check(results[i] == request->result && request->endedStep >= latest);
        latest = request->endedStep;
        request->taken = true;
        run.formerNumbers.push_back(request->number);
    }
    for (const ModelRequest& request : run.model.Requests())
        if (request.owner == Owner::Started && request.ended && !request.taken)
            Check(request.endedStep >= latest);
    delete[] numbers;
    delete[] results;
    Step(run, SilentEnds::None);
}

// ---- Time

// One turn of the I/O thread, as Timers_Run takes it for this session.
void IoTurn(FuzzRun& run) {
    Session& session = *run.session;
    Timers_ForgetAllInChild(); // the due time is taken; what it finds lists it again
    Timers_RunSession(session);
}

void Time(FuzzRun& run, InputBytes& input, std::uint8_t argument) {
    const std::int64_t target =
        fuzzClockMs + (static_cast<std::int64_t>(input.Next()) << (argument % 4));
    SendSink::Get().RefuseByMask(input.Next());
    std::int32_t atOneTime = 0;
    for (std::int32_t turn = 0; turn < TURNS_PER_STEP; ++turn) {
        std::int32_t waitMs = Timers_WaitMs(FuzzNowUs());
        if (waitMs < 0 || fuzzClockMs + waitMs > target) break;
        // Turns at one time end: the thread never spins.
        atOneTime = waitMs == 0 ? atOneTime + 1 : 0;
        Check(atOneTime <= TURNS_AT_ONE_TIME);
        fuzzClockMs += waitMs;
        IoTurn(run);
        Step(run, SilentEnds::Timers);
        if (Timers_WaitMs(FuzzNowUs()) != 0) CheckSettled(run);
    }
    fuzzClockMs = target;
    Step(run, SilentEnds::None);
}

// ---- The run

// A close: batch entries under way end with TAVRIX_CLOSED, and from then on
// no request is sent, completed or timed any more.
void Close(FuzzRun& run) {
    Session& session = *run.session;
    session.closed = true;
    session.closing.store(true);
    Started_AbandonBatch(session, run.batch);
    for (ModelRequest& request : run.model.Requests())
        if (request.owner == Owner::Batch && !request.ended)
            EndRequest(run, request, TAVRIX_CLOSED, FuzzNowUs());
    Check(run.batch.pending == 0);
    for (std::size_t i = 0; i < run.batchExpected.size(); ++i)
        Check(run.batchResults[i] == run.batchExpected[i]);
    fuzzClockMs += 100000;
    SendSink::Get().RefuseByMask(0);
    IoTurn(run);
    Check(SendSink::Get().Take().empty());
    for (const ModelRequest& request : run.model.Requests()) {
        if (request.owner != Owner::Started || request.ended) continue;
        std::int32_t index = SlotOf(session, request.number);
        Check(index != NO_SLOT && session.slots[index].state != SlotState::Completed);
    }
}

Session* OpenSession(InputBytes& input) {
    SessionOptions options{};
    options.queueDepth = 1 + input.Next() % 8;
    options.dropNewest = (input.Next() & 1) != 0;
    options.queueBytes = MAX_DATA_PAYLOAD + input.Next16();
    options.window = 1 + input.Next() % 16;
    std::uint8_t timing = input.Next();
    options.sends = 1 + timing % 4;
    options.waitMs = 1 + timing / 4 % 64;
    options.receiveBufferBytes = -1;
    options.sendBufferBytes = -1;
    // The model's waits are the rules' exact ones: no random factor.
    options.steadyWaits = true;
    options.waitFloorMs = 20;
    constexpr std::uint8_t LOOPBACK[4] = {127, 0, 0, 1};
    platform::SocketAddress server = platform::SocketAddress_IPv4(LOOPBACK, SendSink::Get().Port());
    std::int32_t result = 0;
    Session* session = Session_Create(server, 0, options, result);
    Check(session != nullptr && result == TAVRIX_OK);
    // What the model knows of holding requests back is the matching rules':
    // the limits of the receive buffer and of what is out to the server
    // (after timeouts) are tested on their own.
    session->answerRoomBytes = 0;
    Destination_Leave(session->destination);
    session->destination = nullptr;
    // The I/O thread's poller, woken when a request falls due before its wait ends.
    static const platform::PollerHandle poller = platform::Poller_Create();
    Check(poller != 0);
    session->poller = poller;
    session->hostWake = platform::Wake_Create();
    Check(session->hostWake != 0);
    return session;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SessionClock_UseSource(FuzzClock);
    fuzzClockMs = START_MS;
    Timers_ForgetAllInChild();
    InputBytes input(data, size);
    Session* session = OpenSession(input);
    FuzzRun run(
        RulesModel(session->options.window, session->options.waitMs, session->options.sends));
    run.session = session;
    run.batchResults = new std::int32_t[BATCH_ENTRIES];
    std::fill(run.batchResults, run.batchResults + BATCH_ENTRIES, UNSET_RESULT);
    run.batch.results = run.batchResults;
    SendSink::Get().RefuseByMask(0);
    SendSink::Get().Take();
    // Held throughout, as every thread in the engine holds it; a send lets
    // go of it while it goes out.
    platform::Lock_Acquire(session->lock);

    while (input.More()) {
        std::uint8_t op = input.Next();
        auto argument = static_cast<std::uint8_t>(op / SESSION_OPS);
        switch (static_cast<SessionOp>(op % SESSION_OPS)) {
        case SessionOp::Datagram:
            Datagram(run, input);
            break;
        case SessionOp::Call:
            Call(run, input, argument);
            break;
        case SessionOp::CallerStep:
            CallerStep(run, input, argument);
            break;
        case SessionOp::Receive:
            Receive(run);
            break;
        case SessionOp::Start:
            Start(run, input, argument);
            break;
        case SessionOp::Cancel:
            Cancel(run, input, argument);
            break;
        case SessionOp::Take:
            Take(run, argument);
            break;
        case SessionOp::Time:
            Time(run, input, argument);
            break;
        default:
            Link(run);
            break;
        }
        run.model.Prune(FuzzNowUs(), ReleaseBuffers);
        if (run.formerNumbers.size() > 64)
            run.formerNumbers.erase(run.formerNumbers.begin(), run.formerNumbers.begin() + 32);
    }
    Close(run);
    for (ModelRequest& request : run.model.Requests())
        ReleaseBuffers(request);
    delete[] run.batchResults;
    platform::Lock_Release(session->lock);
    Session_Destroy(session);
    Timers_ForgetAllInChild();
    return 0;
}

// Started requests under load: host threads on 4 sessions start reads,
// writes and registrations, cancel them (by their numbers, and by numbers no
// longer held), take their completions with and without a wait (a wait holds
// the socket's reader role), run batches and blocking calls of the same
// blocks, while sessions are closed and opened again, against servers that
// drop and duplicate (started_stress_peer.h). Every result must be one the
// call documents; every started number completes at most once, and exactly
// once unless its session closed first, with CANCELLED exactly when a cancel
// returned 0 for it; a cancelled read's buffer is never written again; every
// read holds the server's bytes of its block. Answers taken that had reached
// the socket before the read or registration taking them began are counted
// (the disabled variant fails on them). The test command runs it
// briefly; tools/stress-campaign.sh --session runs it long and wide
// (TAVRIX_STRESS_THREADS, TAVRIX_STRESS_SECONDS).
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "started_stress_peer.h"

namespace tavrix::test {
namespace {

constexpr int SESSIONS = 4;
constexpr std::int32_t WINDOW = 8;
constexpr std::uint32_t BLOCKS = 12;         // few: many requests are confusable
constexpr std::uint32_t BLOCK_SPACING = 100; // blocks of different addresses do not overlap

std::uint32_t AnyBlock(std::mt19937& random) {
    return random() % BLOCKS * BLOCK_SPACING;
}
constexpr std::int32_t LENGTHS[] = {4, 8, 16, 64};
constexpr std::uint8_t CANCELLED_FILL = 0xCC;

int Setting(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

struct Census {
    std::atomic<long long> started{0}, startsBusy{0}, taken{0}, takes{0}, cancelsOk{0},
        cancelsMissed{0}, staleCancels{0}, batches{0}, batchEntries{0}, calls{0}, reopens{0},
        readsChecked{0}, lateCopiesTaken{0}, closedUntaken{0}, takenFromSocket{0}, faults{0};
    std::mutex lock;
    std::vector<std::string> firstFaults;
    void Fault(const std::string& what) {
        ++faults;
        Note(what);
    }
    // An answer that had reached the socket before its taker began: the
    // session takes such a one (see the disabled test below).
    void TakenFromSocket(const std::string& what) {
        ++takenFromSocket;
        Note(what);
    }

  private:
    void Note(const std::string& what) {
        std::lock_guard<std::mutex> hold(lock);
        if (firstFaults.size() < 10) firstFaults.push_back(what);
    }
};

enum class Kind { Register, Read, Write };

// A started request whose buffer the test keeps until its completion is
// taken (or its session has closed).
struct Started {
    Kind kind = Kind::Read;
    std::uint32_t address = 0;
    std::int32_t length = 0;
    std::int32_t value = 0; // a registration's
    std::unique_ptr<std::uint8_t[]> buffer;
    std::uint32_t numberBefore = 0; // the server's last read answer as it started
    Clock::time_point startedAt{};
    int cancelsUnderWay = 0;
    bool cancelled = false; // a cancel returned 0 for it
    bool taken = false;
    std::int32_t result = 0;
};

using Key = std::pair<std::int32_t, std::int32_t>; // session handle, request number

// One server, its session, and the session's started requests.
struct Pair {
    std::unique_ptr<DroppingPeer> server;
    std::mutex handleLock; // held to read the handle, and across a close and reopen
    std::int32_t handle = 0;
    std::int32_t Handle() {
        std::lock_guard<std::mutex> hold(handleLock);
        return handle;
    }
    std::mutex ledgerLock;
    std::map<Key, Started> started;
    // Completions taken before their starter entered them in `started`.
    std::map<Key, std::int32_t> early;
    std::set<std::int32_t> closedHandles;
    std::vector<Key> formerNumbers; // taken, of no use to a cancel any more
};

bool OneOf(std::int32_t result, std::initializer_list<std::int32_t> allowed) {
    for (std::int32_t a : allowed)
        if (result == a) return true;
    return false;
}

// The server's bytes of a read's block, its own answer's number in front:
// one sent before the read began (and so on the socket before it) is a fault.
void CheckRead(Pair& pair, Census& census, std::uint32_t address, std::int32_t length,
               const std::uint8_t* bytes, std::uint32_t numberBefore, Clock::time_point began) {
    std::uint8_t id = pair.server->Id();
    for (std::int32_t i = NUMBERED_READ_BYTES; i < length; ++i)
        if (bytes[i] != ServerByte(id, address, static_cast<std::uint32_t>(i))) {
            census.Fault("a read's bytes are not its block's");
            return;
        }
    std::uint32_t number = 0;
    for (std::int32_t i = 0; i < NUMBERED_READ_BYTES; ++i)
        number |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    ++census.readsChecked;
    if (number > numberBefore) return;
    // A copy that came late may be taken: only one on the socket before the
    // read began must not be.
    Clock::time_point sentAt{};
    if (pair.server->SentAt(number, sentAt) && sentAt < began - std::chrono::milliseconds(2)) {
        char what[160];
        std::snprintf(what, sizeof what,
                      "a read of %u took an answer that was on the socket %.1f ms before it "
                      "began, %u answers behind",
                      address, MillisecondsBetween(sentAt, began), numberBefore + 1 - number);
        census.TakenFromSocket(what);
    } else {
        ++census.lateCopiesTaken;
    }
}

const char* KindName(Kind kind) {
    return kind == Kind::Read ? "read" : kind == Kind::Write ? "write" : "registration";
}

void CheckResult(Pair& pair, Census& census, const Started& request, std::int32_t result) {
    std::int32_t answer = request.kind == Kind::Read    ? request.length
                          : request.kind == Kind::Write ? pair.server->Id()
                                                        : 1 + (request.value & 1);
    if (OneOf(result,
              {answer, TAVRIX_TIMEOUT, TAVRIX_BUSY, TAVRIX_CANCELLED, TAVRIX_SOCKET_FAILED}))
        return;
    // A registration's answer names no registration: the other result is
    // another's answer, taken late, or taken from the socket against the rules.
    if (request.kind == Kind::Register && (result == 1 || result == 2)) {
        if (pair.server->RegistrationSentSince(result,
                                               request.startedAt - std::chrono::milliseconds(2)))
            ++census.lateCopiesTaken;
        else
            census.TakenFromSocket(
                "a registration took an answer that was on the socket before it began");
        return;
    }
    census.Fault(std::string("a started ") + KindName(request.kind) + " completed with " +
                 std::to_string(result) + ", not " + std::to_string(answer));
}

// Called with the ledger's lock held: the request is done with once taken
// and no cancel is under way for it.
void Settle(Pair& pair, Census& census, std::map<Key, Started>::iterator at) {
    Started& request = at->second;
    if (!request.taken || request.cancelsUnderWay > 0) return;
    if ((request.result == TAVRIX_CANCELLED) != request.cancelled)
        census.Fault("completed CANCELLED without a cancel that returned 0, or the other way");
    pair.formerNumbers.push_back(at->first);
    if (pair.formerNumbers.size() > 64) pair.formerNumbers.erase(pair.formerNumbers.begin());
    pair.started.erase(at);
}

// Called with the ledger's lock held: the completion of a request entered.
void Completed(Pair& pair, Census& census, std::map<Key, Started>::iterator at,
               std::int32_t result) {
    Started& request = at->second;
    if (request.taken) {
        census.Fault("a number completed twice");
        return;
    }
    request.taken = true;
    request.result = result;
    CheckResult(pair, census, request, result);
    if (result >= 0 && request.kind == Kind::Read)
        CheckRead(pair, census, request.address, request.length, request.buffer.get(),
                  request.numberBefore, request.startedAt);
    if (result == TAVRIX_CANCELLED && request.cancelled && request.kind == Kind::Read)
        for (std::int32_t i = 0; i < request.length; ++i)
            if (request.buffer[i] != CANCELLED_FILL) {
                census.Fault("a cancelled read's buffer was written after the cancel");
                break;
            }
    Settle(pair, census, at);
}

void Completed(Pair& pair, Census& census, std::int32_t handle, std::int32_t number,
               std::int32_t result) {
    ++census.taken;
    Key key{handle, number};
    std::lock_guard<std::mutex> hold(pair.ledgerLock);
    auto at = pair.started.find(key);
    if (at != pair.started.end()) {
        Completed(pair, census, at, result);
        return;
    }
    // A close that returned meanwhile let go of it; or its starter has not
    // entered it yet, and does so with this result.
    if (pair.closedHandles.count(handle) != 0) return;
    if (!pair.early.emplace(key, result).second) census.Fault("a number completed twice");
}

// Returns false when the window was full.
bool Start(Pair& pair, std::mt19937& random, Census& census) {
    Started request;
    std::uint32_t draw = random() % 20;
    request.kind = draw < 10 ? Kind::Read : draw < 17 ? Kind::Write : Kind::Register;
    request.address = AnyBlock(random);
    request.length = LENGTHS[random() % 4];
    request.value = static_cast<std::int32_t>(random() % 256);
    request.buffer = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(request.length));
    std::int32_t limitMs = random() % 2 == 0 ? 0 : static_cast<std::int32_t>(1 + random() % 200);
    std::int32_t handle = pair.Handle();
    request.numberBefore = pair.server->LastNumber();
    request.startedAt = Clock::now();
    std::int32_t number = 0;
    switch (request.kind) {
    case Kind::Read:
        number = Tavrix_StartRead(handle, 1, request.address, request.length, request.buffer.get(),
                                  limitMs);
        break;
    case Kind::Write:
        number = Tavrix_StartWrite(handle, 2, request.address, request.length, request.buffer.get(),
                                   limitMs);
        break;
    case Kind::Register:
        number = Tavrix_StartRegister(handle, request.value, limitMs);
        break;
    }
    if (number == TAVRIX_BUSY) {
        ++census.startsBusy;
        return false;
    }
    if (number == TAVRIX_CLOSED) return true;
    if (number <= 0) {
        census.Fault("a start returned " + std::to_string(number));
        return true;
    }
    ++census.started;
    std::lock_guard<std::mutex> hold(pair.ledgerLock);
    // Its session closed since: the close has ended it, and its buffer is
    // the test's again.
    if (pair.closedHandles.count(handle) != 0) return true;
    Key key{handle, number};
    auto [at, entered] = pair.started.emplace(key, std::move(request));
    if (!entered) {
        census.Fault("a number given to two requests not yet taken");
        return true;
    }
    auto early = pair.early.find(key);
    if (early == pair.early.end()) return true;
    std::int32_t result = early->second;
    pair.early.erase(early);
    Completed(pair, census, at, result);
    return true;
}

void Take(Pair& pair, std::mt19937& random, Census& census, bool wait) {
    std::int32_t numbers[8], results[8];
    auto capacity = static_cast<std::int32_t>(1 + random() % 8);
    std::int32_t waitMs = wait ? static_cast<std::int32_t>(1 + random() % 20) : 0;
    std::int32_t handle = pair.Handle();
    std::int32_t got = Tavrix_TakeCompleted(handle, numbers, results, capacity, waitMs);
    ++census.takes;
    if (got == TAVRIX_CLOSED) return;
    if (got < 0 || got > capacity) {
        census.Fault("Tavrix_TakeCompleted returned " + std::to_string(got));
        return;
    }
    for (std::int32_t i = 0; i < got; ++i)
        Completed(pair, census, handle, numbers[i], results[i]);
}

void Cancel(Pair& pair, std::mt19937& random, Census& census) {
    std::int32_t handle = pair.Handle();
    std::unique_lock<std::mutex> hold(pair.ledgerLock);
    if (random() % 4 == 0) {
        // A number no longer held: nothing to cancel.
        std::int32_t number = -static_cast<std::int32_t>(random() % 3);
        if (!pair.formerNumbers.empty() && random() % 2 == 0) {
            const Key& former = pair.formerNumbers[random() % pair.formerNumbers.size()];
            if (former.first == handle) number = former.second;
        }
        hold.unlock();
        ++census.staleCancels;
        std::int32_t got = Tavrix_Cancel(handle, number);
        if (!OneOf(got, {TAVRIX_NOTHING_WAITING, TAVRIX_CLOSED}))
            census.Fault("a cancel of a number no longer held returned " + std::to_string(got));
        return;
    }
    auto at = pair.started.lower_bound(Key{handle, static_cast<std::int32_t>(random() % 4096)});
    if (at == pair.started.end() || at->first.first != handle)
        at = pair.started.lower_bound(Key{handle, 0});
    if (at == pair.started.end() || at->first.first != handle || at->second.taken) return;
    Key key = at->first;
    ++at->second.cancelsUnderWay;
    hold.unlock();
    std::int32_t got = Tavrix_Cancel(handle, key.second);
    hold.lock();
    at = pair.started.find(key);
    if (at == pair.started.end()) return; // its session closed and let go of it
    Started& request = at->second;
    --request.cancelsUnderWay;
    if (got == TAVRIX_OK) {
        ++census.cancelsOk;
        if (request.cancelled) census.Fault("two cancels of one request returned 0");
        request.cancelled = true;
        // The test's again: the library must not write it from now on.
        if (request.kind == Kind::Read)
            std::memset(request.buffer.get(), CANCELLED_FILL, request.length);
    } else if (OneOf(got, {TAVRIX_NOTHING_WAITING, TAVRIX_CLOSED})) {
        ++census.cancelsMissed;
    } else {
        census.Fault("a cancel returned " + std::to_string(got));
    }
    Settle(pair, census, at);
}

void Batch(Pair& pair, std::mt19937& random, Census& census) {
    const auto count = static_cast<std::int32_t>(1 + random() % (2 * WINDOW));
    std::vector<std::int32_t> areas(count), lengths(count), results(count, 12345);
    std::vector<std::uint32_t> addresses(count);
    std::vector<std::size_t> offsets(count);
    std::size_t total = 0;
    bool reads = random() % 2 == 0;
    for (std::int32_t i = 0; i < count; ++i) {
        areas[i] = reads ? 1 : 2;
        addresses[i] = AnyBlock(random);
        lengths[i] = LENGTHS[random() % 4];
        offsets[i] = total;
        total += static_cast<std::size_t>(lengths[i]);
    }
    std::vector<std::uint8_t> buffer(total);
    std::int32_t limitMs = random() % 2 == 0 ? 0 : static_cast<std::int32_t>(1 + random() % 200);
    std::int32_t handle = pair.Handle();
    std::uint32_t numberBefore = pair.server->LastNumber();
    Clock::time_point began = Clock::now();
    auto bytes = static_cast<std::int32_t>(total);
    std::int32_t got =
        reads ? Tavrix_ReadBatch(handle, count, areas.data(), addresses.data(), lengths.data(),
                                 buffer.data(), bytes, results.data(), limitMs)
              : Tavrix_WriteBatch(handle, count, areas.data(), addresses.data(), lengths.data(),
                                  buffer.data(), bytes, results.data(), limitMs);
    ++census.batches;
    if (got == TAVRIX_CLOSED) return;
    std::int32_t succeeded = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        ++census.batchEntries;
        std::int32_t answer = reads ? lengths[i] : pair.server->Id();
        if (!OneOf(results[i],
                   {answer, TAVRIX_TIMEOUT, TAVRIX_BUSY, TAVRIX_SOCKET_FAILED, TAVRIX_CLOSED})) {
            census.Fault("a batch entry's result is not its call's");
            continue;
        }
        if (results[i] >= 0) ++succeeded;
        if (reads && results[i] >= 0)
            CheckRead(pair, census, addresses[i], lengths[i], buffer.data() + offsets[i],
                      numberBefore, began);
    }
    if (got != succeeded) census.Fault("a batch's count is not its entries' successes");
}

void Call(Pair& pair, std::mt19937& random, Census& census) {
    std::int32_t handle = pair.Handle();
    std::uint32_t address = AnyBlock(random);
    std::int32_t length = LENGTHS[random() % 4];
    std::uint8_t data[64] = {};
    std::uint32_t numberBefore = pair.server->LastNumber();
    Clock::time_point began = Clock::now();
    ++census.calls;
    if (random() % 2 == 0) {
        std::int32_t got = Tavrix_Read(handle, 1, address, length, data, 0);
        if (!OneOf(got, {length, TAVRIX_TIMEOUT, TAVRIX_BUSY, TAVRIX_CLOSED, TAVRIX_SOCKET_FAILED}))
            census.Fault("a read returned " + std::to_string(got));
        else if (got >= 0)
            CheckRead(pair, census, address, length, data, numberBefore, began);
    } else {
        std::int32_t got = Tavrix_Write(handle, 2, address, length, data, 0);
        if (!OneOf(got, {pair.server->Id(), TAVRIX_TIMEOUT, TAVRIX_BUSY, TAVRIX_CLOSED,
                         TAVRIX_SOCKET_FAILED}))
            census.Fault("a write returned " + std::to_string(got));
    }
}

TavrixOptions StressOptions() {
    TavrixOptions options = Options();
    options.waitMs = 30;
    options.sends = 3;
    options.window = WINDOW;
    // Room in the kernel's buffer for a slow run's answers (ThreadSanitizer).
    options.receiveBufferBytes = 1 << 20;
    return options;
}

// Closes session `pair` and opens it again; its requests not taken are the
// test's again once the close has returned.
void Reopen(Pair& pair, Census& census) {
    static const TavrixOptions options = StressOptions();
    std::int32_t stale = 0;
    {
        std::lock_guard<std::mutex> hold(pair.handleLock);
        stale = pair.handle;
        if (Tavrix_Close(stale) != TAVRIX_OK) census.Fault("a close failed");
        pair.handle = Tavrix_Open("127.0.0.1", pair.server->Port(), 0, &options);
        if (pair.handle <= 0) census.Fault("an open failed");
    }
    ++census.reopens;
    std::lock_guard<std::mutex> hold(pair.ledgerLock);
    pair.closedHandles.insert(stale);
    pair.formerNumbers.clear();
    for (auto at = pair.started.begin(); at != pair.started.end();) {
        if (at->first.first == stale && at->second.cancelsUnderWay == 0) {
            ++census.closedUntaken;
            at = pair.started.erase(at);
        } else {
            ++at;
        }
    }
}

// Takes every completion still to come, within a bound: each request ends
// within its limit, and none may be left.
void Drain(Pair& pair, Census& census) {
    std::int32_t handle = pair.Handle();
    auto deadline = Clock::now() + std::chrono::seconds(5) * TAVRIX_TEST_TIME_SCALE;
    auto left = [&] {
        std::lock_guard<std::mutex> hold(pair.ledgerLock);
        for (const auto& [key, request] : pair.started)
            if (key.first == handle && !request.taken) return true;
        return false;
    };
    std::mt19937 random(7);
    while (left() && Clock::now() < deadline)
        Take(pair, random, census, true);
    if (left()) census.Fault("a started request never completed");
    std::lock_guard<std::mutex> hold(pair.ledgerLock);
    for (const auto& [key, result] : pair.early)
        if (pair.closedHandles.count(key.first) == 0)
            census.Fault("a number completed that was never started, or twice");
}

// The run; `fromSocketIsFault`: an answer taken that had reached the socket
// before its taker began fails it too.
void RunStartedStress(bool fromSocketIsFault) {
    const int threads = Setting("TAVRIX_STRESS_THREADS", 16);
    const int seconds = Setting("TAVRIX_STRESS_SECONDS", 2);
    static const TavrixOptions options = StressOptions();
    Census census;
    std::vector<Pair> pairs(SESSIONS);
    for (int i = 0; i < SESSIONS; ++i) {
        pairs[i].server = std::make_unique<DroppingPeer>(static_cast<std::uint8_t>(40 + i),
                                                         static_cast<unsigned>(i + 1));
        pairs[i].handle = Tavrix_Open("127.0.0.1", pairs[i].server->Port(), 0, &options);
        ASSERT_GT(pairs[i].handle, 0);
    }
    std::atomic<bool> running{true};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(1000 + t));
            while (running.load()) {
                Pair& pair = pairs[random() % SESSIONS];
                switch (t % 8) {
                case 0:
                    Take(pair, random, census, true);
                    break;
                case 1:
                    Take(pair, random, census, false);
                    std::this_thread::yield();
                    break;
                case 2:
                    if (random() % 8 == 0) Cancel(pair, random, census);
                    if (!Start(pair, random, census)) Take(pair, random, census, false);
                    break;
                case 3:
                    Batch(pair, random, census);
                    break;
                case 4:
                    Call(pair, random, census);
                    break;
                default:
                    // A full window: the starter takes what has completed.
                    if (!Start(pair, random, census)) Take(pair, random, census, random() % 2 == 0);
                    break;
                }
            }
        });
    }
    // Sessions closed and opened again while the others run.
    std::mt19937 random(99);
    for (auto until = Clock::now() + std::chrono::seconds(seconds); Clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 60));
        Reopen(pairs[1 + random() % (SESSIONS - 1)], census);
    }
    running = false;
    for (std::thread& worker : workers)
        worker.join();
    for (Pair& pair : pairs) {
        Drain(pair, census);
        Tavrix_Close(pair.Handle());
    }
    long long dropped = 0, doubled = 0;
    for (Pair& pair : pairs) {
        dropped += pair.server->dropped.load();
        doubled += pair.server->doubled.load();
    }
    std::printf("stress: started %d threads, %d sessions, %d s\n", threads, SESSIONS, seconds);
    std::printf("stress: started %lld (busy %lld), completions taken %lld in %lld takes, "
                "cancels 0 %lld, cancels too late %lld, stale cancels %lld\n",
                census.started.load(), census.startsBusy.load(), census.taken.load(),
                census.takes.load(), census.cancelsOk.load(), census.cancelsMissed.load(),
                census.staleCancels.load());
    std::printf("stress: batches %lld (%lld entries), blocking calls %lld, sessions reopened "
                "%lld (%lld requests ended by a close)\n",
                census.batches.load(), census.batchEntries.load(), census.calls.load(),
                census.reopens.load(), census.closedUntaken.load());
    std::printf("stress: reads checked %lld, late copies taken %lld, server drops %lld, "
                "copies %lld, faults %lld\n",
                census.readsChecked.load(), census.lateCopiesTaken.load(), dropped, doubled,
                census.faults.load());
    std::printf("stress: answers taken that were on the socket before their taker began: %lld\n",
                census.takenFromSocket.load());
    for (const std::string& fault : census.firstFaults)
        std::printf("stress: fault: %s\n", fault.c_str());
    EXPECT_EQ(census.faults.load(), 0);
    if (fromSocketIsFault) {
        EXPECT_EQ(census.takenFromSocket.load(), 0);
    }
    EXPECT_GT(census.started.load(), 0);
    EXPECT_GT(census.readsChecked.load(), 0);
}

TEST(SessionStress, StartedRequestsCancelsTakesBatchesAndClosesAtOnce) {
    RunStartedStress(false);
}

// The same run, failing as well on an answer that had reached the socket
// before the read or registration that took it began: what is on the socket
// is taken in before a request that follows a confusable one goes out
// (docs/sessions.md, Matching), so such an answer is counted, never taken.
//
// Where only the I/O thread takes datagrams in (Windows), a request waits for
// it only while an earlier confusable request's quiet record is kept, so a
// machine slow enough to leave a copy unread past the record's reuse may
// still let a request take it: the stricter check runs where callers read
// the socket themselves and take in what waits before every request.
TEST(SessionStress, NoRequestTakesAnAnswerThatWasOnTheSocketBeforeItBegan) {
    if (!platform::Poller_CallersMayRead())
        GTEST_SKIP() << "only the I/O thread takes datagrams in here (see above)";
    RunStartedStress(true);
}

} // namespace
} // namespace tavrix::test

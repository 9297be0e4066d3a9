// Every call of the session build at once, under load: host threads on 8
// sessions against 8 reference servers that also push numbered messages,
// every answer and every pushed message checked, sessions closed and opened
// again while the others run, and the census printed. The test command runs
// it briefly; tools/stress-campaign.sh --session runs it long and wide
// (TAVRIX_STRESS_THREADS, TAVRIX_STRESS_SECONDS).
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "session_fixture.h"

namespace tavrix::test {
namespace {

constexpr int SESSIONS = 8;

int Setting(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

struct Census {
    std::atomic<long long> reads{0}, writes{0}, registrations{0}, sends{0}, receives{0}, links{0},
        reopens{0}, staleCalls{0}, pushesChecked{0}, timeouts{0}, faults{0};
};

// Counts a fault and tells the first few, so that a rare one names itself.
void Fault(Census& census, const char* what, long long got, long long expected) {
    if (++census.faults <= 5)
        std::fprintf(stderr, "stress fault: %s: %lld, expected %lld\n", what, got, expected);
}

// One server and its session; the session is closed and opened again now
// and then, under a lock that the callers hold only to read the handle.
struct Pair {
    std::unique_ptr<ReferencePeer> server;
    std::mutex handleLock;
    std::int32_t handle = 0;
    std::int32_t Handle() {
        std::lock_guard<std::mutex> hold(handleLock);
        return handle;
    }
};

void Call(Pair& pair, std::mt19937& random, Census& census) {
    std::int32_t session = pair.Handle();
    std::uint8_t id = pair.server->Id();
    auto address = static_cast<std::uint32_t>(random() % 4096);
    std::uint8_t data[64] = {};
    auto length = static_cast<std::int32_t>(1 + random() % 64);
    switch (random() % 6) {
    case 0:
    case 1: {
        std::int32_t got = Tavrix_Read(session, 1, address, length, data, 3000);
        ++census.reads;
        if (got == TAVRIX_CLOSED) break; // reopened meanwhile
        if (got == TAVRIX_TIMEOUT) {
            ++census.timeouts;
            break;
        }
        bool right = got == length;
        for (std::int32_t i = 0; right && i < length; ++i)
            right = data[i] == ServerByte(id, address, static_cast<std::uint32_t>(i));
        if (!right) Fault(census, "a read's result or bytes", got, length);
        break;
    }
    case 2: {
        std::int32_t got = Tavrix_Write(session, 2, address, length, data, 3000);
        ++census.writes;
        if (got != id && got != TAVRIX_CLOSED && got != TAVRIX_TIMEOUT)
            Fault(census, "a write's result", got, id);
        if (got == TAVRIX_TIMEOUT) ++census.timeouts;
        break;
    }
    case 3: {
        auto value = static_cast<std::int32_t>(random() % 256);
        std::int32_t got = Tavrix_Register(session, value, 3000);
        ++census.registrations;
        if (got != 1 + (value & 1) && got != TAVRIX_CLOSED && got != TAVRIX_BUSY &&
            got != TAVRIX_TIMEOUT)
            Fault(census, "a registration's result", got, 1 + (value & 1));
        break;
    }
    case 4: {
        std::int32_t got = Tavrix_Send(session, data, length);
        ++census.sends;
        if (got != TAVRIX_OK && got != TAVRIX_CLOSED) Fault(census, "a send's result", got, 0);
        break;
    }
    default: {
        TavrixLink link{};
        link.size = sizeof link;
        std::int32_t got = Tavrix_Link(session, &link);
        ++census.links;
        if (got != TAVRIX_CLOSED && (link.refused != 0 || got < 0))
            Fault(census, "the link's result, or datagrams refused", got < 0 ? got : link.refused,
                  0);
        break;
    }
    }
}

TEST(SessionStress, EveryCallAtOnceWithEveryAnswerChecked) {
    const int threads = Setting("TAVRIX_STRESS_THREADS", 8);
    const int seconds = Setting("TAVRIX_STRESS_SECONDS", 2);
    Census census;
    // Room in the kernel's buffer for every push and answer of a slow run
    // (ThreadSanitizer): what it dropped could not be told from a fault.
    static TavrixOptions options = Options();
    options.receiveBufferBytes = 1 << 20;
    std::vector<Pair> pairs(SESSIONS);
    for (int i = 0; i < SESSIONS; ++i) {
        pairs[i].server = std::make_unique<ReferencePeer>(static_cast<std::uint8_t>(20 + i));
        pairs[i].handle = Tavrix_Open("127.0.0.1", pairs[i].server->Port(), 0, &options);
        ASSERT_GT(pairs[i].handle, 0);
    }
    std::atomic<bool> running{true};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t + 1));
            while (running.load())
                Call(pairs[random() % SESSIONS], random, census);
        });
    }
    // Each server pushes numbered messages; one taker per session checks
    // they come in order, with none lost but those the queue dropped.
    std::vector<std::thread> takers;
    for (int i = 0; i < SESSIONS; ++i) {
        takers.emplace_back([&, i] {
            Pair& pair = pairs[i];
            std::uint16_t next = 0;
            std::int32_t session = 0;
            while (running.load()) {
                if (session != pair.Handle()) {
                    session = pair.Handle();
                    next = 0; // a new session: its server counts from 0 again
                }
                TavrixPushed message{};
                message.size = sizeof message;
                std::uint8_t payload[2];
                std::int32_t got = Tavrix_Receive(session, &message, payload, 2, 20);
                ++census.receives;
                if (got != 2) continue;
                auto number = static_cast<std::uint16_t>(payload[0] | payload[1] << 8);
                if (number < next || number - next != message.dropped)
                    Fault(census,
                          "a pushed message's number, after the one expected less those dropped",
                          number, next + message.dropped);
                next = static_cast<std::uint16_t>(number + 1);
                ++census.pushesChecked;
            }
        });
    }
    std::thread pusher([&] {
        std::vector<std::uint16_t> numbers(SESSIONS, 0);
        std::vector<std::int32_t> sessions(SESSIONS, 0);
        std::mt19937 random(99);
        auto until = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < until) {
            int i = static_cast<int>(random() % SESSIONS);
            std::int32_t session = pairs[i].Handle();
            if (sessions[i] != session) {
                sessions[i] = session;
                numbers[i] = 0;
            }
            auto port = static_cast<std::uint16_t>(Tavrix_LocalPort(session));
            if (random() % 50 == 0 && i != 0) {
                // Close a session and open it again while calls run in it.
                std::lock_guard<std::mutex> hold(pairs[i].handleLock);
                std::int32_t stale = pairs[i].handle;
                if (Tavrix_Close(stale) != TAVRIX_OK) Fault(census, "a close", -1, 0);
                pairs[i].handle = Tavrix_Open("127.0.0.1", pairs[i].server->Port(), 0, &options);
                if (pairs[i].handle <= 0) Fault(census, "an open", pairs[i].handle, 1);
                if (Tavrix_LocalPort(stale) != TAVRIX_CLOSED)
                    Fault(census, "a closed handle's port", Tavrix_LocalPort(stale), TAVRIX_CLOSED);
                ++census.reopens;
                ++census.staleCalls;
                continue;
            }
            if (Tavrix_LocalPort(session) > 0) {
                std::uint16_t n = numbers[i]++;
                pairs[i].server->Peer().SendTo(port, B({MSG_DATA, 2, 0, n & 0xFF, n >> 8}));
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        running = false;
    });
    pusher.join();
    for (std::thread& worker : workers)
        worker.join();
    for (std::thread& taker : takers)
        taker.join();
    for (Pair& pair : pairs)
        Tavrix_Close(pair.Handle());
    std::printf("stress: %d threads, %d sessions, %d s\n", threads, SESSIONS, seconds);
    std::printf("stress: reads %lld, writes %lld, registrations %lld, sends %lld, receives %lld, "
                "links %lld\n",
                census.reads.load(), census.writes.load(), census.registrations.load(),
                census.sends.load(), census.receives.load(), census.links.load());
    std::printf("stress: pushes checked %lld, sessions reopened %lld, stale handles tried %lld, "
                "timeouts %lld, faults %lld\n",
                census.pushesChecked.load(), census.reopens.load(), census.staleCalls.load(),
                census.timeouts.load(), census.faults.load());
    EXPECT_EQ(census.faults.load(), 0);
    EXPECT_GT(census.reads.load(), 0);
    EXPECT_GT(census.pushesChecked.load(), 0);
}

} // namespace
} // namespace tavrix::test

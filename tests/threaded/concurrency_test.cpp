// Host threads calling at the same time: one request of each kind at a time
// (a second of the same kind is refused while the others go ahead), many
// threads mixing every call, connects and closes under running requests.
// Labelled `concurrency`: the ThreadSanitizer run takes these.
#include <atomic>
#include <functional>
#include <mutex>
#include <set>

#include "client_fixture.h"
#include "clock.h"

using namespace tavrix;
using namespace tavrix::test;

namespace {

// Runs the client's calls from several host threads against scripted peers on loopback and checks
// that each result belongs to the request that asked for it. The peer computes its answer from the
// request's own bytes, so a test can work out the expected result without sharing state with the
// peer. A parameterised test holds one kind's answer back and tries the other calls meanwhile. The
// later tests mix all the calls, reconnect under them, and time the resend and the final failure.
// Worker threads record what they see in atomics, locked sets or their own slots, and the test
// thread checks those after joining them.
std::uint32_t AddressOf(const Bytes& request) {
    return Wire_Read32(request.data() + OFFSET_ADDRESS);
}

// The data and status a peer derives from a request, so every answer tells
// which request it belongs to.
Bytes DataFor(std::uint32_t address, int length) {
    // Each byte is the low eight bits of address + i, so the run wraps: address 500 with length 16
    // gives 244 to 255 and then 0 to 3.
    Bytes data(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i)
        data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(address + i);
    return data;
}
int StatusFor(std::uint32_t address) {
    // Stays within 1 to 200, so it fits the status byte and can't be mistaken for the 0 of a
    // refused call or the -1 of a failed one. Address 500 gives 101 and address 600 gives 1.
    return 1 + static_cast<int>(address % 200);
}

// Answers any request at once.
Bytes AnswerAny(const Bytes& request) {
    // An empty result means no reply is due, which is how data messages pass through; callers must
    // test for it before replying.
    switch (request[0]) {
    case MSG_REGISTER:
        return RegisterReply(request[1] == 2 ? 2 : 1);
    case MSG_READ:
        // The length comes out of the request too, so the reply carries exactly as many bytes as
        // were asked for.
        return ReadReply(request,
                         DataFor(AddressOf(request), Wire_Read16(request.data() + OFFSET_LENGTH)));
    case MSG_WRITE:
        return WriteReply(request, StatusFor(AddressOf(request)));
    default:
        return {};
    }
}

void AnswerEverything(ScriptedPeer& peer) {
    peer.SetResponder([](const Datagram& d, ScriptedPeer& p) {
        Bytes answer = AnswerAny(d.bytes);
        if (!answer.empty()) p.Reply(d, answer);
    });
}

// At file scope because the calls in KINDS capture nothing. The refused read has a buffer of its
// own, so a stray write by it can be told from the waiting read's data.
std::uint8_t firstDestination[16];
std::uint8_t secondDestination[16];
// Read by several threads at once without a lock, which holds only while it stays const. No write
// in these tests may ask for more than its 16 bytes.
const Bytes SOURCE = Pattern(16, 1);

struct KindCalls {
    const char* name;
    std::uint8_t type;
    std::function<std::int32_t()> first;  // the call that waits
    std::function<std::int32_t()> second; // the same kind, other arguments
    std::int32_t firstResult;
};
void PrintTo(const KindCalls& c, std::ostream* os) {
    *os << c.name;
}

// The two calls of a row must lead to different answers. If the second write replaced the first
// one's request, the peer's status would be 1 for address 600 instead of 101 for address 500.
const KindCalls KINDS[] = {
    {"Register", MSG_REGISTER, [] { return Mem_Reg(2); }, [] { return Mem_Reg(1); }, 2},
    {"Read", MSG_READ, [] { return Mem_Read(1, 500, 16, firstDestination); },
     [] { return Mem_Read(2, 600, 8, secondDestination); }, 16},
    {"Write", MSG_WRITE, [] { return Mem_Write(1, SOURCE.data(), 500, 16); },
     [] { return Mem_Write(2, SOURCE.data(), 600, 8); }, StatusFor(500)},
};

// The other two kinds, answered while `blocked` waits.
void CallTheOthers(std::uint8_t blocked) {
    // These calls run on the test's own thread and return only once answered, so reaching the end
    // proves that the blocked kind holds up neither of the others.
    std::uint8_t data[4];
    if (blocked != MSG_REGISTER) {
        EXPECT_EQ(Mem_Reg(1), 1);
    }
    if (blocked != MSG_READ) {
        EXPECT_EQ(Mem_Read(0, 700, 4, data), 4);
        EXPECT_EQ(Bytes(data, data + 4), DataFor(700, 4));
    }
    if (blocked != MSG_WRITE) {
        EXPECT_EQ(Mem_Write(0, SOURCE.data(), 700, 4), StatusFor(700));
    }
}

class SecondOfAKind : public ConnectedClient, public ::testing::WithParamInterface<KindCalls> {};

TEST_P(SecondOfAKind, IsRefusedWhileTheOtherKindsGoAhead) {
    const KindCalls& c = GetParam();
    // The responder writes the held request while the test thread reads it, so both sides take
    // this lock.
    std::mutex heldLock;
    Bytes held;
    peer.SetResponder([&](const Datagram& d, ScriptedPeer& p) {
        if (d.bytes[0] == c.type) {
            std::lock_guard<std::mutex> hold(heldLock);
            held = d.bytes; // answered later, by the test
        } else if (Bytes answer = AnswerAny(d.bytes); !answer.empty()) {
            p.Reply(d, answer);
        }
    });
    // Zeroes keep data left by an earlier run from passing as the answer. The 0xEE marks the other
    // buffer, since data for address 600 would start with 88.
    std::memset(firstDestination, 0, sizeof firstDestination);
    std::memset(secondDestination, 0xEE, sizeof secondDestination);

    // No call here returns -100, so a result that was never stored can't look like a real one.
    std::atomic<std::int32_t> firstResult{-100};
    std::thread waiting([&] { firstResult = c.first(); });
    // The second call may start only after the first request has reached the peer; otherwise it
    // could be the one accepted and the roles would swap.
    ASSERT_TRUE(peer.WaitForCount(1, 2s));

    auto start = Clock::now();
    EXPECT_EQ(c.second(), 0);
    EXPECT_LT(MillisecondsBetween(start, Clock::now()), Margin(100));
    EXPECT_EQ(secondDestination[0], 0xEE);
    CallTheOthers(c.type);

    // Copied out so that the lock is free again before the answer is pushed.
    Bytes request;
    {
        std::lock_guard<std::mutex> hold(heldLock);
        request = held;
    }
    Push(AnswerAny(request));
    // The join must come before the buffer and result checks, because until then the waiting call
    // may still be writing to them.
    waiting.join();
    EXPECT_EQ(firstResult.load(), c.firstResult) << "the waiting call was not disturbed";
    if (c.type == MSG_READ) {
        EXPECT_EQ(Bytes(firstDestination, firstDestination + 16), DataFor(500, 16));
    }
    // The count of one also relies on all this finishing before the waiting call resends, which
    // happens about a second after its first send.
    auto sent = Sent(c.type);
    ASSERT_EQ(sent.size(), 1u) << "the refused call sent nothing";
    EXPECT_EQ(sent[0].bytes, request) << "and left the request buffer alone";
}

INSTANTIATE_TEST_SUITE_P(Kinds, SecondOfAKind, ::testing::ValuesIn(KINDS),
                         [](const auto& info) { return std::string(info.param.name); });

using Concurrency = ConnectedClient;

// Three threads per kind, two sending data and two taking pushed messages,
// all at once. Every answer reaches the call it belongs to, every pushed
// message is taken exactly once.
TEST_F(Concurrency, EveryCallFromManyThreadsAtOnce) {
    AnswerEverything(peer);
    constexpr int THREADS_PER_KIND = 3;
    constexpr int CALLS = 40;
    constexpr int PUSHES = 150;
    // Index 0 counts registrations, 1 reads and 2 writes.
    std::atomic<int> answered[3] = {};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;

    for (int t = 0; t < THREADS_PER_KIND; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < CALLS; ++i) {
                // Alternates between 1 and 2, and the peer answers with the same number. A 0 means
                // another thread held the kind at that moment and is no error, while -1 counts as
                // wrong.
                std::int32_t r = Mem_Reg(1 + (i & 1));
                if (r == 1 + (i & 1))
                    ++answered[0];
                else if (r != 0)
                    ++wrong;
            }
        });
        threads.emplace_back([&, t] {
            std::uint8_t data[64];
            for (int i = 0; i < CALLS; ++i) {
                // Keeps the threads' address ranges apart: thread 2 at i = 5 reads six bytes from
                // 2005 and expects 213 to 218.
                std::uint32_t address = static_cast<std::uint32_t>(t * 1000 + i);
                // With 40 calls the length runs from 1 to 40; the modulus keeps it inside data if
                // CALLS is raised.
                std::int32_t length = 1 + (i % 64);
                std::int32_t r = Mem_Read(t, static_cast<std::int32_t>(address), length, data);
                if (r == length && Bytes(data, data + length) == DataFor(address, length))
                    ++answered[1];
                else if (r != 0)
                    ++wrong;
            }
        });
        threads.emplace_back([&, t] {
            for (int i = 0; i < CALLS; ++i) {
                std::uint32_t address = static_cast<std::uint32_t>(t * 1000 + i);
                std::int32_t r =
                    Mem_Write(t, SOURCE.data(), static_cast<std::int32_t>(address), 16);
                if (r == StatusFor(address))
                    ++answered[2];
                else if (r != 0)
                    ++wrong;
            }
        });
    }
    std::atomic<int> dataSent{0};
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            std::uint8_t data[2] = {static_cast<std::uint8_t>(t), 0};
            for (int i = 0; i < 50; ++i) {
                data[1] = static_cast<std::uint8_t>(i);
                if (Mem_TransData(data, 2) == 1) ++dataSent;
                std::this_thread::sleep_for(200us);
            }
        });
    }
    // Pushed messages, never more than a few ahead of the takers, so the
    // ring cannot overwrite one.
    std::atomic<int> taken{0};
    // Guards takenIds, which is a multiset so that a message taken twice shows up as an extra
    // entry.
    std::mutex takenLock;
    std::multiset<int> takenIds;
    // Lets the takers leave when a message is lost; without it their loop would wait for a count
    // that never comes and the joins would hang.
    std::atomic<bool> giveUp{false};
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            std::uint8_t destination[MAX_RECEIVE_BYTES];
            while (taken < PUSHES && !giveUp) {
                std::int32_t n = Mem_Receive(destination);
                if (n == 4) {
                    std::lock_guard<std::mutex> hold(takenLock);
                    // The ring payload lacks the type byte, so a message arrives as two length
                    // bytes followed by the id, low byte first.
                    takenIds.insert(destination[2] | (destination[3] << 8));
                    // Counted after the insert, so once taken reaches PUSHES the set is complete.
                    ++taken;
                } else if (n != 0) {
                    ++wrong;
                } else {
                    std::this_thread::sleep_for(100us);
                }
            }
        });
    }
    for (int id = 0; id < PUSHES; ++id) {
        auto deadline = Clock::now() + 5s;
        // Message 12 waits until three have been taken, which keeps at most ten outstanding. After
        // the deadline it is pushed regardless, and a loss then shows in the comparison of ids.
        while (id - taken.load() >= 10 && Clock::now() < deadline)
            std::this_thread::sleep_for(100us);
        Push(B({MSG_DATA, 2, 0, id & 0xFF, id >> 8}));
    }
    auto deadline = Clock::now() + 5s;
    while (taken < PUSHES && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    giveUp = true;
    for (std::thread& t : threads)
        t.join();

    EXPECT_EQ(wrong.load(), 0);
    // How many calls are refused depends on scheduling, so only a lower bound can be checked.
    for (int kind = 0; kind < 3; ++kind)
        EXPECT_GT(answered[kind].load(), 0) << kind;
    EXPECT_EQ(dataSent.load(), 100);
    std::multiset<int> expected;
    for (int id = 0; id < PUSHES; ++id)
        expected.insert(id);
    EXPECT_EQ(takenIds, expected);
    ASSERT_TRUE(peer.WaitForCount(1, 1s));
    // With every caller joined, a kind still marked pending would refuse all later calls.
    EXPECT_EQ(
        Client.registerPending.load() + Client.readPending.load() + Client.writePending.load(), 0);
    RecordProperty("answered", std::to_string(answered[0] + answered[1] + answered[2]));
}

using ConcurrencyChurn = FreshClient;

// Connects and closes on one thread while requests, data and takes run on
// others: every result is one the calls may give, and nothing crashes.
TEST_F(ConcurrencyChurn, ConnectAndCloseUnderRunningCalls) {
    ScriptedPeer peer;
    AnswerEverything(peer);
    std::atomic<bool> running{true};
    std::atomic<int> odd{0};
    std::thread threads[] = {
        std::thread([&] {
            while (running) {
                std::int32_t r = Mem_Reg(1);
                if (r != 1 && r != 0 && r != -1) ++odd;
            }
        }),
        std::thread([&] {
            std::uint8_t data[8];
            while (running) {
                std::int32_t r = Mem_Read(0, 9, 8, data);
                if (r != 8 && r != 0 && r != -1) ++odd;
            }
        }),
        std::thread([&] {
            while (running) {
                std::int32_t r = Mem_Write(0, SOURCE.data(), 9, 8);
                if (r != StatusFor(9) && r != 0 && r != -1) ++odd;
            }
        }),
        std::thread([&] {
            std::uint8_t data[1] = {7};
            std::uint8_t destination[MAX_RECEIVE_BYTES];
            while (running) {
                std::int32_t r = Mem_TransData(data, 1);
                if (r != 1 && r != -1) ++odd;
                Mem_Receive(destination);
                std::this_thread::sleep_for(500us);
            }
        }),
    };
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(Mem_Connect("127.0.0.1", peer.Port(), 0), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + i % 7));
        if (i % 3 == 0) Mem_Close();
    }
    running = false;
    for (std::thread& t : threads)
        t.join();
    Mem_Close();
    EXPECT_EQ(odd.load(), 0);
    EXPECT_EQ(Client.receiver.handle, 0u);
}

using ConcurrencyReconnect = FreshClient;

// A request waiting on one peer when the host connects to another: its
// resend goes to the new peer, whose answer completes it.
TEST_F(ConcurrencyReconnect, WaitingRequestIsAnsweredThroughTheNewConnection) {
    // The first peer gets no responder, so the read can complete only through the second.
    ScriptedPeer silent, answering;
    AnswerEverything(answering);
    ASSERT_EQ(Mem_Connect("127.0.0.1", silent.Port(), 0), 1);
    std::uint8_t data[16] = {};
    std::atomic<std::int32_t> result{-100};
    auto start = Clock::now();
    std::thread waiting([&] { result = Mem_Read(4, 1234, 16, data); });
    // Reconnecting before the first send has arrived could let that send go to the new peer, and
    // no resend would be tested.
    ASSERT_TRUE(silent.WaitForCount(1, 2s));
    ASSERT_EQ(Mem_Connect("127.0.0.1", answering.Port(), 0), 1);
    waiting.join();
    double took = MillisecondsBetween(start, Clock::now());
    EXPECT_EQ(result.load(), 16);
    EXPECT_EQ(Bytes(data, data + 16), DataFor(1234, 16));
    // More than a second shows that the resend brought the answer. The counts below confirm one
    // send to each peer and that connecting itself sends them nothing.
    EXPECT_GT(took, 1000.0);
    EXPECT_LT(took, 1000 + Margin(500));
    EXPECT_EQ(silent.Count(), 1u);
    EXPECT_EQ(answering.Count(), 1u);
    Mem_Close();
}

using RequestsUnconnected = FreshClient;

TEST_F(RequestsUnconnected, EachKindFailsAfterAboutThreeSeconds) {
    auto start = Clock::now();
    std::uint8_t data[4] = {};
    std::int32_t results[3] = {};
    // The three kinds wait side by side, so the total stays near three seconds; one after another
    // they would take about nine and break the upper bound.
    std::thread reg([&] { results[0] = Mem_Reg(1); });
    std::thread read([&] { results[1] = Mem_Read(0, 0, 4, data); });
    std::thread write([&] { results[2] = Mem_Write(0, data, 0, 4); });
    reg.join();
    read.join();
    write.join();
    double took = MillisecondsBetween(start, Clock::now());
    EXPECT_EQ(results[0], -1);
    EXPECT_EQ(results[1], -1);
    EXPECT_EQ(results[2], -1);
    EXPECT_GT(took, 3000.0);
    EXPECT_LT(took, 3000 + Margin(600));
}

} // namespace

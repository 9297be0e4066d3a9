// Mem_Connect and Mem_Close keep the sockets-library references paired:
// every open takes one, every close of an endpoint (a failed one included)
// releases one; and neither takes nor releases one while connectionLock is
// held, since on Windows the start and the cleanup call into the loader,
// whose lock a thread waiting for connectionLock may hold.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "endpoint.h"
#include "fresh_threaded.h"
#include "platform.h"
#include "tavrix.h"
#include "test_seams.h"

using namespace tavrix;
using namespace tavrix::test;

namespace {

// Each start and cleanup asks another thread for a send, which takes
// connectionLock, and waits for it: a send that does not come through in
// time means the lock was held around the call.
std::atomic<int> callsUnderLock{0};
std::mutex sendersMutex;
std::vector<std::thread> senders;

void SendFromAnotherThread() {
    if (callsUnderLock.load() > 0) return; // once is enough to tell
    auto done = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard<std::mutex> hold(sendersMutex);
        senders.emplace_back([done] {
            std::uint8_t data[1] = {0};
            Mem_TransData(data, 1);
            done->store(true);
        });
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done->load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    if (!done->load()) callsUnderLock.fetch_add(1);
}

class SocketsReferences : public FreshClient {
  protected:
    void SetUp() override {
        FreshClient::SetUp();
        baseline = platform::Sockets_References();
        callsUnderLock.store(0);
        platform::Sockets_InjectCallHook(SendFromAnotherThread);
    }
    void TearDown() override {
        platform::Sockets_InjectCallHook(nullptr);
        std::lock_guard<std::mutex> hold(sendersMutex);
        for (std::thread& t : senders)
            t.join();
        senders.clear();
        FreshClient::TearDown();
    }
    std::int32_t baseline = 0;
};

enum Step { CONNECT, CONNECT_FAILING, CLOSE };
struct Sequence {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const Sequence& s, std::ostream* os) {
    *os << s.name;
}

class ReferenceSequences : public SocketsReferences,
                           public ::testing::WithParamInterface<Sequence> {};

// After every step the endpoint, failed or open, holds exactly one reference
// and no endpoint holds none.
TEST_P(ReferenceSequences, OneReferenceWhileAnEndpointIsHeld) {
    // A port in use, so that a connect to it fails in its bind.
    std::int32_t holder = Endpoint_Open(0, SOCKET_BUFFER_BYTES);
    ASSERT_TRUE(Endpoint_IsOpen(holder));
    std::int32_t port = platform::Socket_LocalPort(holder);
    std::int32_t base = baseline + 1;
    ASSERT_EQ(platform::Sockets_References(), base);

    int index = 0;
    for (Step step : GetParam().steps) {
        SCOPED_TRACE(index++);
        switch (step) {
        case CONNECT:
            EXPECT_EQ(Mem_Connect("127.0.0.1", 9, 0), 1);
            EXPECT_EQ(platform::Sockets_References(), base + 1);
            break;
        case CONNECT_FAILING:
            EXPECT_EQ(Mem_Connect("127.0.0.1", 9, port), -1);
            EXPECT_EQ(platform::Sockets_References(), base + 1) << "a failed open holds one too";
            break;
        case CLOSE:
            Mem_Close();
            EXPECT_EQ(platform::Sockets_References(), base);
            break;
        }
    }
    Mem_Close();
    EXPECT_EQ(platform::Sockets_References(), base);
    Endpoint_Close(holder);
    EXPECT_EQ(platform::Sockets_References(), baseline);
    EXPECT_EQ(callsUnderLock.load(), 0) << "a start or cleanup ran under connectionLock";
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, ReferenceSequences,
    ::testing::Values(Sequence{"ConnectClose", {CONNECT, CLOSE, CLOSE}},
                      Sequence{"FailedThenConnected", {CONNECT_FAILING, CONNECT_FAILING, CONNECT}},
                      Sequence{"ConnectedThenFailed", {CONNECT, CONNECT, CONNECT_FAILING, CLOSE}},
                      Sequence{"FailedThenClosed", {CONNECT_FAILING, CLOSE, CONNECT, CLOSE}}),
    [](const auto& info) { return std::string(info.param.name); });

// Connects and closes from several threads at once end with every reference
// released, none of them taken or released under the lock.
TEST_F(SocketsReferences, ConnectsAndClosesFromManyThreadsBalance) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([t] {
            for (int round = 0; round < 20; ++round) {
                if ((round + t) % 2 == 0)
                    Mem_Connect("127.0.0.1", 9, 0);
                else
                    Mem_Close();
            }
        });
    for (std::thread& t : threads)
        t.join();
    Mem_Close();
    EXPECT_EQ(platform::Sockets_References(), baseline);
    EXPECT_EQ(callsUnderLock.load(), 0) << "a start or cleanup ran under connectionLock";
}

} // namespace

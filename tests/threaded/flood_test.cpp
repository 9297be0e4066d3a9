// Datagrams the receiver refuses (another source address, a failed receive)
// must not hold up the peer's answers: the receiver goes on to the next
// waiting datagram in the same pass, up to a bound per pass, so that a flood
// costs it only a small share of a core. Linux only (getrusage per thread).
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

#include "client_fixture.h"

using namespace tavrix;
using namespace tavrix::test;

namespace {

double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A sender on 127.0.0.2 that aims `perSecond` 3-byte registration answers at
// a port, paced against its own start time, until it is destroyed.
class ForeignFlood {
  public:
    ForeignFlood(std::uint16_t port, int perSecond) : port_(port), perSecond_(perSecond) {
        platform::Sockets_Start();
        socket_ = platform::Socket_CreateUdp();
        const std::uint8_t foreign[4] = {127, 0, 0, 2};
        if (socket_ >= 0 && platform::Socket_Bind(socket_, foreign, 0) == 0) {
            platform::Socket_SetNonBlocking(socket_);
            thread_ = std::thread([this] { Run(); });
        }
    }
    ~ForeignFlood() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (socket_ >= 0) platform::Socket_Close(socket_);
        platform::Sockets_Cleanup();
    }

    bool Running() const { return thread_.joinable(); }
    std::int64_t Sent() const { return sent_.load(); }
    // Processor time the sender's own thread has used so far.
    double CpuSeconds() const { return cpuMicroseconds_.load() / 1e6; }

  private:
    void Run() {
        const std::uint8_t datagram[3] = {MSG_REGISTER_REPLY, 1, 0};
        const std::uint8_t loopback[4] = {127, 0, 0, 1};
        auto start = Clock::now();
        while (!stop_) {
            double elapsed = MillisecondsBetween(start, Clock::now()) / 1000.0;
            auto due = static_cast<std::int64_t>(elapsed * perSecond_);
            while (sent_.load() < due &&
                   platform::Socket_SendTo(socket_, datagram, 3, loopback, port_) == 3)
                sent_.fetch_add(1);
            cpuMicroseconds_ = static_cast<std::int64_t>(::CpuSeconds(RUSAGE_THREAD) * 1e6);
            std::this_thread::sleep_for(200us); // pacing, not waiting for anything
        }
    }

    std::uint16_t port_;
    int perSecond_;
    platform::SocketHandle socket_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<std::int64_t> sent_{0};
    std::atomic<std::int64_t> cpuMicroseconds_{0};
    std::thread thread_;
};

using Flood = ConnectedClient;

TEST_F(Flood, FromAForeignSenderLeavesEveryRegistrationAnswered) {
    if (!ForeignSourceIsSeen()) GTEST_SKIP() << FOREIGN_SOURCE_UNSEEN;
    peer.SetResponder([](const Datagram& d, ScriptedPeer& p) {
        if (d.bytes[0] == MSG_REGISTER) p.Reply(d, RegisterReply(2));
    });
    constexpr int PER_SECOND = 5000;
    constexpr int REQUESTS = 5;
    ForeignFlood flood(clientPort, PER_SECOND);
    ASSERT_TRUE(flood.Running());
    // Under way: the receive buffer holds a backlog of foreign datagrams.
    auto deadline = Clock::now() + 5s;
    while (flood.Sent() < PER_SECOND / 10 && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_GE(flood.Sent(), PER_SECOND / 10);

    double processStart = CpuSeconds(RUSAGE_SELF);
    double senderStart = flood.CpuSeconds();
    std::int64_t sentStart = flood.Sent();
    auto start = Clock::now();
    int answered = 0;
    double slowest = 0;
    for (int i = 0; i < REQUESTS; ++i) {
        auto before = Clock::now();
        std::int32_t result = Mem_Reg(1);
        double took = MillisecondsBetween(before, Clock::now());
        slowest = std::max(slowest, took);
        EXPECT_EQ(result, 2) << "request " << i << ": the peer's answer, not a foreign one";
        EXPECT_LT(took, Margin(500)) << "request " << i;
        if (result == 2) ++answered;
        std::this_thread::sleep_for(200ms); // spread the requests over the flood
    }
    double wall = MillisecondsBetween(start, Clock::now()) / 1000.0;
    double sentPerSecond = static_cast<double>(flood.Sent() - sentStart) / wall;
    double libraryShare =
        (CpuSeconds(RUSAGE_SELF) - processStart - (flood.CpuSeconds() - senderStart)) / wall;

    std::printf("foreign flood of %.0f/s: %d of %d answered, slowest %.1f ms, process CPU "
                "without the sender %.1f %% of a core\n",
                sentPerSecond, answered, REQUESTS, slowest, libraryShare * 100);
    RecordProperty("answered", answered);
    RecordProperty("slowest_ms", std::to_string(slowest));
    RecordProperty("cpu_share", std::to_string(libraryShare));
    EXPECT_EQ(answered, REQUESTS);
    EXPECT_GT(sentPerSecond, PER_SECOND / 2.0) << "the flood kept up its rate";
    // The receiver, the scripted peer's polling and the host's looks; a
    // receiver that spun on the flood would take a whole core.
    EXPECT_LT(libraryShare, 0.5);
}

// A receive that fails every time (the socket reporting an error at each
// call) is tried a bounded number of times per pass: the receiver still
// pauses, sees the stop request, and costs little.
std::atomic<std::int64_t> failedReceives{0};
bool FailEveryReceive() {
    failedReceives.fetch_add(1);
    return true;
}

class EndlessFailures : public ::testing::Test {
  protected:
    void TearDown() override {
        Mem_Close();
        platform::Socket_InjectReceiveFault(nullptr);
    }
};

TEST_F(EndlessFailures, AreTriedAtMostABoundedNumberOfTimesPerPass) {
    // With no scripted peer in the process, the receiver is the only caller.
    platform::Socket_InjectReceiveFault(FailEveryReceive);
    ASSERT_EQ(Mem_Connect("127.0.0.1", FreePort(), 0), 1);
    auto deadline = Clock::now() + 5s;
    while (failedReceives.load() == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_GT(failedReceives.load(), 0);

    double processStart = CpuSeconds(RUSAGE_SELF);
    std::int64_t from = failedReceives.load();
    auto start = Clock::now();
    std::this_thread::sleep_for(500ms);
    std::int64_t tries = failedReceives.load() - from;
    double wall = MillisecondsBetween(start, Clock::now()) / 1000.0;
    double share = (CpuSeconds(RUSAGE_SELF) - processStart) / wall;
    auto stopping = Clock::now();
    Mem_Close();
    double stopMs = MillisecondsBetween(stopping, Clock::now());

    // Passes of about 1 ms each, never more than one a millisecond.
    double perPass = static_cast<double>(tries) / (wall * 1000.0);
    std::printf("failing receives: %.1f tries per millisecond, CPU %.1f %% of a core, "
                "stop in %.1f ms\n",
                perPass, share * 100, stopMs);
    EXPECT_LE(perPass, RECEIVE_TRIES_PER_PASS * 1.05);
    EXPECT_GT(perPass, 1.0) << "the failures are tried again within a pass";
    EXPECT_LT(share, 0.5);
    EXPECT_LT(stopMs, Margin(200));
}

} // namespace

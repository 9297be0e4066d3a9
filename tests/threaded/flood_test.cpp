// Floods must not hold up the peer's answers: the receiver goes on past
// datagrams it refuses (another source address, a failed receive) and past
// the peer's own that it drops (they answer nothing and push nothing) in the
// same pass, up to a bound per pass, so that a flood costs it only a small
// share of a core. Linux only (getrusage per thread, the system's count of
// datagrams dropped at the receive buffer).
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

#include "client_fixture.h"
#include "receive_buffer_drops.h"

using namespace tavrix;
using namespace tavrix::test;

namespace {

double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A sender bound to `source` (port 0) that aims `perSecond` copies of
// `datagram` at a port of 127.0.0.1, paced against its own start time,
// until it is destroyed.
class FloodSender {
  public:
    FloodSender(const std::uint8_t source[4], std::uint16_t port, int perSecond, Bytes datagram)
        : port_(port), perSecond_(perSecond), datagram_(std::move(datagram)) {
        platform::Sockets_Start();
        socket_ = platform::Socket_CreateUdp();
        if (socket_ >= 0 && platform::Socket_Bind(socket_, source, 0) == 0) {
            platform::Socket_SetNonBlocking(socket_);
            thread_ = std::thread([this] { Run(); });
        }
    }
    ~FloodSender() {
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
        const std::uint8_t loopback[4] = {127, 0, 0, 1};
        const auto size = static_cast<std::int32_t>(datagram_.size());
        auto start = Clock::now();
        while (!stop_) {
            double elapsed = MillisecondsBetween(start, Clock::now()) / 1000.0;
            auto due = static_cast<std::int64_t>(elapsed * perSecond_);
            while (sent_.load() < due && platform::Socket_SendTo(socket_, datagram_.data(), size,
                                                                 loopback, port_) == size)
                sent_.fetch_add(1);
            cpuMicroseconds_ = static_cast<std::int64_t>(::CpuSeconds(RUSAGE_THREAD) * 1e6);
            std::this_thread::sleep_for(200us); // pacing, not waiting for anything
        }
    }

    std::uint16_t port_;
    int perSecond_;
    Bytes datagram_;
    platform::SocketHandle socket_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<std::int64_t> sent_{0};
    std::atomic<std::int64_t> cpuMicroseconds_{0};
    std::thread thread_;
};

constexpr std::uint8_t PEER_ADDRESS[4] = {127, 0, 0, 1}; // another port than the peer's
constexpr std::uint8_t FOREIGN_ADDRESS[4] = {127, 0, 0, 2};

struct FloodCase {
    const char* name;
    const std::uint8_t* source;
    int perSecond;
    Bytes datagram;
};
void PrintTo(const FloodCase& c, std::ostream* os) {
    *os << c.name;
}

// While a registration waits: answers from another address, and from the
// peer's own address datagrams that neither answer it nor push anything.
const FloodCase FLOOD_CASES[] = {
    {"ForeignAnswers", FOREIGN_ADDRESS, 5000, B({MSG_REGISTER_REPLY, 1, 0})},
    {"PeerTypeByteAlone", PEER_ADDRESS, 2000, B({MSG_DATA})},
    {"PeerUnknownType", PEER_ADDRESS, 5000, B({9, 0, 0})},
    {"PeerAnswerNoRequestAwaits", PEER_ADDRESS, 5000, B({MSG_WRITE_REPLY, 1, 0, 0, 0, 0, 0, 0, 1})},
    {"PeerShortAnswer", PEER_ADDRESS, 5000, B({MSG_REGISTER_REPLY})},
};

class Flood : public ConnectedClient, public ::testing::WithParamInterface<FloodCase> {};

// A request that needed more than its first send, or was slow, is the
// library's fault only when the system dropped nothing at the receive buffer
// meanwhile: then the answer waited there unseen (a starved receiver). With
// drops the answer may have been one of them (a receiver that got no
// processor for a while, on a loaded machine); that is counted, and the
// drops over the whole flood must stay a small share of it, as they do for a
// receiver that keeps up.
TEST_P(Flood, LeavesEveryRegistrationAnsweredAtItsFirstSend) {
    const FloodCase& c = GetParam();
    if (c.source == FOREIGN_ADDRESS && !ForeignSourceIsSeen())
        GTEST_SKIP() << FOREIGN_SOURCE_UNSEEN;
    peer.SetResponder([](const Datagram& d, ScriptedPeer& p) {
        if (d.bytes[0] == MSG_REGISTER) p.Reply(d, RegisterReply(2));
    });
    constexpr int REQUESTS = 5;
    ASSERT_GE(ReceiveBufferDrops(clientPort), 0) << "the endpoint is listed in /proc/net/udp";
    FloodSender flood(c.source, clientPort, c.perSecond, c.datagram);
    ASSERT_TRUE(flood.Running());
    // Under way: the receive buffer holds a backlog of the flood.
    auto deadline = Clock::now() + 5s;
    while (flood.Sent() < c.perSecond / 10 && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_GE(flood.Sent(), c.perSecond / 10);

    double processStart = CpuSeconds(RUSAGE_SELF);
    double senderStart = flood.CpuSeconds();
    std::int64_t sentStart = flood.Sent();
    std::int64_t dropsStart = ReceiveBufferDrops(clientPort);
    auto start = Clock::now();
    int firstSend = 0, afterDrops = 0;
    double slowest = 0;
    for (int i = 0; i < REQUESTS; ++i) {
        std::size_t requestsBefore = Sent(MSG_REGISTER).size();
        std::int64_t dropsBefore = ReceiveBufferDrops(clientPort);
        auto before = Clock::now();
        std::int32_t result = Mem_Reg(1);
        double took = MillisecondsBetween(before, Clock::now());
        std::size_t sends = Sent(MSG_REGISTER).size() - requestsBefore;
        bool dropped = ReceiveBufferDrops(clientPort) > dropsBefore;
        slowest = std::max(slowest, took);
        if (result == 2 && sends == 1 && took < Margin(500)) {
            ++firstSend;
        } else if (dropped) {
            ++afterDrops;
        } else {
            ADD_FAILURE() << "request " << i << ": result " << result << " after " << sends
                          << " sends and " << took
                          << " ms with nothing dropped at the buffer: the answer waited unseen";
        }
        if (result != -1) {
            EXPECT_EQ(result, 2) << "request " << i << ": the peer's answer";
        }
        std::this_thread::sleep_for(100ms); // spread the requests over the flood
    }
    double wall = MillisecondsBetween(start, Clock::now()) / 1000.0;
    std::int64_t sent = flood.Sent() - sentStart;
    std::int64_t drops = ReceiveBufferDrops(clientPort) - dropsStart;
    double libraryShare =
        (CpuSeconds(RUSAGE_SELF) - processStart - (flood.CpuSeconds() - senderStart)) / wall;

    std::printf("%s at %.0f/s: %d of %d answered at the first send, %d after drops at the "
                "buffer; slowest %.1f ms; %lld of %lld dropped at the buffer; process CPU "
                "without the sender %.1f %% of a core\n",
                c.name, sent / wall, firstSend, REQUESTS, afterDrops, slowest,
                static_cast<long long>(drops), static_cast<long long>(sent), libraryShare * 100);
    RecordProperty("first_send", firstSend);
    RecordProperty("slowest_ms", std::to_string(slowest));
    RecordProperty("buffer_drops", std::to_string(drops));
    RecordProperty("cpu_share", std::to_string(libraryShare));
    EXPECT_GT(sent / wall, c.perSecond / 2.0) << "the flood kept up its rate";
    // A receiver that keeps up drops nothing at this rate but while it gets
    // no processor; one that takes a datagram a pass leaves half or more of
    // it to be dropped.
    EXPECT_LE(drops, sent / 4) << "the receiver falls behind the flood";
    // The receiver, the scripted peer's polling and the host's looks; a
    // receiver that spun on the flood would take a whole core.
    EXPECT_LT(libraryShare, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Sources, Flood, ::testing::ValuesIn(FLOOD_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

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

// Both builds, loaded as a host loads them, against the server running in
// this process on loopback; a scripted peer plays the second client.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "client_binding.h"
#include "fault_injection.h"
#include "scripted_peer.h"
#include "server_loop.h"
#include "wire.h"

namespace tavrix::tools {

void PrintTo(Build build, std::ostream* os) {
    *os << Build_Name(build);
}

namespace {

using server::ServerOptions;
using test::B;
using test::Bytes;
using test::Pattern;
using test::operator+;
using namespace std::chrono_literals;

// tavrix-server on its own thread, verbose into a temporary file.
class InProcessServer {
  public:
    explicit InProcessServer(ServerOptions options = {}) : log_(std::tmpfile()) {
        options.verbose = true;
        thread_ = std::thread([this, options] {
            std::string error;
            bool ran = server::Server_Run(
                options, stop_,
                [this](const server::ClientAddress& listening) {
                    std::lock_guard<std::mutex> hold(mutex_);
                    port_ = listening.port;
                    ready_.notify_all();
                },
                log_, error);
            if (!ran) std::fprintf(stderr, "server: %s\n", error.c_str());
            std::lock_guard<std::mutex> hold(mutex_);
            finished_ = true;
            ready_.notify_all();
        });
        std::unique_lock<std::mutex> hold(mutex_);
        ready_.wait_for(hold, 10s, [this] { return port_ != 0 || finished_; });
    }
    ~InProcessServer() {
        Stop();
        std::fclose(log_);
    }

    std::uint16_t Port() const { return port_; }

    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    // The verbose log; stops the server first.
    std::string Log() {
        Stop();
        std::string text;
        std::rewind(log_);
        char line[512];
        while (std::fgets(line, sizeof line, log_))
            text += line;
        return text;
    }

  private:
    std::FILE* log_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable ready_;
    std::uint16_t port_ = 0;
    bool finished_ = false;
    std::thread thread_;
};

std::size_t CountOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

ServerOptions WithAreaBytes(std::uint32_t bytes) {
    ServerOptions options;
    options.areaBytes = bytes;
    return options;
}

// What a pushed message gave the host, in the shape of the direct build.
struct Pushed {
    std::uint8_t area;
    std::uint32_t address;
    Bytes data;
    Bytes raw; // threaded build: as delivered
};

class BothBuilds : public testing::TestWithParam<Build> {
  protected:
    void SetUp() override {
        const char* path = GetParam() == Build::Threaded ? TAVRIX_TEST_THREADED_LIBRARY
                                                         : TAVRIX_TEST_DIRECT_LIBRARY;
        std::string error;
        ASSERT_TRUE(ClientApi_Load(GetParam(), path, api, error)) << error;
    }
    void TearDown() override {
        if (api.close != nullptr) api.close();
        ClientApi_Unload(api);
    }

    void Connect(const InProcessServer& server) {
        ASSERT_NE(server.Port(), 0);
        ASSERT_EQ(api.connect("127.0.0.1", server.Port(), 0), 1);
    }

    std::optional<Pushed> AwaitPushed(std::chrono::milliseconds timeout = 3s) {
        static std::uint8_t buffer[MAX_DATAGRAM];
        auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (api.build == Build::Threaded) {
                std::int32_t n = api.receiveThreaded(buffer);
                if (n > 0) {
                    Bytes raw(buffer, buffer + n);
                    if (raw.size() >= 7 && raw.size() == 7u + Wire_Read16(buffer + 5))
                        return Pushed{raw[0], Wire_Read32(buffer + 1),
                                      Bytes(raw.begin() + 7, raw.end()), raw};
                    return Pushed{0, 0, Bytes(raw.begin() + 2, raw.end()), raw};
                }
            } else {
                std::uint8_t area = 0;
                std::uint32_t address = 0;
                std::int32_t n = api.receiveDirect(&area, &address, buffer);
                if (n > 0) return Pushed{area, address, Bytes(buffer, buffer + n), {}};
            }
            std::this_thread::sleep_for(1ms);
        }
        return std::nullopt;
    }

    ClientApi api;
};

std::string BuildName(const testing::TestParamInfo<Build>& info) {
    return info.param == Build::Threaded ? "Threaded" : "Direct";
}

TEST_P(BothBuilds, RegisterWriteAndReadBack) {
    InProcessServer server;
    Connect(server);
    EXPECT_EQ(api.reg(5), 1);
    EXPECT_EQ(api.reg(6), 2); // the same address and port

    Bytes block = Pattern(100, 7);
    EXPECT_EQ(api.write(3, block.data(), 0x200, 100), 1);
    std::uint8_t back[MAX_BLOCK] = {};
    ASSERT_EQ(api.read(3, 0x200, 100, back), 100);
    EXPECT_EQ(Bytes(back, back + 100), block);

    // The largest block, at the very end of the area; area 4 stays zero.
    Bytes big = Pattern(MAX_BLOCK, 1);
    std::int32_t end = 65536 - MAX_BLOCK;
    EXPECT_EQ(api.write(255, big.data(), end, MAX_BLOCK), 1);
    ASSERT_EQ(api.read(255, end, MAX_BLOCK, back), MAX_BLOCK);
    EXPECT_EQ(Bytes(back, back + MAX_BLOCK), big);
    ASSERT_EQ(api.read(4, 0x200, 100, back), 100);
    EXPECT_EQ(Bytes(back, back + 100), Bytes(100, 0));
}

TEST_P(BothBuilds, WritesAndDataReachTheOtherRegisteredClient) {
    InProcessServer server;
    Connect(server);
    ASSERT_EQ(api.reg(1), 1);
    test::ScriptedPeer other;
    other.SendTo(server.Port(), B({6, 9}));
    ASSERT_TRUE(other.WaitForCount(1, 3s));
    EXPECT_EQ(other.Received()[0].bytes, B({7, 1}));

    // From the library to the other client.
    Bytes five = B({1, 2, 3, 4, 5});
    ASSERT_EQ(api.write(4, five.data(), 0x10, 5), 1);
    ASSERT_EQ(api.transData(five.data(), 3), 1);
    ASSERT_TRUE(other.WaitForCount(3, 3s));
    EXPECT_EQ(other.Received()[1].bytes, B({3, 4, 0x10, 0, 0, 0, 5, 0}) + five);
    EXPECT_EQ(other.Received()[2].bytes, B({5, 3, 0, 1, 2, 3}));

    // From the other client to the library.
    other.SendTo(server.Port(), B({3, 9, 0x34, 0x12, 0, 0, 2, 0, 0xAA, 0xBB}));
    std::optional<Pushed> write = AwaitPushed();
    ASSERT_TRUE(write.has_value());
    EXPECT_EQ(write->area, 9);
    EXPECT_EQ(write->address, 0x1234u);
    EXPECT_EQ(write->data, B({0xAA, 0xBB}));
    if (GetParam() == Build::Threaded) {
        EXPECT_EQ(write->raw, B({9, 0x34, 0x12, 0, 0, 2, 0, 0xAA, 0xBB}));
    }

    other.SendTo(server.Port(), B({5, 4, 0, 'd', 'a', 't', 'a'}));
    std::optional<Pushed> data = AwaitPushed();
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->area, 0);
    EXPECT_EQ(data->address, 0u);
    EXPECT_EQ(data->data, B({'d', 'a', 't', 'a'}));

    // The writer got its answer, not its own push: the server handles one
    // datagram at a time, so a push to the writer would come before the
    // answer to its next request.
    ASSERT_TRUE(other.WaitForCount(4, 3s));
    EXPECT_EQ(other.Received()[3].bytes, B({4, 9, 0x34, 0x12, 0, 0, 2, 0, 1}));
    other.SendTo(server.Port(), B({6, 9}));
    ASSERT_TRUE(other.WaitForCount(5, 3s));
    EXPECT_EQ(other.Received()[4].bytes, B({7, 2})) << "already registered";
}

TEST_P(BothBuilds, BlocksOutsideTheArea) {
    InProcessServer server(WithAreaBytes(4096));
    Connect(server);
    Bytes ten = Pattern(10);
    EXPECT_EQ(api.write(1, ten.data(), 4090, 10), 0); // status 0: not stored
    std::uint8_t back[16] = {};
    EXPECT_EQ(api.read(1, 4090, 10, back), -1); // never answered
    // The client is not stuck, and nothing was stored.
    ASSERT_EQ(api.read(1, 4086, 10, back), 10);
    EXPECT_EQ(Bytes(back, back + 10), Bytes(10, 0));

    std::string log = server.Log();
    std::size_t sends = GetParam() == Build::Threaded ? 3 : 1;
    EXPECT_EQ(CountOf(log, "block outside the area"), sends) << log;
    EXPECT_EQ(CountOf(log, "status 0"), 1u) << log;
}

TEST_P(BothBuilds, DelayedAnswers) {
    ServerOptions options;
    options.delayMs = 1300; // beyond one wait, within three
    InProcessServer server(options);
    Connect(server);
    std::uint8_t back[8];
    auto start = std::chrono::steady_clock::now();
    std::int32_t result = api.read(0, 0, 8, back);
    double ms = test::MillisecondsBetween(start, std::chrono::steady_clock::now());
    if (GetParam() == Build::Threaded) {
        EXPECT_EQ(result, 8); // the answer to the first send, taken after the resend
        EXPECT_GE(ms, 1250);
    } else {
        EXPECT_EQ(result, -1);
    }
}

INSTANTIATE_TEST_SUITE_P(Loopback, BothBuilds, testing::Values(Build::Threaded, Build::Direct),
                         BuildName);

// Dropped requests with --drop 0.5 --seed 1: the drops are known in advance
// from the same generator, so each result is predicted exactly. The threaded
// build completes every request unless all three sends go; the direct build
// reports -1 for each request whose one send went.
class DroppedRequests : public BothBuilds {};

TEST_P(DroppedRequests, ThreadedResendsDirectGivesUp) {
    ServerOptions options;
    options.dropPerMillion = server::PER_MILLION / 2;
    options.seed = 1;
    InProcessServer server(options);
    Connect(server);

    server::FaultInjector draws(options.dropPerMillion, options.seed);
    const int sendsPerRequest = GetParam() == Build::Threaded ? 3 : 1;
    int resent = 0, lost = 0;
    auto expectAnswered = [&] {
        for (int send = 0; send < sendsPerRequest; ++send) {
            if (!draws.DropNext()) {
                resent += send > 0;
                return true;
            }
        }
        ++lost;
        return false;
    };

    Bytes block = Pattern(32, 3);
    bool stored = expectAnswered();
    EXPECT_EQ(api.write(2, block.data(), 0, 32), stored ? 1 : -1);
    for (int i = 0; i < 4; ++i) {
        std::uint8_t back[32] = {};
        bool answered = expectAnswered();
        ASSERT_EQ(api.read(2, 0, 32, back), answered ? 32 : -1) << "read " << i;
        if (answered) {
            EXPECT_EQ(Bytes(back, back + 32), stored ? block : Bytes(32, 0));
        }
    }
    // The seed gives the case each build is there to show.
    if (GetParam() == Build::Threaded) {
        EXPECT_GT(resent, 0);
        EXPECT_EQ(lost, 0);
    } else {
        EXPECT_GT(lost, 0);
    }
    EXPECT_GT(CountOf(server.Log(), "fault injection"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Seed1, DroppedRequests, testing::Values(Build::Threaded, Build::Direct),
                         BuildName);

TEST(ServerRobustness, BadDatagramsAreDroppedAndServingGoesOn) {
    InProcessServer server;
    test::ScriptedPeer client;
    for (const Bytes& bad :
         {Bytes{}, Bytes(9000, 3), B({9, 1}), B({1, 0, 0}), B({2, 0, 0, 0, 0, 0, 0, 0}),
          B({3, 0, 0, 0, 0, 0, 5, 0, 1}), B({5, 9, 0, 1}), B({6})})
        client.SendTo(server.Port(), bad);
    client.SendTo(server.Port(), B({6, 1}));
    // The server handles one datagram at a time, in order: an answer to a
    // bad one would come before the registration's.
    ASSERT_TRUE(client.WaitForCount(1, 3s));
    EXPECT_EQ(client.Received()[0].bytes, B({7, 1})) << "only the registration is answered";
    std::string log = server.Log();
    EXPECT_EQ(CountOf(log, " drop "), 8u) << log;
    EXPECT_EQ(CountOf(log, "oversized"), 1u) << log;
}

} // namespace
} // namespace tavrix::tools

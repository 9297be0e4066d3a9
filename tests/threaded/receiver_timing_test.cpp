// The receiver thread's pace: one pass, one receive, per pause of about 1 ms,
// with the thread's timer slack tightened so that the pause is not stretched.
// A host thread that waits in a confirmed request gets its own slack back.
// Linux only (timer slack).
#include <sys/prctl.h>

#include <algorithm>
#include <cstdio>

#include "client_fixture.h"

using namespace tavrix;
using namespace tavrix::test;

namespace {

// The fault seam is called once per receive, that is once per pass. With no
// scripted peer in the process, the receiver thread is its only caller.
constexpr int MAX_PASSES = 4000;
std::atomic<int> passes{0};
std::int64_t passTimes[MAX_PASSES];
std::atomic<int> receiverSlack{-1};

bool RecordPass() {
    int n = passes.fetch_add(1);
    if (n < MAX_PASSES) passTimes[n] = Clock::now().time_since_epoch().count();
    if (n == 0) receiverSlack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    return false;
}

using ReceiverTiming = FreshClient;

TEST_F(ReceiverTiming, IdlesAtAboutOnePassPerMillisecondWithTightSlack) {
    platform::Socket_InjectReceiveFault(RecordPass);
    ASSERT_EQ(Mem_Connect("127.0.0.1", FreePort(), 0), 1);
    std::this_thread::sleep_for(200ms); // let it settle
    int from = passes.load();
    auto start = Clock::now();
    std::this_thread::sleep_for(1000ms);
    int count = passes.load() - from;
    double seconds = MillisecondsBetween(start, Clock::now()) / 1000.0;
    Mem_Close();
    platform::Socket_InjectReceiveFault(nullptr);

    double rate = count / seconds;
    EXPECT_EQ(receiverSlack.load(), 1) << "the receiver thread's slack is 1 ns";
    // Bounds wide enough for a loaded machine, where passes wait for a core;
    // the exact figures are printed and recorded.
    EXPECT_GT(rate, 250.0) << "about one pass per millisecond";
    EXPECT_LT(rate, 1050.0) << "never more than one pass per millisecond";

    int recorded = std::min(passes.load(), MAX_PASSES);
    ASSERT_GT(recorded, 500);
    std::vector<double> pauses;
    for (int i = 1; i < recorded; ++i)
        pauses.push_back((passTimes[i] - passTimes[i - 1]) / 1e6);
    std::sort(pauses.begin(), pauses.end());
    double p50 = pauses[pauses.size() / 2];
    double p90 = pauses[pauses.size() * 9 / 10];
    std::printf("receiver passes: %.0f per second; pause p50 %.3f ms, p90 %.3f ms\n", rate, p50,
                p90);
    RecordProperty("passes_per_second", std::to_string(rate));
    RecordProperty("pause_p50_ms", std::to_string(p50));
    EXPECT_GE(p50, 0.99);
    EXPECT_LT(p50, 1.5);
}

using HostSlack = ConnectedClient;

TEST_F(HostSlack, IsRestoredAfterAConfirmedRequest) {
    peer.SetResponder(
        [](const Datagram& d, ScriptedPeer& p) { p.Reply(d, ReadReply(d.bytes, Pattern(4))); });
    for (unsigned long slack : {200'000UL, 50'000UL, 1UL}) {
        ASSERT_EQ(prctl(PR_SET_TIMERSLACK, slack, 0, 0, 0), 0);
        std::uint8_t data[4];
        EXPECT_EQ(Mem_Read(1, 2, 4, data), 4);
        EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), static_cast<int>(slack)) << slack;
        EXPECT_EQ(Mem_Read(1, 2, 99999, data), 0);
        EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), static_cast<int>(slack))
            << "refused: " << slack;
    }
}

} // namespace

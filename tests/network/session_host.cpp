// The network tests' host of the session build. In the client's namespace it
// runs one mode against the reference server and prints what it saw for the
// driver (netlab.py), which judges it:
//   --mode traffic: the main lane on one session and, with --hot-reads, the
//                   hot lane on another and, with --single-requests, the
//                   single lane on a third, with a server of its own, at once;
//   --mode link:    the link record through a cut and a restore.
#include <chrono>
#include <cstdio>
#include <thread>

#include "block_layout.h"
#include "host_arguments.h"
#include "lane_counts.h"
#include "lanes.h"
#include "session_lanes.h"
#include "tavrix_session.h"

using namespace tavrix::netlab;

namespace {

// A session on local port `--<portName>` with the sends of the command line
// and a wait per send of `waitMs`, to the server's port `--<serverPortName>`;
// the default window of 16 requests holds a lane's threads.
std::int32_t OpenSession(const HostArguments& args, const char* portName,
                         const char* serverPortName, std::int32_t waitMs) {
    TavrixOptions options{};
    options.size = sizeof(options);
    options.waitMs = waitMs;
    options.sends = args.Number("sends", 2, 1, 100);
    std::int32_t localPort = args.Number(portName, 0, 0, 65535);
    std::int32_t session = Tavrix_Open(
        args.Text("server").c_str(), args.Number(serverPortName, 0, 1, 65535), localPort, &options);
    if (session <= 0) {
        std::fprintf(stderr, "netlab host: Tavrix_Open on local port %d: %s\n", localPort,
                     Tavrix_ResultText(session));
    }
    return session;
}

// Waits, at most 3 s, until nothing has come from the server for `quietMs`:
// then every copy and late answer that the network still held has come, and
// the link record counts all that the session will ever take in.
void AwaitQuiet(std::int32_t session, std::int32_t quietMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    TavrixLink link{};
    link.size = sizeof(link);
    while (Tavrix_Link(session, &link) >= 0 && link.msSinceHeard >= 0 &&
           link.msSinceHeard < quietMs && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

int RunTraffic(const HostArguments& args) {
    ParallelLaneSettings main;
    main.threads = args.Number("threads", 8, 1, 12);
    main.requests = args.Number("requests", 300, 1, 100000);
    main.blocks = args.Number("blocks", 48, 1, 1000);
    main.lengths = BlockLengths_Parse(args.Text("lengths"));
    main.seed = static_cast<std::uint64_t>(args.Number("seed", 1, 0, 1 << 30));
    // The time an ended request of the session can still be answered, and a
    // little over for the clocks' steps.
    std::int32_t waitMs = args.Number("wait-ms", 50, 1, 600000);
    main.holdMs = waitMs + 5;
    main.deadlineMs = args.Number("deadline-ms", 90000, 1, 600000);
    std::int32_t mainSession = OpenSession(args, "main-port", "port", waitMs);
    if (mainSession <= 0) return 1;

    // One request at a time, to a server no other lane uses: what the session
    // lets out towards a server after a timeout is never less than one, so
    // each of its requests gets all of its sends.
    SequentialLaneSettings single;
    single.requests = args.Number("single-requests", 0, 0, 100000);
    single.blocks = main.blocks;
    single.lengths = main.lengths;
    single.seed = main.seed + 1;
    std::int32_t singleWaitMs = args.Number("single-wait-ms", waitMs, 1, 600000);
    std::int32_t singleSession = 0;
    if (single.requests > 0) {
        singleSession = OpenSession(args, "single-port", "single-server-port", singleWaitMs);
        if (singleSession <= 0) return 1;
    }

    HotLaneSettings hot;
    hot.reads = args.Number("hot-reads", 0, 0, 100000);
    hot.block = static_cast<std::uint32_t>(args.Number("hot-block", 2000, 0, 4095));
    hot.length = args.Number("hot-length", 64, 16, 4096);
    std::int32_t hotSession = 0;
    if (hot.reads > 0) {
        hotSession = OpenSession(args, "hot-port", "port", waitMs);
        if (hotSession <= 0) return 1;
    }

    LaneCounts mainCounts, hotReads, hotWrites, singleCounts;
    std::thread hotLane, singleLane;
    BlockCalls hotCalls = SessionCalls(hotSession);
    BlockCalls singleCalls = SessionCalls(singleSession);
    if (hot.reads > 0)
        hotLane = std::thread([&] { HotLane_Run(hot, hotCalls, hotReads, hotWrites); });
    if (single.requests > 0)
        singleLane = std::thread([&] { SequentialLane_Run(single, singleCalls, singleCounts); });
    ParallelLane_Run(main, SessionCalls(mainSession), mainCounts);
    if (hotLane.joinable()) hotLane.join();
    if (singleLane.joinable()) singleLane.join();
    AwaitQuiet(mainSession, waitMs);
    if (hot.reads > 0) AwaitQuiet(hotSession, waitMs);
    if (single.requests > 0) AwaitQuiet(singleSession, singleWaitMs);

    LaneCounts_Print("main", mainCounts);
    SessionLink_Print("main", mainSession);
    if (hot.reads > 0) {
        LaneCounts_Print("hot_reads", hotReads);
        LaneCounts_Print("hot_writes", hotWrites);
        SessionLink_Print("hot", hotSession);
        Tavrix_Close(hotSession);
    }
    if (single.requests > 0) {
        LaneCounts_Print("single", singleCounts);
        SessionLink_Print("single", singleSession);
        Tavrix_Close(singleSession);
    }
    Tavrix_Close(mainSession);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    HostArguments args(argc, argv);
    const std::string& mode = args.Text("mode");
    if (mode == "traffic") return RunTraffic(args);
    if (mode == "link") {
        std::int32_t session =
            OpenSession(args, "main-port", "port", args.Number("wait-ms", 50, 1, 600000));
        if (session <= 0) return 1;
        bool ran = LinkCheck_Run(session);
        Tavrix_Close(session);
        return ran ? 0 : 1;
    }
    std::fprintf(stderr, "netlab host: unknown --mode %s\n", mode.c_str());
    return 2;
}

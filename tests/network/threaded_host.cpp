// The network tests' host of the threaded build: one client per process (the
// build keeps one endpoint a process), so the driver runs several at once. In
// the client's namespace it runs one mode against the reference server and
// prints what it saw for the driver (netlab.py), which judges it:
//   --mode sequential: the sequential lane over its own blocks;
//   --mode hot:        the hot lane, its counts named after --lane;
//   --mode link:       a read before a cut, while cut and once restored.
#include <cstdio>
#include <string>

#include "block_layout.h"
#include "driver_steps.h"
#include "host_arguments.h"
#include "lane_counts.h"
#include "lanes.h"
#include "tavrix.h"

using namespace tavrix::netlab;

namespace {

// Mem_Read and Mem_Write; a 0 for a length above 0 is a refusal, nothing sent.
BlockCalls ThreadedCalls() {
    BlockCalls calls;
    calls.read = [](std::uint32_t address, std::int32_t length, std::uint8_t* into) {
        std::int32_t result = Mem_Read(TEST_AREA, static_cast<std::int32_t>(address), length, into);
        return result == 0 && length > 0 ? RESULT_REFUSED : result;
    };
    calls.write = [](std::uint32_t address, std::int32_t length, const std::uint8_t* from) {
        return Mem_Write(TEST_AREA, from, static_cast<std::int32_t>(address), length);
    };
    return calls;
}

// The result of one read of block 0, printed as `netlab link.<phase>.result`.
void ReadPhase(const char* phase) {
    std::uint8_t buffer[16];
    std::string name = std::string("link.") + phase + ".result";
    Report_Print(name.c_str(), Mem_Read(TEST_AREA, 0, sizeof(buffer), buffer));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    HostArguments args(argc, argv);
    std::int32_t connected =
        Mem_Connect(args.Text("server").c_str(), args.Number("port", 0, 1, 65535),
                    args.Number("local-port", 0, 0, 65535));
    if (connected != 1) {
        std::fprintf(stderr, "netlab host: Mem_Connect failed (%d)\n", connected);
        return 1;
    }
    const std::string& mode = args.Text("mode");
    int status = 0;
    if (mode == "sequential") {
        SequentialLaneSettings lane;
        lane.requests = args.Number("requests", 25, 1, 100000);
        lane.firstBlock = static_cast<std::uint32_t>(args.Number("first-block", 0, 0, 4000));
        lane.blocks = args.Number("blocks", 16, 1, 1000);
        lane.lengths = BlockLengths_Parse(args.Text("lengths"));
        lane.seed = static_cast<std::uint64_t>(args.Number("seed", 1, 0, 1 << 30));
        LaneCounts counts;
        SequentialLane_Run(lane, ThreadedCalls(), counts);
        LaneCounts_Print("main", counts);
    } else if (mode == "hot") {
        HotLaneSettings hot;
        hot.reads = args.Number("hot-reads", 25, 1, 100000);
        hot.block = static_cast<std::uint32_t>(args.Number("hot-block", 2000, 0, 4095));
        hot.length = args.Number("hot-length", 64, 16, 4096);
        hot.gapMs = args.Number("gap-ms", 0, 0, 1000);
        const std::string& lane = args.Text("lane");
        LaneCounts reads, writes;
        HotLane_Run(hot, ThreadedCalls(), reads, writes);
        LaneCounts_Print((lane + "_reads").c_str(), reads);
        LaneCounts_Print((lane + "_writes").c_str(), writes);
    } else if (mode == "link") {
        ReadPhase("open");
        if (DriverStep_Await("cut")) ReadPhase("cut");
        if (DriverStep_Await("restore")) ReadPhase("restored");
    } else {
        std::fprintf(stderr, "netlab host: unknown --mode %s\n", mode.c_str());
        status = 2;
    }
    Mem_Close();
    return status;
}

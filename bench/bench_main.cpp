// tavrix benchmarks: both builds side by side with the raw socket, each
// figure printed as a ratio to its floor. Run with tools/bench.sh.
#include <benchmark/benchmark.h>

#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "allocation_counter.h"
#include "bench_peer.h"
#include "flood.h"
#include "library.h"

using namespace bench;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Created first in main, since both builds need its port to connect.
BenchPeer* peer;
Library threaded;
Library direct;
// One shared buffer: reads and receives fill it, writes and data messages send from it.
std::uint8_t block[8000];

// Must fit in one byte: the hand-made requests below carry it as a low byte followed by a zero
// high byte.
constexpr int READ_BYTES = 16;
constexpr std::uint32_t PEER_ADDRESS = 0x7F000001;    // 127.0.0.1
constexpr std::uint32_t FOREIGN_ADDRESS = 0x7F000002; // 127.0.0.2
constexpr int FLOOD_REQUESTS = 30;

// The source text is more than a label: the closing summary picks out its runs by comparing it
// with "foreign".
struct FloodRun {
    const char* source;
    // The rate asked for; the rate reached is in figures.sentPerSecond.
    int rate, bytes;
    FloodFigures figures;
};

// --flood_rates=5000,50000,...: the foreign flood rates to measure, taken out
// of the arguments before Google Benchmark reads them.
std::vector<int> FloodRates(int& argc, char** argv) {
    // Used only when the flag is absent. Each occurrence of the flag clears the list, so the last
    // one wins.
    std::vector<int> rates = {5000, 50000, 60000, 100000, 200000};
    const std::string flag = "--flood_rates=";
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        if (argument.rfind(flag, 0) != 0) continue;
        rates.clear();
        std::size_t at = flag.size();
        while (at < argument.size()) {
            // For "--flood_rates=5000,50000" the values start at 14: the comma at 18 yields
            // "5000", then at is 19, no further comma is found, and the end at 24 yields "50000".
            std::size_t comma = argument.find(',', at);
            if (comma == std::string::npos) comma = argument.size();
            rates.push_back(std::stoi(argument.substr(at, comma - at)));
            at = comma + 1;
        }
        // Closes the gap, then steps i back so that the argument that has moved into this slot is
        // looked at as well.
        for (int j = i; j + 1 < argc; ++j)
            argv[j] = argv[j + 1];
        --argc;
        --i;
    }
    // The summary at the end of main takes the first rate with a resend or failure as the lowest
    // one, which holds only in ascending order.
    std::sort(rates.begin(), rates.end());
    return rates;
}
const std::uint8_t REGISTER_REQUEST[2] = {6, 1};
// The same read that LibraryRoundTrip asks for: 3, then 258 with the low byte first (2 + 1 * 256),
// then the length. The peer takes only the first byte and the length from it.
const std::uint8_t READ_REQUEST[8] = {1, 3, 2, 1, 0, 0, READ_BYTES, 0};
// Not const because main copies the data in behind the 8-byte header before the benchmarks are
// registered.
std::uint8_t writeRequest[8 + READ_BYTES] = {3, 3, 2, 1, 0, 0, READ_BYTES, 0};

// --- round trips --------------------------------------------------------

void RawRoundTrip(benchmark::State& state, const std::uint8_t* request, int length) {
    // Opened outside the loop, so that creating the socket is not timed.
    RawClient raw(peer->Port());
    for (auto _ : state)
        raw.RoundTrip(request, length);
}

// The kind is an index into the kinds array of main: 0 registers, 1 reads, 2 writes. The two must
// keep the same order.
void LibraryRoundTrip(benchmark::State& state, Library* library, int kind) {
    for (auto _ : state) {
        std::int32_t got = kind == 0   ? library->reg(1)
                           : kind == 1 ? library->read(3, 258, READ_BYTES, block)
                                       : library->write(3, block, 258, READ_BYTES);
        // A run marked as failed is left out of the Collector's maps, so its figure is later
        // printed as 0.
        if (got < 0) state.SkipWithError("no answer");
    }
}

// One pass of the receiver or one look of a waiting request: a 1 ms pause,
// with the timer slack the library sets.
void PauseOneMillisecond(benchmark::State& state) {
    // Timer slack belongs to the calling thread, in nanoseconds. The old value is put back at the
    // end, or later benchmarks on this thread would run with the changed one.
    int previous = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    for (auto _ : state) {
        timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
    prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(previous), 0, 0, 0);
}

// --- receiving with nothing waiting -------------------------------------

void RawEmptyReceive(benchmark::State& state) {
    // Nothing is ever sent from this socket, so the peer has no address to answer and each receive
    // comes back empty.
    RawClient raw(peer->Port());
    for (auto _ : state)
        benchmark::DoNotOptimize(raw.EmptyReceive());
}

// Relies on no data message waiting: the peer pushes them only in Burst, which main reaches after
// the benchmarks.
void ThreadedEmptyReceive(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(threaded.receiveThreaded(block));
}

void DirectEmptyReceive(benchmark::State& state) {
    std::uint8_t area;
    std::uint32_t address;
    for (auto _ : state)
        benchmark::DoNotOptimize(direct.receiveDirect(&area, &address, block));
}

// Keeps every result, by name, in nanoseconds per iteration.
class Collector : public benchmark::ConsoleReporter {
  public:
    Collector() : ConsoleReporter(OO_Tabular) {}
    // Stores the figures first, then lets the base class print its table. When a name is reported
    // more than once, the last figure stays.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (!run.error_occurred) {
                // The function name is the bare registered name, without suffixes such as the
                // real-time mark, so main can look results up by the string it registered.
                nanoseconds[run.run_name.function_name] = run.GetAdjustedRealTime();
                cpuNanoseconds[run.run_name.function_name] = run.GetAdjustedCPUTime();
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> nanoseconds;
    std::map<std::string, double> cpuNanoseconds;
};

// --- pushed-message intake ----------------------------------------------

struct Intake {
    int sent, taken;
    double perSecond; // between the first and the last message taken
};

// Pushes a burst at the threaded build and polls until 300 ms pass without a message. The peer
// must already have seen a data message from the library, since its source port is where the burst
// goes.
Intake MeasureIntake(int burst) {
    std::uint8_t destination[7999];
    // Empties what is left from earlier, which would otherwise count towards this burst.
    while (threaded.receiveThreaded(destination) > 0) {
    }
    peer->Burst(peer->LastDataPort(), burst, 16);
    int taken = 0;
    SteadyClock::time_point first{}, last{};
    SteadyClock::time_point quietSince = SteadyClock::now();
    while (SteadyClock::now() - quietSince < std::chrono::milliseconds(300)) {
        if (threaded.receiveThreaded(destination) > 0) {
            // Each message restarts the quiet period. The final 300 ms of waiting stay out of the
            // rate, because last is the time of the last message.
            last = quietSince = SteadyClock::now();
            if (taken++ == 0) first = last;
        }
    }
    double seconds = std::chrono::duration<double>(last - first).count();
    // Messages after the first are divided by the time they took: 10 taken with 10 ms between
    // first and last give 9 / 0.01 = 900 per second. With fewer than two there is no interval, so
    // the rate is 0.
    return Intake{burst, taken, taken > 1 ? (taken - 1) / seconds : 0.0};
}

// --- allocations --------------------------------------------------------

struct AllocationCount {
    std::string call;
    std::int64_t allocations;
    int calls;
};

// Takes the difference of the process-wide counter around the calls, so allocations made meanwhile
// by other threads, such as a library's receiver, are included.
template <typename Call>
AllocationCount CountAllocations(const std::string& name, int calls, Call call) {
    call(); // first use out of the count
    std::int64_t before = Allocations();
    for (int i = 0; i < calls; ++i)
        call();
    // Read before the result is built, because copying the name may itself allocate.
    std::int64_t made = Allocations() - before;
    return {name, made, calls};
}

// A floor of 0 prints a ratio of 0 instead of dividing by it. Value and floor must be in the same
// unit, which is printed for both.
void Row(const char* what, const char* build, double value, const char* unit, double floor,
         const char* floorWhat) {
    std::printf("%-34s %-9s %12.2f %-5s %12.2f %-5s %8.2f  (floor: %s)\n", what, build, value, unit,
                floor, unit, floor > 0 ? value / floor : 0.0, floorWhat);
}

} // namespace

// Takes all measurements first and prints the report afterwards. The order matters: the benchmarks
// need both builds connected, the intake and the floods need a learnt port, and the connect cycle
// comes last because it leaves the threaded build closed. The exit status is 1 when connecting
// fails or a counted call allocates.
int main(int argc, char** argv) {
    std::vector<int> floodRates = FloodRates(argc, argv);
    peer = new BenchPeer;
    threaded = Library_Load("threaded", TAVRIX_THREADED_LIBRARY, true);
    direct = Library_Load("direct", TAVRIX_DIRECT_LIBRARY, false);
    if (threaded.connect("127.0.0.1", peer->Port(), 0) != 1 ||
        direct.connect("127.0.0.1", peer->Port(), 0) != 1) {
        std::fprintf(stderr, "cannot connect\n");
        return 1;
    }
    for (int i = 0; i < READ_BYTES; ++i)
        writeRequest[8 + i] = block[i];

    // Real time is used for the round trips because much of each one passes in the peer's thread,
    // which this thread's processor time would miss.
    benchmark::RegisterBenchmark("raw/round_trip/reg", RawRoundTrip, REGISTER_REQUEST, 2)
        ->UseRealTime();
    benchmark::RegisterBenchmark("raw/round_trip/read16", RawRoundTrip, READ_REQUEST, 8)
        ->UseRealTime();
    benchmark::RegisterBenchmark("raw/round_trip/write16", RawRoundTrip, writeRequest,
                                 8 + READ_BYTES)
        ->UseRealTime();
    // These names build both the benchmark names here and the lookup keys in the report, so a
    // change applies to both.
    const char* kinds[] = {"reg", "read16", "write16"};
    for (int kind = 0; kind < 3; ++kind) {
        benchmark::RegisterBenchmark(("direct/round_trip/" + std::string(kinds[kind])).c_str(),
                                     LibraryRoundTrip, &direct, kind)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("threaded/round_trip/" + std::string(kinds[kind])).c_str(),
                                     LibraryRoundTrip, &threaded, kind)
            ->UseRealTime()
            ->MinTime(1.0);
    }
    benchmark::RegisterBenchmark("raw/pause_1ms", PauseOneMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("raw/empty_receive", RawEmptyReceive);
    benchmark::RegisterBenchmark("threaded/Mem_Receive_empty", ThreadedEmptyReceive);
    benchmark::RegisterBenchmark("direct/Mem_Receive_empty", DirectEmptyReceive);

    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    // Looking up a name that was not recorded, because it failed or was filtered out, inserts and
    // yields 0.
    std::map<std::string, double>& ns = collector.nanoseconds;

    // Intake: the threaded build's port is learnt from a data message.
    threaded.transData(block, 4);
    // Zero means that the server thread has not yet seen a data message.
    while (peer->LastDataPort() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<Intake> intakes;
    for (int burst : {10, 100, 1000})
        intakes.push_back(MeasureIntake(burst));

    // Idle CPU of a connected threaded build, against the same process with
    // the build closed, the peer resting.
    peer->Rest(true);
    // The server thread sees the flag only on its next turn; the wait keeps its last polling out
    // of the measurement.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Both figures are taken with the peer resting, so their difference is what the connected
    // build itself costs.
    double connectedCpu = CpuPerSecond();
    threaded.close();
    double closedCpu = CpuPerSecond();
    threaded.connect("127.0.0.1", peer->Port(), 0);
    peer->Rest(false);

    // Floods, each at the rate it names; the port is learnt again from a
    // data message.
    peer->ForgetDataPort();
    // The old port had to be forgotten first: it would end the wait below at once, although the
    // build has been closed and connected again since.
    threaded.transData(block, 4);
    while (peer->LastDataPort() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::uint16_t threadedPort = peer->LastDataPort();
    std::vector<FloodRun> floods;
    // The datagram begins with the same two bytes as the peer's answer to a registration, but has
    // a third byte and comes from 127.0.0.2.
    for (int rate : floodRates)
        floods.push_back({"foreign", rate, 3,
                          MeasureFlood(threaded, *peer, FOREIGN_ADDRESS, threadedPort, rate,
                                       {7, 1, 0}, FLOOD_REQUESTS)});
    // Rate and size appear twice, once for the report and once in the call, and must be kept equal
    // by hand.
    floods.push_back(
        {"peer, type byte alone", 2000, 1,
         MeasureFlood(threaded, *peer, PEER_ADDRESS, threadedPort, 2000, {5}, FLOOD_REQUESTS)});
    floods.push_back({"peer, unknown type 9", 5000, 3,
                      MeasureFlood(threaded, *peer, PEER_ADDRESS, threadedPort, 5000, {9, 0, 0},
                                   FLOOD_REQUESTS)});

    // Heap allocations per call, every export but the connection calls.
    std::uint8_t area;
    std::uint32_t address;
    // The elements are evaluated in order, so the strings built for one row fall outside the
    // counted calls of the others. The threaded round trips get 200 calls, the other calls 1000.
    std::vector<AllocationCount> allocations = {
        CountAllocations("threaded Mem_Reg", 200, [] { threaded.reg(1); }),
        CountAllocations("threaded Mem_Read", 200,
                         [] { threaded.read(3, 258, READ_BYTES, block); }),
        CountAllocations("threaded Mem_Write", 200,
                         [] { threaded.write(3, block, 258, READ_BYTES); }),
        CountAllocations("threaded Mem_TransData", 1000, [] { threaded.transData(block, 100); }),
        CountAllocations("threaded Mem_Receive", 1000, [] { threaded.receiveThreaded(block); }),
        CountAllocations("direct Mem_Reg", 1000, [] { direct.reg(1); }),
        CountAllocations("direct Mem_Read", 1000, [] { direct.read(3, 258, READ_BYTES, block); }),
        CountAllocations("direct Mem_Write", 1000, [] { direct.write(3, block, 258, READ_BYTES); }),
        CountAllocations("direct Mem_TransData", 1000, [] { direct.transData(block, 100); }),
        CountAllocations("direct Mem_Receive", 1000,
                         [&] { direct.receiveDirect(&area, &address, block); }),
    };
    // The uncounted first call meets a build that is still connected; its close gives all 100
    // counted cycles the same closed start.
    AllocationCount connectCycle = CountAllocations("threaded Mem_Connect+Mem_Close", 100, [] {
        threaded.connect("127.0.0.1", peer->Port(), 0);
        threaded.close();
    });

    // In microseconds from here on: 1,060,000 ns become 1060.
    double pause = ns["raw/pause_1ms"] / 1e3;
    std::printf("\n%-34s %-9s %18s %18s %8s\n", "measure", "build", "value", "floor", "ratio");
    for (const char* kind : kinds) {
        std::string k(kind);
        double raw = ns["raw/round_trip/" + k] / 1e3;
        Row(("round trip " + k).c_str(), "direct", ns["direct/round_trip/" + k] / 1e3, "us", raw,
            "raw UDP round trip");
        Row(("round trip " + k).c_str(), "threaded", ns["threaded/round_trip/" + k] / 1e3, "us",
            raw, "raw UDP round trip");
        // The same value against a second floor: with a raw trip of 20 us and a pause of 1060 us
        // it is 20 + 2 * 1060 = 2140 us.
        Row(("round trip " + k).c_str(), "threaded", ns["threaded/round_trip/" + k] / 1e3, "us",
            raw + 2 * pause, "design: raw + one receiver pass + one 1 ms look");
    }
    // Stays in nanoseconds, unlike the variable of the same name in the loop above.
    double raw = ns["raw/empty_receive"];
    Row("Mem_Receive, nothing waiting", "threaded", ns["threaded/Mem_Receive_empty"], "ns", raw,
        "one empty receive");
    Row("Mem_Receive, nothing waiting", "direct", ns["direct/Mem_Receive_empty"], "ns", raw,
        "one empty receive");
    // The pause is in microseconds, so 1060 gives about 943 passes, and as many messages, per
    // second.
    double bound = 1e6 / pause; // one datagram per receiver pass
    for (const Intake& intake : intakes) {
        std::string what = "intake, burst of " + std::to_string(intake.sent);
        Row(what.c_str(), "threaded", intake.perSecond, "msg/s", bound,
            "one datagram per receiver pass");
        std::printf("%-34s %-9s %12d taken, %d lost\n", "", "", intake.taken,
                    intake.sent - intake.taken);
    }
    // A pass costs one empty receive and the processor time of one pause.
    double passCpuNs = raw + collector.cpuNanoseconds["raw/pause_1ms"];
    double idleCpuMs = (connectedCpu - closedCpu) * 1e3;
    // Passes per second times nanoseconds per pass, turned into milliseconds: 943 passes of 5000
    // ns make about 4.7 ms.
    Row("idle connected, CPU per second", "threaded", idleCpuMs, "ms",
        1e6 / pause * passCpuNs / 1e6, "one empty receive + one pause per pass");
    // 10 ms of processor time in a second are 1 percent of a core, hence the division by 10.
    std::printf("%-34s %-9s %12.2f %% of one core\n", "", "", idleCpuMs / 10);
    for (const FloodRun& run : floods) {
        const FloodFigures& f = run.figures;
        // MeasureFlood returns all zeros when its sender could not bind, so there is nothing to
        // report.
        if (f.sentPerSecond == 0) {
            std::printf("flood (%s): no sending socket\n", run.source);
            continue;
        }
        // Names the rate reached, rounded to the nearest whole number, which can lie below the
        // rate asked for.
        std::string what =
            "flood " + std::to_string(static_cast<int>(f.sentPerSecond + 0.5)) + "/s, CPU";
        // The closed figure is subtracted as for the idle row, so that both compare the cost of
        // the build alone.
        Row(what.c_str(), "threaded", (f.cpuPerSecond - closedCpu) * 1e3, "ms", idleCpuMs,
            "idle connected, CPU per second");
        std::printf("%-34s %-9s %12.2f %% of one core; from %s, %d-byte datagrams\n", "", "",
                    (f.cpuPerSecond - closedCpu) * 100, run.source, run.bytes);
        std::printf("%-34s %-9s %12d of %d registrations answered at the first send, %d after a "
                    "resend, %d failed; slowest %.2f ms; %lld dropped at the receive buffer\n",
                    "", "", f.firstSend, f.requests, f.resent, f.failed, f.slowestMs,
                    f.bufferDrops);
    }
    // The foreign floods, in the order of their rates: up to which every
    // registration was answered at its first send, and where the first
    // needed a resend and the first failed.
    int allFirstUpTo = 0, firstResendAt = 0, firstFailureAt = 0;
    for (const FloodRun& run : floods) {
        if (std::string(run.source) != "foreign" || run.figures.sentPerSecond == 0) continue;
        const FloodFigures& f = run.figures;
        bool allFirst = f.firstSend == f.requests;
        // Stops rising at the first rate that falls short. If 5000 and 50000 are answered at once,
        // 60000 is not and 100000 is again, the result stays 50000 and the first resend is at
        // 60000.
        if (allFirst && firstResendAt == 0) allFirstUpTo = run.rate;
        if (!allFirst && firstResendAt == 0) firstResendAt = run.rate;
        if (f.failed > 0 && firstFailureAt == 0) firstFailureAt = run.rate;
    }
    // Zero stands for a limit that no flood reached.
    auto rate = [](int perSecond) {
        return perSecond > 0 ? std::to_string(perSecond) + "/s" : std::string("none measured");
    };
    std::printf("foreign floods: every registration answered at its first send up to %s; the "
                "first resend at %s; the first failure (-1) at %s\n",
                rate(allFirstUpTo).c_str(), rate(firstResendAt).c_str(),
                rate(firstFailureAt).c_str());
    // Decided on the raw counts, not the printed averages: a single allocation in 1000 calls is
    // enough. The connect cycle is left out because it starts a thread.
    bool clean = true;
    for (const AllocationCount& a : allocations) {
        std::printf("heap allocations per call: %-32s %6.3f  (%lld in %d calls)\n", a.call.c_str(),
                    static_cast<double>(a.allocations) / a.calls,
                    static_cast<long long>(a.allocations), a.calls);
        if (a.allocations != 0) clean = false;
    }
    std::printf("heap allocations per call: %-32s %6.3f  (starts a thread)\n",
                connectCycle.call.c_str(),
                static_cast<double>(connectCycle.allocations) / connectCycle.calls);
    threaded.close();
    std::printf(clean ? "no call allocates\n" : "FAULT: a call allocates\n");
    return clean ? 0 : 1;
}

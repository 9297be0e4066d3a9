// The session build against the raw socket, every figure as a ratio to its
// floor in the same run: round trips of one session (p50 and p99, against a
// blocking peer and a busy-polling one), eight threads on one session and
// eight sessions, 1000 sessions open, and a stranger's flood. Run with
// tools/bench.sh.
#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "allocation_counter.h"
#include "tavrix_session.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// Sent as the low length byte of READ_REQUEST and passed as the length in Read16, so the raw and
// session round trips carry the same payload. It must stay below 256 while the high length byte is
// written as 0.
constexpr int READ_BYTES = 16;
// Spells out the read that Read16 asks for: 3 in byte 1, then 258 little-endian in bytes 2 to 5 (2
// + 1 * 256), then the length in bytes 6 and 7. Change one and the other must follow, or the ratio
// compares different work.
const std::uint8_t READ_REQUEST[8] = {1, 3, 2, 1, 0, 0, READ_BYTES, 0};

sockaddr_in Address(std::uint32_t host, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(host);
    return address;
}

// Binds to port 0, so the kernel picks a free port that PortOf reads back. A failed socket or bind
// aborts the run, since no figure would mean anything without it; the buffer sizes are requests
// that the kernel may cap.
int OpenSocket(std::uint32_t host, int bufferBytes, bool blocking) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) std::abort();
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    sockaddr_in local = Address(host, 0);
    if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) std::abort();
    if (!blocking) fcntl(s, F_SETFL, fcntl(s, F_GETFL, 0) | O_NONBLOCK);
    return s;
}

std::uint16_t PortOf(int s) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    getsockname(s, reinterpret_cast<sockaddr*>(&local), &size);
    return ntohs(local.sin_port);
}

// The server of the benchmarks: answers registrations, reads and writes at
// once, from one thread that either blocks in its receive ("blocking") or
// polls its socket without pause ("busy-polling").
class Peer {
  public:
    // The thread starts last because Serve uses socket_ at once. For a busy peer the socket is
    // non-blocking, so the receive timeout set here has no effect on it.
    explicit Peer(bool busy) : busy_(busy) {
        socket_ = OpenSocket(INADDR_LOOPBACK, 1 << 22, !busy);
        timeval tick{0, 100000}; // a blocking peer looks at stop_ ten times a second
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
        port_ = PortOf(socket_);
        thread_ = std::thread([this] { Serve(); });
    }
    // The descriptor is closed after the join, because Serve may still be inside recvfrom on it. A
    // blocking peer can take up to 100 ms to see stop_, the length of its receive timeout.
    ~Peer() {
        stop_ = true;
        thread_.join();
        close(socket_);
    }
    std::uint16_t Port() const { return port_; }
    const char* Kind() const { return busy_ ? "busy-polling peer" : "blocking peer"; }

  private:
    void Serve() {
        std::uint8_t in[8192];
        // Zeroed once, not per request. Read answers set the header and the length but leave the
        // payload as it is, so clients here judge an answer by its size, not its content.
        std::uint8_t out[8192] = {};
        while (!stop_) {
            sockaddr_in source{};
            // Reset on each pass, because recvfrom overwrites it with the length of the address it
            // stored.
            socklen_t size = sizeof source;
            ssize_t n =
                recvfrom(socket_, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&source), &size);
            // Covers a timeout, an empty non-blocking socket and an empty datagram alike; going
            // round again is what gets stop_ tested.
            if (n <= 0) continue;
            ssize_t length = 0;
            // A read is answered with its own header, the first byte turned to 2, and as many
            // bytes as it asked for. READ_REQUEST has 16 in byte 6 and 0 in byte 7, so its answer
            // is 8 + 16 = 24 bytes.
            if (in[0] == 1 && n == 8) {
                std::memcpy(out, in, 8);
                out[0] = 2;
                length = 8 + (in[6] | (in[7] << 8));
            } else if (in[0] == 3 && n >= 8) {
                // A write gets its 8-byte header back with the first byte turned to 4, and a
                // single byte 1 after it, whatever amount of data it carried.
                std::memcpy(out, in, 8);
                out[0] = 4;
                out[8] = 1;
                length = 9;
            } else if (in[0] == 6 && n == 2) {
                out[0] = 7;
                out[1] = 1;
                length = 2;
            }
            // A datagram that matched no case leaves length at 0 and gets no answer.
            if (length > 0)
                sendto(socket_, out, static_cast<size_t>(length), 0,
                       reinterpret_cast<sockaddr*>(&source), size);
        }
    }
    bool busy_;
    int socket_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A bare UDP socket doing the same round trip: it blocks in its receive,
// as a session's caller waits in poll.
class RawClient {
  public:
    // The 30000-byte buffers equal the figure the reports below print for a session's default, so
    // neither side gains from a deeper queue.
    explicit RawClient(std::uint16_t peerPort)
        : socket_(OpenSocket(INADDR_LOOPBACK, 30000, true)),
          peer_(Address(INADDR_LOOPBACK, peerPort)) {}
    ~RawClient() { close(socket_); }
    // Needs a peer that answers: there is no resend and no timeout here. The loop goes back to
    // recv after an error such as an interrupted call.
    void RoundTrip() {
        sendto(socket_, READ_REQUEST, 8, 0, reinterpret_cast<const sockaddr*>(&peer_),
               sizeof peer_);
        while (recv(socket_, buffer_, sizeof buffer_, 0) <= 0) {
        }
    }

  private:
    int socket_;
    sockaddr_in peer_;
    std::uint8_t buffer_[8000];
};

double MicrosecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count();
}

struct Percentiles {
    double p50, p99;
};

// Runs a tenth of `count` untimed, then times `count` calls one by one and sorts them. With 20000
// that is 2000 warm-up calls, p50 at index 10000 and p99 at index 19800. `count` must be at least
// 1, or the vector is empty when indexed.
Percentiles Measure(int count, const std::function<void()>& roundTrip) {
    for (int i = 0; i < count / 10; ++i)
        roundTrip(); // warm up
    // Sized before the timed loop, so storing a sample never allocates between two round trips.
    std::vector<double> us(static_cast<std::size_t>(count));
    for (double& one : us) {
        auto start = SteadyClock::now();
        roundTrip();
        one = MicrosecondsSince(start);
    }
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

// The percentiles of `floor` and of `measured`, each run `count` times, one
// after the other in turn: both meet the same moments of a noisy machine.
std::pair<Percentiles, Percentiles> MeasureSideBySide(int count, const std::function<void()>& floor,
                                                      const std::function<void()>& measured) {
    for (int i = 0; i < count / 10; ++i) {
        floor();
        measured();
    }
    std::vector<double> floorUs(static_cast<std::size_t>(count));
    std::vector<double> measuredUs(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < floorUs.size(); ++i) {
        auto start = SteadyClock::now();
        floor();
        floorUs[i] = MicrosecondsSince(start);
        start = SteadyClock::now();
        measured();
        measuredUs[i] = MicrosecondsSince(start);
    }
    auto percentiles = [](std::vector<double>& us) {
        std::sort(us.begin(), us.end());
        return Percentiles{us[us.size() / 2], us[us.size() * 99 / 100]};
    };
    return {percentiles(floorUs), percentiles(measuredUs)};
}

// Round trips per second of `threads` threads, each running `roundTrip(t)`
// for `seconds`.
double Rate(int threads, double seconds, const std::function<void(int)>& roundTrip) {
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::atomic<long long> done{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            // Workers spin here until all have been created, which keeps the cost of starting
            // threads out of the measured window.
            while (!go.load()) {
            }
            long long mine = 0;
            while (!stop.load()) {
                roundTrip(t);
                ++mine;
            }
            // Added once at the end. Counting on the shared atomic in every round trip would make
            // the threads contend for it and lower the rate being measured.
            done += mine;
        });
    }
    auto start = SteadyClock::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& worker : workers)
        worker.join();
    // The clock is read after the joins, so round trips still under way when stop was set count
    // both in the total and in the time.
    return static_cast<double>(done.load()) / (MicrosecondsSince(start) / 1e6);
}

double ProcessCpuSeconds() {
    timespec now{};
    // This clock sums the processor time of all threads in the process, so the peer's thread is
    // included in every figure built on it.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// Milliseconds of process CPU per second of wall time, over `seconds`.
double CpuMsPerSecond(double seconds) {
    double start = ProcessCpuSeconds();
    auto wallStart = SteadyClock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // Divides by the time that really passed, since a sleep can overrun. 5 ms of CPU over 0.5 s
    // comes out as 10 ms per second.
    return (ProcessCpuSeconds() - start) * 1e3 / (MicrosecondsSince(wallStart) / 1e6);
}

// Returns 0 when the status file cannot be opened or has no matching line.
int ThreadsOfProcess() {
    int threads = 0;
    FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "Threads: %d", &threads) == 1) break;
    if (status != nullptr) std::fclose(status);
    return threads;
}

void Row(const char* what, double value, const char* unit, double floor, const char* floorWhat) {
    // A floor of zero prints a ratio of 0.00 instead of dividing by it; idle CPU can come close to
    // that.
    std::printf("%-44s %12.2f %-7s %12.2f %-7s %7.2f  (floor: %s)\n", what, value, unit, floor,
                unit, floor > 0 ? value / floor : 0.0, floorWhat);
}

// A read of the next of 64 blocks: reads of one block go a duplicate window
// apart (OneBlockBackToBack measures that), so a round trip is measured on
// reads of blocks in turn.
std::int32_t Read16(std::int32_t session) {
    static thread_local std::uint8_t destination[READ_BYTES];
    static thread_local std::uint32_t next = 0;
    std::uint32_t address = 258 + (next++ % 64) * READ_BYTES;
    return Tavrix_Read(session, 3, address, READ_BYTES, destination, 0);
}

// Reads of one block back to back, each waiting for the previous one's
// duplicate window (at least 1 ms).
void OneBlockBackToBack(Peer& peer, int count) {
    std::int32_t session = Tavrix_Open("127.0.0.1", peer.Port(), 0, nullptr);
    RawClient raw(peer.Port());
    Percentiles rawTimes = Measure(count, [&] { raw.RoundTrip(); });
    std::uint8_t destination[READ_BYTES];
    Percentiles sessionTimes =
        Measure(count, [&] { Tavrix_Read(session, 3, 258, READ_BYTES, destination, 0); });
    std::string what = std::string("read16 of one block again, p50, ") + peer.Kind();
    Row(what.c_str(), sessionTimes.p50, "us", rawTimes.p50, "raw socket p50, same peer");
    Tavrix_Close(session);
}

// A sender on 127.0.0.2 aiming 3-byte datagrams at a port, `perSecond` of them
// paced against its start; it keeps count of its own processor time.
class ForeignFlood {
  public:
    ForeignFlood(std::uint16_t port, int perSecond) : port_(port), perSecond_(perSecond) {
        socket_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local = Address(0x7F000002, 0);
        if (socket_ >= 0 && bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0)
            thread_ = std::thread([this] { Run(); });
    }
    ~ForeignFlood() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (socket_ >= 0) close(socket_);
    }
    bool Running() const { return thread_.joinable(); }
    long long Sent() const { return sent_; }
    double CpuSeconds() const { return cpuNanoseconds_ / 1e9; }

  private:
    void Run() {
        sockaddr_in to = Address(INADDR_LOOPBACK, port_);
        const std::uint8_t datagram[3] = {5, 0, 0};
        auto start = SteadyClock::now();
        while (!stop_) {
            double elapsed = MicrosecondsSince(start) / 1e6;
            // Sends until the count catches up with what the elapsed time calls for. At 100000 per
            // second, a pass 100 us after the last owes 10 datagrams, and one delayed by 1 ms owes
            // 100. A failed send ends the burst, and the shortfall is tried again on the next
            // pass.
            while (sent_ < static_cast<long long>(elapsed * perSecond_) &&
                   sendto(socket_, datagram, 3, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                       3)
                ++sent_;
            timespec own{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &own);
            // Published on each pass so that Flood can read the sender's cost while it runs and
            // subtract it.
            cpuNanoseconds_ = own.tv_sec * 1000000000LL + own.tv_nsec;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    std::uint16_t port_;
    int perSecond_;
    int socket_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<long long> sent_{0};
    std::atomic<long long> cpuNanoseconds_{0};
    std::thread thread_;
};

void RoundTripOfOneSession(Peer& peer, int count) {
    std::int32_t session = Tavrix_Open("127.0.0.1", peer.Port(), 0, nullptr);
    RawClient raw(peer.Port());
    auto [rawTimes, sessionTimes] = MeasureSideBySide(
        count, [&] { raw.RoundTrip(); }, [&] { Read16(session); });
    std::string what = std::string("read16 p50, ") + peer.Kind();
    Row(what.c_str(), sessionTimes.p50, "us", rawTimes.p50, "raw socket p50, same peer");
    what = std::string("read16 p99, ") + peer.Kind();
    Row(what.c_str(), sessionTimes.p99, "us", rawTimes.p99, "raw socket p99, same peer");
    Tavrix_Close(session);
}

void Throughput(Peer& peer, double seconds) {
    constexpr int THREADS = 8;
    std::vector<std::unique_ptr<RawClient>> raws;
    for (int t = 0; t < THREADS; ++t)
        raws.push_back(std::make_unique<RawClient>(peer.Port()));
    double raw = Rate(THREADS, seconds, [&](int t) { raws[t]->RoundTrip(); });
    std::int32_t one = Tavrix_Open("127.0.0.1", peer.Port(), 0, nullptr);
    // Eight different reads in flight together on one session, each thread
    // reading its own blocks in turn.
    double shared = Rate(THREADS, seconds, [&](int t) {
        std::uint8_t destination[READ_BYTES];
        static thread_local std::uint32_t next = 0;
        auto address = static_cast<std::uint32_t>(t * 4096 + (next++ % 64) * READ_BYTES);
        Tavrix_Read(one, 3, address, READ_BYTES, destination, 0);
    });
    Tavrix_Close(one);
    std::vector<std::int32_t> sessions;
    for (int t = 0; t < THREADS; ++t)
        sessions.push_back(Tavrix_Open("127.0.0.1", peer.Port(), 0, nullptr));
    double apart = Rate(THREADS, seconds, [&](int t) { Read16(sessions[t]); });
    for (std::int32_t session : sessions)
        Tavrix_Close(session);
    std::string kind = std::string(", ") + peer.Kind();
    Row(("8 threads, one session" + kind).c_str(), shared, "rt/s", raw, "8 raw sockets, 8 threads");
    Row(("8 threads, 8 sessions" + kind).c_str(), apart, "rt/s", raw, "8 raw sockets, 8 threads");
}

// Reads of 16 bytes with `inFlight` out at once from ONE thread: a raw socket
// that sends the next read as each answer comes, against started requests
// taken from the session as they complete.
constexpr int IN_FLIGHT = 16;

double RawInFlight(std::uint16_t peerPort, double seconds) {
    int s = OpenSocket(INADDR_LOOPBACK, 1 << 20, true);
    sockaddr_in peer = Address(INADDR_LOOPBACK, peerPort);
    std::uint8_t buffer[8000];
    for (int i = 0; i < IN_FLIGHT; ++i)
        sendto(s, READ_REQUEST, 8, 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    long long done = 0;
    auto start = SteadyClock::now();
    while (MicrosecondsSince(start) < seconds * 1e6) {
        if (recv(s, buffer, sizeof buffer, 0) <= 0) continue;
        ++done;
        sendto(s, READ_REQUEST, 8, 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    }
    double rate = static_cast<double>(done) / (MicrosecondsSince(start) / 1e6);
    close(s);
    return rate;
}

// Started reads of different blocks (the same block would wait its turn).
std::int32_t StartRead16(std::int32_t session, std::uint8_t* destination, std::int32_t area = 3) {
    static std::uint32_t next = 0;
    std::uint32_t address = 258 + (next++ % 1024) * READ_BYTES;
    return Tavrix_StartRead(session, area, address, READ_BYTES, destination, 0);
}

double StartedInFlight(std::int32_t session, double seconds, std::int32_t area = 3) {
    static std::uint8_t destinations[IN_FLIGHT][READ_BYTES];
    std::int32_t numbers[IN_FLIGHT];
    std::int32_t results[IN_FLIGHT];
    for (int i = 0; i < IN_FLIGHT; ++i)
        StartRead16(session, destinations[i], area);
    long long done = 0;
    auto start = SteadyClock::now();
    while (MicrosecondsSince(start) < seconds * 1e6) {
        std::int32_t taken = Tavrix_TakeCompleted(session, numbers, results, IN_FLIGHT, 100);
        for (std::int32_t i = 0; i < taken; ++i) {
            done += results[i] == READ_BYTES;
            StartRead16(session, destinations[i], area);
        }
    }
    double rate = static_cast<double>(done) / (MicrosecondsSince(start) / 1e6);
    // What is still out is taken before the next figure.
    for (int left = IN_FLIGHT; left > 0;) {
        std::int32_t taken = Tavrix_TakeCompleted(session, numbers, results, IN_FLIGHT, 1000);
        if (taken <= 0) break;
        left -= taken;
    }
    return rate;
}

void StartedRequests(Peer& peer, double seconds, int count) {
    TavrixOptions options{};
    options.size = sizeof options;
    options.receiveBufferBytes = 1 << 20;
    std::int32_t session = Tavrix_Open("127.0.0.1", peer.Port(), 0, &options);
    std::string kind = std::string(", ") + peer.Kind();
    double raw = RawInFlight(peer.Port(), seconds);
    double started = StartedInFlight(session, seconds);
    double blocking = Rate(1, seconds, [&](int) { Read16(session); });
    Row(("one thread, 16 started in flight" + kind).c_str(), started, "rt/s", raw,
        "raw socket, 16 in flight, one thread");
    Row(("one thread, blocking calls" + kind).c_str(), blocking, "rt/s", raw,
        "raw socket, 16 in flight, one thread");
    RawClient rawOne(peer.Port());
    std::uint8_t destination[READ_BYTES];
    std::int32_t number = 0, result = 0;
    auto [rawTimes, startedTimes] = MeasureSideBySide(
        count, [&] { rawOne.RoundTrip(); },
        [&] {
            StartRead16(session, destination);
            Tavrix_TakeCompleted(session, &number, &result, 1, 1000);
        });
    Row(("started read16 p50" + kind).c_str(), startedTimes.p50, "us", rawTimes.p50,
        "raw socket p50, same peer");
    // Sixteen reads: one batch call against sixteen blocking calls.
    std::int32_t areas[IN_FLIGHT], lengths[IN_FLIGHT], batchResults[IN_FLIGHT];
    std::uint32_t addresses[IN_FLIGHT];
    std::uint8_t blocks[IN_FLIGHT * READ_BYTES];
    for (int i = 0; i < IN_FLIGHT; ++i) {
        areas[i] = 3;
        lengths[i] = READ_BYTES;
        addresses[i] = static_cast<std::uint32_t>(258 + i * READ_BYTES);
    }
    // Each batch reads blocks of its own, as the sixteen calls do, so that
    // neither waits for the copies of an earlier identical read.
    std::uint32_t round = 0;
    Percentiles batch = Measure(count / 4, [&] {
        for (int i = 0; i < IN_FLIGHT; ++i)
            addresses[i] =
                static_cast<std::uint32_t>(258 + ((round % 64) * IN_FLIGHT + i) * READ_BYTES);
        ++round;
        Tavrix_ReadBatch(session, IN_FLIGHT, areas, addresses, lengths, blocks, sizeof blocks,
                         batchResults, 0);
    });
    Percentiles sixteen = Measure(count / 4, [&] {
        for (int i = 0; i < IN_FLIGHT; ++i)
            Read16(session);
    });
    Row(("batch of 16 read16, p50" + kind).c_str(), batch.p50, "us", sixteen.p50,
        "16 blocking read16, one thread");
    Tavrix_Close(session);
}

// Datagrams the system dropped at the socket bound to `port` for want of
// room (/proc/net/udp); -1 where it cannot tell.
long long SocketDrops(std::uint16_t port) {
    FILE* table = std::fopen("/proc/net/udp", "r");
    if (table == nullptr) return -1;
    char line[512];
    long long drops = -1;
    if (std::fgets(line, sizeof line, table) == nullptr) {
        std::fclose(table);
        return -1;
    }
    while (std::fgets(line, sizeof line, table) != nullptr) {
        unsigned slot = 0, address = 0, localPort = 0;
        if (std::sscanf(line, " %u: %x:%x", &slot, &address, &localPort) != 3 || localPort != port)
            continue;
        const char* last = std::strrchr(line, ' ');
        drops = last != nullptr ? std::atoll(last + 1) : -1;
        break;
    }
    std::fclose(table);
    return drops;
}

// Sixteen threads reading 7992 bytes each on one session with the default
// options: the answers of a full window of the largest reads must fit the
// session's receive buffer.
void LargeReads(Peer& peer, double seconds) {
    std::int32_t session = Tavrix_Open("127.0.0.1", peer.Port(), 0, nullptr);
    std::atomic<long long> reads{0};
    double rate = Rate(16, seconds, [&](int t) {
        static thread_local std::vector<std::uint8_t> block(TAVRIX_MAX_BLOCK);
        static thread_local std::uint32_t next = 0;
        auto address = static_cast<std::uint32_t>(t * 65536 + (next++ % 4) * TAVRIX_MAX_BLOCK);
        if (Tavrix_Read(session, 3, address, TAVRIX_MAX_BLOCK, block.data(), 0) == TAVRIX_MAX_BLOCK)
            ++reads;
    });
    TavrixLink link{};
    link.size = sizeof link;
    Tavrix_Link(session, &link);
    long long drops = SocketDrops(static_cast<std::uint16_t>(Tavrix_LocalPort(session)));
    double per10k = reads.load() > 0 ? 10000.0 / static_cast<double>(reads.load()) : 0;
    std::printf("%-44s %12.0f reads/s; per 10000 reads: %.2f resends, %.2f drops at the socket, "
                "%d timeouts\n",
                (std::string("16 threads x 7992-byte reads, ") + peer.Kind()).c_str(), rate,
                link.resent * per10k, drops < 0 ? -1.0 : static_cast<double>(drops) * per10k,
                link.timedOut);
    Tavrix_Close(session);
}

void ThousandSessions(Peer& peer) {
    constexpr int SESSIONS = 1000;
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    // Raises the soft descriptor limit to the hard one, since a thousand open sockets on top of
    // the process's own files can exceed a common default.
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    int threadsBefore = ThreadsOfProcess();
    double idleBefore = CpuMsPerSecond(1.0);
    struct mallinfo2 before = mallinfo2();
    std::vector<std::int32_t> sessions;
    for (int i = 0; i < SESSIONS; ++i) {
        std::int32_t session = Tavrix_Open("127.0.0.1", peer.Port(), 0, nullptr);
        // A value of zero or below is a result code, not a session, and must not reach the list
        // that is read and closed later.
        if (session <= 0) {
            std::printf("1000 sessions: open %d failed: %s\n", i, Tavrix_ResultText(session));
            break;
        }
        sessions.push_back(session);
    }
    // Taken before the first read, so the heap figure covers opening alone.
    struct mallinfo2 after = mallinfo2();
    int answered = 0;
    auto start = SteadyClock::now();
    for (std::int32_t session : sessions)
        if (Read16(session) == READ_BYTES) ++answered;
    double perRead = MicrosecondsSince(start) / static_cast<double>(sessions.size());
    int threads = ThreadsOfProcess() - threadsBefore;
    double idle = CpuMsPerSecond(2.0);
    double bytes =
        static_cast<double>(after.uordblks + after.hblkhd - before.uordblks - before.hblkhd) /
        static_cast<double>(sessions.size());
    std::printf("%-44s %12d of %zu answered, %.1f us a read, %d library threads\n",
                "1000 sessions open", answered, sessions.size(), perRead, threads);
    Row("1000 sessions idle, CPU per second", idle, "ms", idleBefore,
        "the same process before they opened");
    std::printf("%-44s %12.0f bytes of heap per session (and 2 x 30000 of socket buffers)\n", "",
                bytes);
    for (std::int32_t session : sessions)
        Tavrix_Close(session);
}

void Flood(Peer& peer, int perSecond, std::int32_t receiveBufferBytes) {
    TavrixOptions options{};
    options.size = sizeof options;
    options.receiveBufferBytes = receiveBufferBytes;
    std::int32_t flooded = Tavrix_Open("127.0.0.1", peer.Port(), 0, &options);
    std::int32_t other = Tavrix_Open("127.0.0.1", peer.Port(), 0, nullptr);
    double idle = CpuMsPerSecond(0.5);
    ForeignFlood flood(static_cast<std::uint16_t>(Tavrix_LocalPort(flooded)), perSecond);
    if (!flood.Running()) {
        std::printf("foreign flood: no socket on 127.0.0.2\n");
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double senderBefore = flood.CpuSeconds();
    long long sentBefore = flood.Sent();
    auto start = SteadyClock::now();
    double cpu = CpuMsPerSecond(1.0);
    double wall = MicrosecondsSince(start) / 1e6;
    double sentPerSecond = static_cast<double>(flood.Sent() - sentBefore) / wall;
    cpu -= (flood.CpuSeconds() - senderBefore) * 1e3 / wall;
    int requests = 0;
    int firstSend = 0;
    double slowest = 0;
    for (int i = 0; i < 400; ++i) {
        auto before = SteadyClock::now();
        std::int32_t got = Read16(i % 2 == 0 ? flooded : other);
        double us = MicrosecondsSince(before);
        ++requests;
        if (got == READ_BYTES && us < 900000) ++firstSend;
        slowest = std::max(slowest, us);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    TavrixLink link{};
    link.size = sizeof link;
    Tavrix_Link(flooded, &link);
    char what[96];
    if (receiveBufferBytes == 0)
        std::snprintf(what, sizeof what, "flood %.0f/s, default receive buffer, CPU",
                      sentPerSecond);
    else
        std::snprintf(what, sizeof what, "flood %.0f/s, receive buffer %d, CPU", sentPerSecond,
                      receiveBufferBytes);
    Row(what, cpu, "ms", idle, "idle CPU per second before the flood");
    std::printf("%-44s %12d of %d reads answered on their first send (both sessions), slowest "
                "%.2f ms, %d refused\n",
                "", firstSend, requests, slowest / 1e3, link.refused);
    Tavrix_Close(flooded);
    Tavrix_Close(other);
}

void Allocations(Peer& peer) {
    std::int32_t session = Tavrix_Open("127.0.0.1", peer.Port(), 0, nullptr);
    std::uint8_t block[READ_BYTES] = {};
    TavrixPushed message{};
    message.size = sizeof message;
    TavrixLink link{};
    link.size = sizeof link;
    struct Count {
        const char* call;
        std::function<void()> run;
    };
    std::vector<Count> calls = {
        {"Tavrix_Register", [&] { Tavrix_Register(session, 1, 0); }},
        {"Tavrix_Read", [&] { Read16(session); }},
        {"Tavrix_Write", [&] { Tavrix_Write(session, 3, 258, READ_BYTES, block, 0); }},
        {"Tavrix_Send", [&] { Tavrix_Send(session, block, READ_BYTES); }},
        {"Tavrix_Receive", [&] { Tavrix_Receive(session, &message, block, READ_BYTES, 0); }},
        {"Tavrix_Link", [&] { Tavrix_Link(session, &link); }},
        {"Tavrix_StartRead + Take",
         [&] {
             std::int32_t number = 0, result = 0;
             StartRead16(session, block);
             Tavrix_TakeCompleted(session, &number, &result, 1, 1000);
         }},
        {"Tavrix_ReadBatch of 4",
         [&] {
             std::int32_t areas[4] = {3, 3, 3, 3}, lengths[4] = {4, 4, 4, 4}, results[4];
             std::uint32_t addresses[4] = {258, 262, 266, 270};
             Tavrix_ReadBatch(session, 4, areas, addresses, lengths, block, sizeof block, results,
                              0);
         }},
    };
    bool clean = true;
    for (Count& count : calls) {
        count.run();
        std::int64_t start = bench::Allocations();
        for (int i = 0; i < 200; ++i)
            count.run();
        std::int64_t made = bench::Allocations() - start;
        std::printf("heap allocations per call: %-20s %6.3f\n", count.call, made / 200.0);
        clean = clean && made == 0;
    }
    Tavrix_Close(session);
    std::printf(clean ? "no request allocates\n" : "FAULT: a request allocates\n");
}

} // namespace

int main(int argc, char** argv) {
    // --started PORT SECONDS: only the 16 started reads in flight from one
    // thread, against a server of the caller's (the kits' figures compare
    // with this one, against the same server).
    if (argc == 4 && std::strcmp(argv[1], "--started") == 0) {
        std::int32_t session = Tavrix_Open("127.0.0.1", std::atoi(argv[2]), 0, nullptr);
        if (session < 0) return 1;
        std::printf("%.0f\n", StartedInFlight(session, std::atof(argv[3]), 0));
        Tavrix_Close(session);
        return 0;
    }
    double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    std::printf("\nsession build (libtavrix-session.so)\n%-44s %20s %20s %7s\n", "measure", "value",
                "floor", "ratio");
    {
        Peer blocking(false);
        RoundTripOfOneSession(blocking, 20000);
        OneBlockBackToBack(blocking, 2000);
        Throughput(blocking, seconds);
        StartedRequests(blocking, seconds, 20000);
        LargeReads(blocking, seconds);
    }
    {
        Peer busy(true);
        RoundTripOfOneSession(busy, 20000);
        Throughput(busy, seconds);
        StartedRequests(busy, seconds, 20000);
    }
    Peer blocking(false);
    ThousandSessions(blocking);
    Flood(blocking, 100000, 0);
    Flood(blocking, 100000, 30000);
    Flood(blocking, 100000, 1 << 20);
    Allocations(blocking);
    return 0;
}

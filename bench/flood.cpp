/*
 * Measures how the threaded build copes while a paced sender floods its port. MeasureFlood starts
 * the sender, takes the processor time of one second with the peer resting, then wakes the peer
 * and times registrations while the flood goes on. The sender shares its count and its own
 * processor time through atomics, so that its cost can be taken out of the process total.
 */
#include "flood.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace bench {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A request answered later than this was sent again first (the library
// resends after 1000 ms).
constexpr double FIRST_SEND_MS = 1000.0;

// Covers all threads of the process, the flood sender and the peer included.
double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

} // namespace

FloodSender::FloodSender(std::uint32_t sourceAddress, std::uint16_t port, int perSecond,
                         std::vector<std::uint8_t> datagram)
    : port_(port), perSecond_(perSecond), datagram_(std::move(datagram)) {
    socket_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(sourceAddress);
    // The thread starts only on a bound socket, which is how Running tells whether the flood
    // exists.
    if (socket_ >= 0 && bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0)
        thread_ = std::thread([this] { Run(); });
}

FloodSender::~FloodSender() {
    stop_ = true;
    // There is no thread to join when binding failed, but the socket may still need closing.
    if (thread_.joinable()) thread_.join();
    if (socket_ >= 0) close(socket_);
}

void FloodSender::Run() {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto start = SteadyClock::now();
    while (!stop_) {
        double elapsed = std::chrono::duration<double>(SteadyClock::now() - start).count();
        // Sends what is due by now: at 5000 per second, 10.2 ms after the start, 51 are due, and
        // with 48 sent three follow. A refused send ends the burst, and the shortfall is made up
        // on later turns.
        while (sent_ < static_cast<long long>(elapsed * perSecond_) &&
               sendto(socket_, datagram_.data(), datagram_.size(), 0,
                      reinterpret_cast<sockaddr*>(&to),
                      sizeof to) == static_cast<ssize_t>(datagram_.size()))
            ++sent_;
        timespec own{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &own);
        // Published on each turn, because the thread's clock is read from inside the thread.
        cpuNanoseconds_ = own.tv_sec * 1000000000LL + own.tv_nsec;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

double CpuPerSecond() {
    double start = ProcessCpuSeconds();
    auto wallStart = SteadyClock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double wall = std::chrono::duration<double>(SteadyClock::now() - wallStart).count();
    // Divides by the time that really passed, as the sleep may last longer than a second.
    return (ProcessCpuSeconds() - start) / wall;
}

long long ReceiveBufferDrops(std::uint16_t port) {
    std::ifstream table("/proc/net/udp");
    char local[32];
    // The table lists addresses and ports in upper-case hexadecimal: port 30000 is looked for as
    // "00000000:7530".
    std::snprintf(local, sizeof local, "00000000:%04X", port);
    std::string line;
    std::getline(table, line); // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, field, last;
        fields >> slot >> address;
        if (address != local) continue;
        while (fields >> field)
            last = field;
        return std::stoll(last); // the last column: drops
    }
    return -1;
}

FloodFigures MeasureFlood(Library& threaded, BenchPeer& peer, std::uint32_t sourceAddress,
                          std::uint16_t port, int perSecond, std::vector<std::uint8_t> datagram,
                          int requests) {
    FloodFigures figures{};
    // Sends from here until the function returns, so the registrations below also meet the flood.
    FloodSender flood(sourceAddress, port, perSecond, std::move(datagram));
    if (!flood.Running()) return figures;
    peer.Rest(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // a backlog builds up
    // Starting values, so that the sending of the first 100 ms is not counted.
    double sender = flood.CpuSeconds();
    long long sent = flood.Sent();
    auto start = SteadyClock::now();
    double process = CpuPerSecond();
    double wall = std::chrono::duration<double>(SteadyClock::now() - start).count();
    figures.sentPerSecond = (flood.Sent() - sent) / wall;
    // If the process used 0.80 s per second and the sender 0.55 s of it, 0.25 remain.
    figures.cpuPerSecond = process - (flood.CpuSeconds() - sender) / wall;
    peer.Rest(false);
    // A resting peer sleeps in steps of 5 ms; this gives it time to be polling before the first
    // request.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    // The system's count is cumulative, so only the difference over the registrations is kept.
    long long dropsBefore = ReceiveBufferDrops(port);
    figures.requests = requests;
    for (int i = 0; i < requests; ++i) {
        auto before = SteadyClock::now();
        std::int32_t result = threaded.reg(1);
        double took =
            std::chrono::duration<double, std::milli>(SteadyClock::now() - before).count();
        // Failure is tested first, since a failed call is slow too and would otherwise pass for a
        // resent one.
        if (result != 1)
            ++figures.failed;
        else if (took < FIRST_SEND_MS)
            ++figures.firstSend;
        else
            ++figures.resent;
        figures.slowestMs = std::max(figures.slowestMs, took);
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // spread over the flood
    }
    figures.bufferDrops = ReceiveBufferDrops(port) - dropsBefore;
    return figures;
}

} // namespace bench

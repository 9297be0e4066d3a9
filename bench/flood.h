// Floods aimed at the threaded build's port while it is asked to register:
// datagrams from another address (127.0.0.2), or junk from the peer's own
// address that the library drops. Linux only, like the rest of bench/.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "bench_peer.h"
#include "library.h"

namespace bench {

// A sender bound to `sourceAddress` (host byte order, port 0) that aims
// `datagram` at 127.0.0.1:`port`, `perSecond` of them paced against its
// start, until destroyed; it keeps count of its own processor time.
class FloodSender {
  public:
    FloodSender(std::uint32_t sourceAddress, std::uint16_t port, int perSecond,
                std::vector<std::uint8_t> datagram);
    ~FloodSender();
    FloodSender(const FloodSender&) = delete;
    FloodSender& operator=(const FloodSender&) = delete;
    bool Running() const { return thread_.joinable(); }
    long long Sent() const { return sent_; }
    double CpuSeconds() const { return cpuNanoseconds_ / 1e9; }

  private:
    void Run();
    std::uint16_t port_;
    int perSecond_;
    std::vector<std::uint8_t> datagram_;
    int socket_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<long long> sent_{0};
    std::atomic<long long> cpuNanoseconds_{0};
    std::thread thread_;
};

struct FloodFigures {
    double sentPerSecond;
    double cpuPerSecond; // the process less the sender, the peer resting
    int requests;
    int firstSend; // answered before the first resend was due
    int resent;    // answered after one or two resends
    int failed;    // -1 after three sends
    double slowestMs;
    long long bufferDrops; // datagrams the system dropped at the full receive buffer
};

// Floods the threaded build's endpoint on `port` from `sourceAddress` with
// `datagram` at `perSecond`: its processor time over one second with the
// peer resting, then `requests` registrations spread over the flood.
FloodFigures MeasureFlood(Library& threaded, BenchPeer& peer, std::uint32_t sourceAddress,
                          std::uint16_t port, int perSecond, std::vector<std::uint8_t> datagram,
                          int requests);

// The process's processor time per second of wall time over one second.
double CpuPerSecond();

// Datagrams the system has dropped at the receive buffer of the UDP socket
// bound to 0.0.0.0:`port` (/proc/net/udp); -1 when it is not found.
long long ReceiveBufferDrops(std::uint16_t port);

} // namespace bench

// The peer of the benchmarks: a server on 127.0.0.1 that answers every
// registration, read and write at once from a thread that polls its socket
// without pause (so that it adds as little as it can to each round trip),
// and pushes bursts of data messages on request. Plus the raw non-blocking
// UDP client that gives every floor.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace bench {

class BenchPeer {
  public:
    BenchPeer();
    ~BenchPeer();
    std::uint16_t Port() const { return port_; }
    // A resting peer sleeps instead of polling, so that it costs no CPU.
    void Rest(bool resting) { resting_ = resting; }
    // Sends `count` data messages of `dataBytes` each to 127.0.0.1:`port` as
    // fast as the socket takes them; each carries its number in its first 4
    // data bytes.
    void Burst(std::uint16_t port, int count, int dataBytes);
    // The source port of the latest data message received: how the peer
    // learns a library's local port.
    std::uint16_t LastDataPort() const { return lastDataPort_; }
    void ForgetDataPort() { lastDataPort_ = 0; }

  private:
    void Serve();
    int socket_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> resting_{false};
    std::atomic<std::uint16_t> lastDataPort_{0};
    std::thread thread_;
};

// A bare non-blocking UDP socket on 127.0.0.1 talking to the peer.
class RawClient {
  public:
    explicit RawClient(std::uint16_t peerPort);
    ~RawClient();
    // Sends `length` bytes and polls until a datagram comes back.
    void RoundTrip(const std::uint8_t* request, int length);
    // One receive that finds nothing waiting; returns its result (-1).
    long EmptyReceive();

  private:
    int socket_ = -1;
    std::uint16_t peerPort_;
    std::uint8_t buffer_[8000];
};

// The local port of a socket, for pushing to a library's endpoint.
std::uint16_t PortOfSocket(int socket);

} // namespace bench

// A scripted UDP peer on a loopback address for tests (IPv4, or IPv6's ::1):
// binds port 0 (or the port it is given), records
// every datagram it receives with the time it arrived, answers through a
// responder the test sets, and pushes datagrams on cue.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform.h"

namespace tavrix::test {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

struct Datagram {
    Bytes bytes;
    Clock::time_point at;
    std::uint16_t sourcePort;
    platform::SocketAddress source; // its port is sourcePort
};

// What a test reads of the peer (Received, Count, WaitForCount) waits for the
// responder of every datagram it includes to have returned: a responder that
// holds references into a test body's frame then never runs past the moment
// the test has seen the datagram that ends it.
class ScriptedPeer {
  public:
    // Called on the peer's own thread for every datagram received, after the
    // datagram is recorded. It may read the peer too.
    using Responder = std::function<void(const Datagram&, ScriptedPeer&)>;

    // `address` is a dotted quad or "::1"; the peer aborts the test program
    // when it cannot bind it (see Ipv6LoopbackWorks).
    explicit ScriptedPeer(const char* address = "127.0.0.1", std::uint16_t port = 0);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    std::uint16_t Port() const { return port_; }
    const char* Address() const { return addressText_; }

    void SetResponder(Responder responder);

    // Sends `bytes` as one datagram from this peer to the loopback address of
    // its family (127.0.0.1, or ::1), port `port`.
    void SendTo(std::uint16_t port, const Bytes& bytes);
    // Answers `request` at its source port.
    void Reply(const Datagram& request, const Bytes& bytes) { SendTo(request.sourcePort, bytes); }

    std::vector<Datagram> Received() const;
    std::size_t Count() const;
    // Waits until at least `count` datagrams have arrived; false on timeout.
    bool WaitForCount(std::size_t count, std::chrono::milliseconds timeout) const;

  private:
    void Run();
    // With mutex_ held: waits (boundedly) until no responder runs, unless
    // called from the responder itself.
    void AwaitResponder(std::unique_lock<std::mutex>& hold) const;

    const char* addressText_;
    platform::SocketAddress loopback_; // where SendTo sends
    platform::SocketHandle socket_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<Datagram> received_;
    bool responding_ = false; // a responder runs for the last datagram recorded
    Responder responder_;
    std::thread thread_;
};

// The local port of an endpoint handle.
std::uint16_t LocalPortOf(std::int32_t endpoint);

// A port that was free a moment ago, for calls that must name one; it lies
// below the range the system hands out for port 0.
std::uint16_t FreePort();

// True when a datagram sent from a socket bound to 127.0.0.2 arrives with
// that source address. Wine sends such datagrams from 127.0.0.1, so tests of
// the source-address filter skip there:
//   if (!ForeignSourceIsSeen()) GTEST_SKIP() << FOREIGN_SOURCE_UNSEEN;
bool ForeignSourceIsSeen();
inline constexpr const char* FOREIGN_SOURCE_UNSEEN =
    "this system sends datagrams of a socket bound to 127.0.0.2 from 127.0.0.1 (wine does), "
    "so no foreign source address can be made";

// The address of a peer's text: a dotted quad, or "::1" (anything else aborts).
platform::SocketAddress LoopbackAddress(const char* text, std::uint16_t port);

// True when an IPv6 socket can be bound to ::1 and a datagram sent there
// arrives. Tests of IPv6 skip where it cannot:
//   if (!Ipv6LoopbackWorks()) GTEST_SKIP() << IPV6_LOOPBACK_MISSING;
bool Ipv6LoopbackWorks();
inline constexpr const char* IPV6_LOOPBACK_MISSING =
    "this system has no IPv6 loopback: an IPv6 socket cannot bind ::1 and take a datagram sent "
    "there";

// Bytes from a list of values, e.g. B({7, 1}).
inline Bytes B(std::initializer_list<int> values) {
    Bytes bytes;
    for (int v : values)
        bytes.push_back(static_cast<std::uint8_t>(v));
    return bytes;
}

// `count` bytes counting up from `first`, wrapping at 256.
Bytes Pattern(std::size_t count, std::uint8_t first = 0);

// Concatenation.
Bytes operator+(Bytes a, const Bytes& b);

inline double MillisecondsBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

} // namespace tavrix::test

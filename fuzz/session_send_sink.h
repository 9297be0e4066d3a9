// Where a fuzzed session's sends go: a loopback socket of the fuzz target's
// own, standing for the server, which keeps every datagram that reaches it in
// the order sent; and the platform's send seam, which refuses the sends the
// input picks (as a firewall would) before they go out.
#pragma once

#include <cstdint>
#include <vector>

namespace tavrix::fuzz {

class SendSink {
  public:
    // Made with the first call, for the whole process; installs the seam.
    static SendSink& Get();

    std::uint16_t Port() const { return port_; }
    // From now on bit i of `mask` refuses the i-th send tried; sends past
    // the eighth go out.
    void RefuseByMask(std::uint8_t mask);
    // The datagrams that reached the socket since the last call, waiting
    // (a bounded time) for those the seam let through.
    std::vector<std::vector<std::uint8_t>> Take();
    // Asked by the seam before each send: true refuses it.
    bool NextSendRefused();

  private:
    SendSink();
    void Collect(bool waitForSent);

    std::int32_t socket_ = -1;
    std::uint16_t port_ = 0;
    std::uint8_t mask_ = 0;
    std::int32_t tried_ = 0;
    std::int32_t letThrough_ = 0; // sends the seam let go out since the last Take
    std::int32_t received_ = 0;   // ... and datagrams received since
    std::vector<std::vector<std::uint8_t>> arrived_;
};

} // namespace tavrix::fuzz

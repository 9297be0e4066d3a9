// Faults the server can inject to test hosts: dropping a share of the incoming
// datagrams, drawn from a seeded generator so that a run repeats exactly for
// the same seed and the same sequence of datagrams. (Delaying outgoing
// datagrams is done by the main loop.)
#pragma once

#include <cstdint>

namespace tavrix::server {

inline constexpr std::uint32_t PER_MILLION = 1000000;

class FaultInjector {
  public:
    FaultInjector(std::uint32_t dropPerMillion, std::uint64_t seed)
        : dropPerMillion_(dropPerMillion), state_(seed) {}

    // One draw per incoming datagram: true when it is to be dropped. Draws
    // even when nothing is dropped, so the sequence depends on the seed alone.
    bool DropNext();

  private:
    std::uint32_t dropPerMillion_;
    std::uint64_t state_;
};

} // namespace tavrix::server

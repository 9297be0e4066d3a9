#include "fault_injection.h"

namespace tavrix::server {

bool FaultInjector::DropNext() {
    // splitmix64: small, fast and well mixed even for seeds 0, 1, 2, ...
    state_ += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    return z % PER_MILLION < dropPerMillion_;
}

} // namespace tavrix::server

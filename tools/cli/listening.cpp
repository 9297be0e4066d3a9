#include "listening.h"

#include <algorithm>
#include <chrono>

namespace tavrix::tools {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The longest wait in one take: an interrupt is seen within it.
constexpr std::int32_t TAKE_WAIT_MS = 100;

} // namespace

int Listen_Run(const Output& out, std::uint16_t localPort, const PushedTaker& take,
               const std::atomic<bool>& interrupted) {
    const CliArguments& a = out.a;
    out.Listening(localPort);
    auto end = SteadyClock::now() + std::chrono::milliseconds(a.listenMs < 0 ? 0 : a.listenMs);
    std::uint32_t received = 0;
    while (!interrupted.load()) {
        if (a.listenCount != 0 && received >= a.listenCount) break;
        std::int32_t waitMs = TAKE_WAIT_MS;
        if (a.listenMs >= 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now())
                    .count();
            if (left <= 0) break;
            waitMs = static_cast<std::int32_t>(std::min<long long>(left, TAKE_WAIT_MS));
        }
        PushedMessage m;
        if (take(m, waitMs)) {
            ++received;
            out.Pushed(m);
        }
    }
    return out.ListenEnded(received);
}

} // namespace tavrix::tools

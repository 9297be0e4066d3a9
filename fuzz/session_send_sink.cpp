#include "session_send_sink.h"

#include <cstdlib>

#include "platform.h"
#include "test_seams.h"
#include "wire.h"

namespace tavrix::fuzz {
namespace {

// A datagram the seam let through that never comes was refused by the
// system after all (the session counts it so too): this bounds the wait.
constexpr std::int32_t ARRIVAL_WAIT_MS = 1000;
constexpr std::int32_t ARRIVAL_LOOK_MS = 10;

platform::SendFaultKind Verdict() {
    return SendSink::Get().NextSendRefused() ? platform::SendFaultKind::Refused
                                             : platform::SendFaultKind::None;
}

} // namespace

SendSink& SendSink::Get() {
    static SendSink sink;
    return sink;
}

SendSink::SendSink() {
    socket_ = platform::Socket_CreateUdp();
    constexpr std::uint8_t LOOPBACK[4] = {127, 0, 0, 1};
    if (socket_ == platform::INVALID_SOCKET_HANDLE ||
        platform::Socket_Bind(socket_, LOOPBACK, 0) != 0)
        std::abort();
    platform::Socket_SetNonBlocking(socket_);
    platform::Socket_SetBufferSizes(socket_, 1 << 20, 1 << 20);
    port_ = platform::Socket_LocalPort(socket_);
    platform::Socket_InjectSendFault(Verdict);
}

void SendSink::RefuseByMask(std::uint8_t mask) {
    mask_ = mask;
    tried_ = 0;
}

bool SendSink::NextSendRefused() {
    // What came so far is taken off first: the socket's buffer never holds
    // more than one send.
    Collect(false);
    bool refused = tried_ < 8 && (mask_ >> tried_ & 1) != 0;
    ++tried_;
    if (!refused) ++letThrough_;
    return refused;
}

void SendSink::Collect(bool waitForSent) {
    std::uint8_t buffer[MAX_DATAGRAM];
    std::int32_t waitedMs = 0;
    for (;;) {
        std::uint8_t source[4] = {};
        std::uint16_t sourcePort = 0;
        std::int32_t length =
            platform::Socket_ReceiveFrom(socket_, buffer, MAX_DATAGRAM, source, &sourcePort);
        if (length >= 0) {
            arrived_.emplace_back(buffer, buffer + length);
            ++received_;
            continue;
        }
        if (!waitForSent || received_ >= letThrough_ || waitedMs >= ARRIVAL_WAIT_MS) return;
        platform::Socket_WaitReadable(socket_, 0, ARRIVAL_LOOK_MS);
        waitedMs += ARRIVAL_LOOK_MS;
    }
}

std::vector<std::vector<std::uint8_t>> SendSink::Take() {
    Collect(true);
    std::vector<std::vector<std::uint8_t>> taken;
    taken.swap(arrived_);
    received_ = 0;
    letThrough_ = 0;
    return taken;
}

} // namespace tavrix::fuzz

// The peer of the stress test: answers every request after checking its
// layout byte for byte, now and then stays silent or sends a decoy answer
// first (a wrong echo, a registration result of 3), and pushes numbered,
// checksummed messages to the client's latest port. What it answers is a
// function of the request, so the client's threads can tell whether an
// answer was meant for them.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"

namespace tavrix::stress {

using Bytes = std::vector<std::uint8_t>;

// What the peer answers, and what the client sends, as functions of the
// request's BlockHeader (7 bytes: area, address, length) or length.
std::uint8_t ReadDataByte(const std::uint8_t header[7], std::uint32_t index);
std::uint8_t WriteDataByte(const std::uint8_t header[7], std::uint32_t index);
std::uint8_t WriteStatus(const std::uint8_t header[7]); // never 0
std::uint8_t TransDataByte(std::uint32_t length, std::uint32_t index);
inline std::int32_t RegisterResult(std::uint8_t registration) {
    return registration % 2 + 1;
}

// A pushed message as the client hands it out (no type byte): a data
// message's 2-byte length or a write's 7-byte header, then a 4-byte sequence
// number, filler, and a 4-byte checksum of everything before it. Returns the
// sequence number, or -1 for a message that is not whole.
std::int64_t PushedSequence(const std::uint8_t* payload, std::int32_t length);

class StressPeer {
  public:
    StressPeer();
    ~StressPeer();
    StressPeer(const StressPeer&) = delete;
    StressPeer& operator=(const StressPeer&) = delete;

    std::uint16_t Port() const { return port_; }
    void StartPushing() { pushing_ = true; }
    void StopPushing() { pushing_ = false; }

    std::int64_t Malformed() const { return malformed_.load(); }
    std::string FirstMalformed() const;
    std::int64_t Requests() const { return requests_.load(); }
    std::int64_t Pushed() const { return pushed_.load(); }

  private:
    void Serve();
    void Push();
    void Answer(const Bytes& request, std::uint16_t port);
    bool WellFormed(const Bytes& request) const;
    void Send(const Bytes& bytes, std::uint16_t port);
    void NoteMalformed(const Bytes& request);

    platform::SocketHandle socket_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> pushing_{false};
    std::atomic<std::uint16_t> clientPort_{0};
    std::atomic<std::int64_t> malformed_{0};
    std::atomic<std::int64_t> requests_{0};
    std::atomic<std::int64_t> pushed_{0};
    std::uint32_t decisions_ = 0; // the serving thread's own
    mutable std::mutex firstMalformedLock_;
    std::string firstMalformed_;
    std::thread server_;
    std::thread pusher_;
};

} // namespace tavrix::stress

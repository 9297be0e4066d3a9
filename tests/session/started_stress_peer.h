// The server of the started-request stress test: a reference server that
// drops some requests and answers some twice, and numbers every read answer
// (its first four bytes; the rest is the block's own ServerByte pattern), so
// that a read given an answer that was already on its way before the read
// began is told apart from one given its own.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <random>

#include "session_fixture.h"

namespace tavrix::test {

// Reads in this test are at least this long: the answer's number fits.
inline constexpr std::int32_t NUMBERED_READ_BYTES = 4;

class DroppingPeer {
  public:
    DroppingPeer(std::uint8_t id, unsigned seed) : server_(id), random_(seed) {
        server_.SetHook([this](const Datagram& d, ScriptedPeer& p) { return Answer(d, p); });
    }
    ~DroppingPeer() { server_.SetHook(nullptr); }

    std::uint16_t Port() const { return server_.Port(); }
    std::uint8_t Id() const { return server_.Id(); }
    // The number the next read answer will exceed.
    std::uint32_t LastNumber() const { return number_.load(); }
    // When the last copy of read answer `number` had gone out, and so had
    // reached the session's socket; false when that is no longer known.
    bool SentAt(std::uint32_t number, Clock::time_point& at) const {
        std::lock_guard<std::mutex> hold(sentLock_);
        const Sent& sent = sent_[number % sent_.size()];
        at = sent.at;
        return sent.number == number;
    }

    // True when an answer of registration result `result` (1 or 2) went out
    // at `since` or after: one a registration started at `since` may have
    // been given late, rather than one already on the socket.
    bool RegistrationSentSince(std::int32_t result, Clock::time_point since) const {
        std::lock_guard<std::mutex> hold(sentLock_);
        return registrationSent_[result - 1] >= since;
    }

    std::atomic<long long> dropped{0}, doubled{0};

  private:
    struct Sent {
        std::uint32_t number = 0;
        Clock::time_point at{};
    };

    // On the peer's thread, one request at a time.
    bool Answer(const Datagram& request, ScriptedPeer& peer) {
        const Bytes& bytes = request.bytes;
        std::uint32_t draw = random_() % 100;
        if (draw < 8) {
            ++dropped;
            return true;
        }
        Bytes answer;
        std::uint32_t number = 0;
        if (bytes.size() == 8 && bytes[0] == MSG_READ) {
            answer = ReferencePeer::ReadAnswer(server_.Id(), bytes);
            number = number_.load() + 1;
            for (std::int32_t i = 0;
                 i < NUMBERED_READ_BYTES && 8 + i < static_cast<std::int32_t>(answer.size()); ++i)
                answer[8 + i] = static_cast<std::uint8_t>(number >> (8 * i));
            number_.store(number);
        } else if (bytes.size() >= 8 && bytes[0] == MSG_WRITE) {
            answer.assign(bytes.begin(), bytes.begin() + BLOCK_HEAD_BYTES);
            answer[0] = MSG_WRITE_REPLY;
            answer.push_back(server_.Id());
        } else if (bytes.size() == 2 && bytes[0] == MSG_REGISTER) {
            answer = B({MSG_REGISTER_REPLY, 1 + (bytes[1] & 1)});
        } else {
            return true;
        }
        peer.Reply(request, answer);
        if (draw < 16) {
            // A network's copy, right behind the first.
            ++doubled;
            peer.Reply(request, answer);
        }
        std::lock_guard<std::mutex> hold(sentLock_);
        if (number != 0) sent_[number % sent_.size()] = Sent{number, Clock::now()};
        if (answer[0] == MSG_REGISTER_REPLY) registrationSent_[answer[1] - 1] = Clock::now();
        return true;
    }

    std::atomic<std::uint32_t> number_{0};
    mutable std::mutex sentLock_;
    std::array<Sent, 1 << 16> sent_{};
    std::array<Clock::time_point, 2> registrationSent_{}; // by result, 1 and 2
    ReferencePeer server_;
    std::mt19937 random_; // the peer's thread's alone
};

} // namespace tavrix::test

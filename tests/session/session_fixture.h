// Sessions against reference peers: a scripted peer that answers like a
// server whose memory holds a pattern of its own (so each answer shows which
// server gave it), and an open session that closes with its scope.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "scripted_peer.h"
#include "session_clock.h"
#include "tavrix_session.h"
#include "timing.h"
#include "wire.h"

namespace tavrix::test {

using namespace std::chrono_literals;

// The byte at `offset` of a read of peer `id` at `address`.
inline std::uint8_t ServerByte(std::uint8_t id, std::uint32_t address, std::uint32_t offset) {
    return static_cast<std::uint8_t>(id * 31 + address + offset);
}

// A reference server on a scripted peer: reads answer with ServerByte, writes
// with the status `id`, registrations with 1 for an even value and 2 for an
// odd one. While silent it answers nothing; `answerHook`, when set, decides
// instead for each request (true: answered by the hook).
class ReferencePeer {
  public:
    explicit ReferencePeer(std::uint8_t id, const char* address = "127.0.0.1")
        : id_(id), peer_(address) {
        peer_.SetResponder([this](const Datagram& d, ScriptedPeer& p) { Answer(d, p); });
    }

    std::uint16_t Port() const { return peer_.Port(); }
    ScriptedPeer& Peer() { return peer_; }
    std::uint8_t Id() const { return id_; }
    void SetSilent(bool silent) { silent_.store(silent); }
    // Called on the peer's thread with each request; true when it answered
    // (or chose not to), so the reference answer is not sent.
    void SetHook(std::function<bool(const Datagram&, ScriptedPeer&)> hook) {
        std::lock_guard<std::mutex> hold(hookLock_);
        hook_ = std::move(hook);
    }

    static Bytes ReadAnswer(std::uint8_t id, const Bytes& request) {
        Bytes answer(request.begin(), request.begin() + BLOCK_HEAD_BYTES);
        answer[0] = MSG_READ_REPLY;
        std::uint32_t address = Wire_Read32(request.data() + OFFSET_ADDRESS);
        std::uint16_t length = Wire_Read16(request.data() + OFFSET_LENGTH);
        for (std::uint32_t i = 0; i < length; ++i)
            answer.push_back(ServerByte(id, address, i));
        return answer;
    }

  private:
    void Answer(const Datagram& request, ScriptedPeer& peer) {
        {
            std::lock_guard<std::mutex> hold(hookLock_);
            if (hook_ && hook_(request, peer)) return;
        }
        if (silent_.load() || request.bytes.empty()) return;
        const Bytes& bytes = request.bytes;
        if (bytes[0] == MSG_READ && bytes.size() == 8) {
            peer.Reply(request, ReadAnswer(id_, bytes));
        } else if (bytes[0] == MSG_WRITE && bytes.size() >= 8) {
            Bytes answer(bytes.begin(), bytes.begin() + BLOCK_HEAD_BYTES);
            answer[0] = MSG_WRITE_REPLY;
            answer.push_back(id_);
            peer.Reply(request, answer);
        } else if (bytes[0] == MSG_REGISTER && bytes.size() == 2) {
            peer.Reply(request, B({MSG_REGISTER_REPLY, 1 + (bytes[1] & 1)}));
        }
    }

    std::uint8_t id_;
    std::atomic<bool> silent_{false};
    std::mutex hookLock_;
    std::function<bool(const Datagram&, ScriptedPeer&)> hook_;
    ScriptedPeer peer_; // last: its thread stops first
};

// An open session, closed at the end of its scope.
class OpenSession {
  public:
    explicit OpenSession(std::uint16_t port, const TavrixOptions* options = nullptr,
                         const char* address = "127.0.0.1")
        : handle_(Tavrix_Open(address, port, 0, options)) {}
    ~OpenSession() {
        if (handle_ > 0) Tavrix_Close(handle_);
    }
    OpenSession(const OpenSession&) = delete;
    OpenSession& operator=(const OpenSession&) = delete;

    std::int32_t Handle() const { return handle_; }
    operator std::int32_t() const { return handle_; }
    std::uint16_t LocalPort() const {
        return static_cast<std::uint16_t>(Tavrix_LocalPort(handle_));
    }
    // Closes now; the destructor then does nothing.
    std::int32_t Close() {
        std::int32_t result = Tavrix_Close(handle_);
        handle_ = -handle_;
        return result;
    }
    std::int32_t StaleHandle() const { return handle_ < 0 ? -handle_ : handle_; }

  private:
    std::int32_t handle_;
};

inline TavrixOptions Options() {
    TavrixOptions options{};
    options.size = sizeof options;
    return options;
}

inline TavrixLink LinkOf(std::int32_t session) {
    TavrixLink link{};
    link.size = sizeof link;
    Tavrix_Link(session, &link);
    return link;
}

// Waits until `done` holds, looking every 200 us, for at most `timeout`.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    auto deadline = Clock::now() + timeout * TAVRIX_TEST_TIME_SCALE;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(200us);
    }
    return true;
}

using Completions = std::map<std::int32_t, std::int32_t>; // number -> result

// Takes completions until `count` have come, waiting at most `bound` in all.
inline Completions TakeCompletions(std::int32_t session, std::size_t count,
                                   std::chrono::milliseconds bound = 5s) {
    Completions taken;
    auto deadline = Clock::now() + bound * TAVRIX_TEST_TIME_SCALE;
    while (taken.size() < count && Clock::now() < deadline) {
        std::int32_t numbers[8] = {};
        std::int32_t results[8] = {};
        std::int32_t got = Tavrix_TakeCompleted(session, numbers, results, 8, 100);
        EXPECT_GE(got, 0);
        for (std::int32_t i = 0; i < got; ++i)
            EXPECT_TRUE(taken.emplace(numbers[i], results[i]).second)
                << "request " << numbers[i] << " completed twice";
    }
    return taken;
}

// Every test leaves the process as it found it: no session open (so the
// library's threads have ended) and the real clock.
class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override { SessionClock_UseSource(nullptr); }
    void TearDown() override { SessionClock_UseSource(nullptr); }
};

// Sends `answer` to `request`'s source twice, as a network that duplicates
// datagrams does, after a link delay of `delay`. The delay is what the copies
// are measured against: the session's window for copies grows with the round
// trip it measures, and a slow run (a sanitizer, a loaded machine) may hold
// the peer's thread between the two sends for a millisecond or more.
inline void ReplyTwiceAfter(
    ScriptedPeer& peer, const Datagram& request, const Bytes& answer,
    std::chrono::milliseconds delay = std::chrono::milliseconds(static_cast<int>(Margin(5)))) {
    std::this_thread::sleep_for(delay);
    peer.Reply(request, answer);
    peer.Reply(request, answer);
}

// The first datagram a hook kept, waited for at most `bound`: from another
// thread than the test's (a caller waiting in the library), nothing else says
// when the hook has run. Empty bytes when it never came.
inline Datagram FirstKept(const std::vector<Datagram>& kept, std::mutex& lock,
                          std::chrono::milliseconds bound = 2s) {
    for (auto deadline = Clock::now() + bound;; std::this_thread::yield()) {
        std::lock_guard<std::mutex> hold(lock);
        if (!kept.empty()) return kept.front();
        if (Clock::now() >= deadline) return Datagram{};
    }
}

} // namespace tavrix::test

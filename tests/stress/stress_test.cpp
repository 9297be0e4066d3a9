// Many host threads call every export of the threaded build at once against
// a peer that answers, pushes, stays silent and sends decoys, while another
// thread keeps reconnecting and closing. Every result must lie in its
// documented set, every answer must be the one meant for its call, every
// request must reach the peer well formed, and the ring must hand out each
// pushed message at most once and whole.
//
// The test command runs it for 5 s on 12 host threads. TAVRIX_STRESS_SECONDS
// and TAVRIX_STRESS_THREADS (host threads, at least 6) set a longer run with
// more threads (tools/stress-campaign.sh).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fresh_threaded.h"
#include "stress_peer.h"
#include "tavrix.h"

using namespace tavrix::stress;
using Clock = std::chrono::steady_clock;

namespace {

// A positive whole number from the environment, or `fallback`.
std::int64_t FromEnvironment(const char* name, std::int64_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    char* end = nullptr;
    long long value = std::strtoll(text, &end, 10);
    // The whole text must be a number above 0: "10s" stops the parse at the s, and 0 or -3 fails
    // the range, so all three give the fallback.
    return *end == '\0' && value > 0 ? value : fallback;
}

std::chrono::seconds RunTime() {
    return std::chrono::seconds(FromEnvironment("TAVRIX_STRESS_SECONDS", 5));
}

// Host threads: a quarter take pushed messages, one reconnects, the rest call
// Mem_Reg, Mem_Read, Mem_Write and Mem_TransData in turn.
int HostThreads() {
    std::int64_t threads = FromEnvironment("TAVRIX_STRESS_THREADS", 12);
    // Six is the least that gives every role a thread: 6 / 4 = 1 receiver, 1 reconnecting thread
    // and 4 callers, one of each kind. The default 12 gives 3, 1 and 8.
    return threads < 6 ? 6 : threads > 256 ? 256 : static_cast<int>(threads);
}

// Gathers faults from the worker threads, which note a fault and carry on instead of ending the
// run. Each method takes the lock, so counts and texts can be read while workers are still adding
// to them.
class Findings {
  public:
    void Fault(const std::string& what) {
        std::lock_guard<std::mutex> hold(lock_);
        // Only the first 20 texts are kept, so that a fault on every call cannot fill memory; the
        // count goes on.
        if (faults_.size() < 20) faults_.push_back(what);
        ++count_;
    }
    int Count() {
        std::lock_guard<std::mutex> hold(lock_);
        return count_;
    }
    std::string Text() {
        std::lock_guard<std::mutex> hold(lock_);
        std::string all;
        for (const std::string& f : faults_)
            all += f + "\n";
        return all;
    }

  private:
    std::mutex lock_;
    std::vector<std::string> faults_;
    int count_ = 0;
};

// Outcomes of one kind of call, added to by several threads at once. A result noted as a fault
// raises calls alone, so the other three can sum to less than calls.
struct Tally {
    std::atomic<std::int64_t> calls{0};
    std::atomic<std::int64_t> answered{0}; // each checked against its own request
    std::atomic<std::int64_t> refused{0};
    std::atomic<std::int64_t> gaveUp{0};
};

// Holds the worker loops and what they share. The deadline is written before the first worker
// starts and only read after that, so it needs no lock; the counters are atomic, and the findings
// and the set of seen numbers have a lock each.
class ThreadedStress : public tavrix::test::FreshClient {
  protected:
    // Asked between calls, so a call under way at the deadline still runs to its end and the run
    // can last a little longer.
    bool Running() const { return Clock::now() < deadline_; }

    void Registrations(unsigned seed) {
        std::mt19937 random(seed);
        while (Running()) {
            auto value = static_cast<std::int32_t>(random());
            std::int32_t got = Mem_Reg(value);
            ++reg_.calls;
            if (got == 0)
                ++reg_.refused;
            else if (got == -1)
                ++reg_.gaveUp;
            else if (got == RegisterResult(static_cast<std::uint8_t>(value)))
                ++reg_.answered;
            else
                findings_.Fault("Mem_Reg(" + std::to_string(value) + ") gave " +
                                std::to_string(got));
        }
    }

    void Reads(unsigned seed) {
        std::mt19937 random(seed);
        const std::int32_t lengths[] = {0, 1, 7, 100, 1000, 4096, 7992};
        while (Running()) {
            std::int32_t length = random() % 4 == 0 ? static_cast<std::int32_t>(random() % 7993)
                                                    : lengths[random() % 7];
            // Each reading thread has its own area, from 200 upward, and with at most 48 such
            // threads none wraps past 255. Data meant for another thread's read therefore comes
            // from a different header.
            std::uint8_t area = static_cast<std::uint8_t>(seed);
            auto address = static_cast<std::int32_t>(random());
            // One byte more than asked for, filled with 0xEE, stands behind the data as a guard;
            // it also keeps the buffer non-empty at length 0.
            std::vector<std::uint8_t> destination(static_cast<std::size_t>(length) + 1, 0xEE);
            std::int32_t got = Mem_Read(area, address, length, destination.data());
            ++read_.calls;
            if (got == -1) {
                ++read_.gaveUp;
            } else if (got == 0) {
                ++read_.refused; // or a read of length 0 answered
            } else if (got != length) {
                findings_.Fault("Mem_Read of " + std::to_string(length) + " gave " +
                                std::to_string(got));
            } else {
                // Rebuilds the seven header bytes as the peer hashes them, low byte first: length
                // 1000 is 0x03E8 and gives 0xE8, 0x03. Another order would give another key and
                // make right answers look wrong.
                std::uint8_t header[7] = {area,
                                          static_cast<std::uint8_t>(address),
                                          static_cast<std::uint8_t>(address >> 8),
                                          static_cast<std::uint8_t>(address >> 16),
                                          static_cast<std::uint8_t>(address >> 24),
                                          static_cast<std::uint8_t>(length),
                                          static_cast<std::uint8_t>(length >> 8)};
                for (std::int32_t i = 0; i < length; ++i) {
                    if (destination[i] != ReadDataByte(header, static_cast<std::uint32_t>(i))) {
                        findings_.Fault("Mem_Read got data of another request at byte " +
                                        std::to_string(i));
                        // One fault per read is enough; a wrong answer could otherwise note one
                        // for each of up to 7992 bytes.
                        break;
                    }
                }
                if (destination[length] != 0xEE) findings_.Fault("Mem_Read wrote past its length");
                ++read_.answered;
            }
        }
    }

    void Writes(unsigned seed) {
        std::mt19937 random(seed);
        while (Running()) {
            // About a third of the writes carry no data, and the peer answers these with a status
            // too.
            std::int32_t length =
                random() % 3 == 0 ? 0 : static_cast<std::int32_t>(random() % 7993);
            std::uint8_t area = static_cast<std::uint8_t>(seed);
            auto address = static_cast<std::int32_t>(random());
            std::uint8_t header[7] = {area,
                                      static_cast<std::uint8_t>(address),
                                      static_cast<std::uint8_t>(address >> 8),
                                      static_cast<std::uint8_t>(address >> 16),
                                      static_cast<std::uint8_t>(address >> 24),
                                      static_cast<std::uint8_t>(length),
                                      static_cast<std::uint8_t>(length >> 8)};
            std::vector<std::uint8_t> source(static_cast<std::size_t>(length));
            // The peer recomputes the same bytes from the header it receives, so data of one write
            // under the header of another is found there.
            for (std::int32_t i = 0; i < length; ++i)
                source[i] = WriteDataByte(header, static_cast<std::uint32_t>(i));
            std::int32_t got = Mem_Write(area, source.data(), address, length);
            ++write_.calls;
            // Statuses run from 1 to 255, so 0 and -1 cannot be mistaken for an answer.
            if (got == 0)
                ++write_.refused;
            else if (got == -1)
                ++write_.gaveUp;
            else if (got == WriteStatus(header))
                ++write_.answered;
            else
                findings_.Fault("Mem_Write gave status " + std::to_string(got) +
                                " of another request");
        }
    }

    void TransData(unsigned seed) {
        std::mt19937 random(seed);
        while (Running()) {
            // One call in fifty or so is 7997 bytes, one past the largest length accepted; the
            // rest range from 0 to 7996.
            std::int32_t length =
                random() % 50 == 0 ? 7997 : static_cast<std::int32_t>(random() % 7997);
            std::vector<std::uint8_t> data(static_cast<std::size_t>(length));
            for (std::int32_t i = 0; i < length; ++i)
                data[i] = TransDataByte(static_cast<std::uint32_t>(length),
                                        static_cast<std::uint32_t>(i));
            std::int32_t got = Mem_TransData(data.data(), length);
            ++transDataCalls_;
            // Up to 7996 bytes either 1 or -1 will do, while 7997 must give 0 whether or not a
            // connection is open.
            bool valid = length <= 7996 ? (got == 1 || got == -1) : got == 0;
            if (!valid)
                findings_.Fault("Mem_TransData(" + std::to_string(length) + ") gave " +
                                std::to_string(got));
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    void Receives() {
        std::vector<std::uint8_t> destination(7999);
        while (Running()) {
            std::int32_t got = Mem_Receive(destination.data());
            ++receiveCalls_;
            if (got == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            // Tested before PushedSequence, which reads as many bytes as it is told and would run
            // past the buffer.
            if (got < 0 || got > 7999) {
                findings_.Fault("Mem_Receive gave " + std::to_string(got));
                continue;
            }
            std::int64_t sequence = PushedSequence(destination.data(), got);
            if (sequence < 0) {
                findings_.Fault("Mem_Receive handed out a torn message of " + std::to_string(got) +
                                " bytes");
                continue;
            }
            // One set serves all receivers, because a message handed out twice may reach two
            // different threads. Gaps and order are not checked.
            std::lock_guard<std::mutex> hold(seenLock_);
            if (!seen_.insert(sequence).second)
                findings_.Fault("Mem_Receive handed out message " + std::to_string(sequence) +
                                " twice");
        }
    }

    void Churn(std::uint16_t peerPort) {
        std::mt19937 random(7);
        while (Running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 300));
            // About half the rounds close first and leave the client closed for up to 19 ms or so;
            // the others connect without closing first.
            if (random() % 2 == 0) {
                Mem_Close();
                std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
            }
            std::int32_t got = Mem_Connect("127.0.0.1", peerPort, 0);
            if (got != 1) findings_.Fault("Mem_Connect gave " + std::to_string(got));
            ++connects_;
        }
    }

    StressPeer peer_;
    Clock::time_point deadline_;
    Findings findings_;
    Tally reg_, read_, write_;
    std::atomic<int> connects_{0};
    std::atomic<std::int64_t> transDataCalls_{0};
    std::atomic<std::int64_t> receiveCalls_{0};
    std::mutex seenLock_;
    std::set<std::int64_t> seen_;
};

TEST_F(ThreadedStress, EveryExportAtOnceAgainstAnUnreliablePeer) {
    ASSERT_EQ(Mem_Connect("127.0.0.1", peer_.Port(), 0), 1);
    // The peer still holds back until a first request has told it the client's port.
    peer_.StartPushing();
    deadline_ = Clock::now() + RunTime();

    const int hostThreads = HostThreads();
    const int receivers = hostThreads / 4;
    std::vector<std::thread> threads;
    for (int i = 0; i < hostThreads - receivers - 1; ++i) {
        // Callers 0 to 3 get n = 0, callers 4 to 7 get n = 1 and so on. With bases 100 apart and n
        // at most 47, no two callers share a seed.
        unsigned n = static_cast<unsigned>(i / 4);
        switch (i % 4) {
        case 0:
            threads.emplace_back([this, n] { Registrations(100 + n); });
            break;
        case 1:
            threads.emplace_back([this, n] { Reads(200 + n); });
            break;
        case 2:
            threads.emplace_back([this, n] { Writes(300 + n); });
            break;
        default:
            threads.emplace_back([this, n] { TransData(400 + n); });
            break;
        }
    }
    for (int i = 0; i < receivers; ++i)
        threads.emplace_back([this] { Receives(); });
    threads.emplace_back([this] { Churn(peer_.Port()); });
    // After the joins no worker touches the set or the counters, so the checks below read seen_
    // without its lock.
    for (std::thread& t : threads)
        t.join();
    peer_.StopPushing();

    EXPECT_EQ(findings_.Count(), 0) << findings_.Text();
    EXPECT_EQ(peer_.Malformed(), 0) << "first malformed request: " << peer_.FirstMalformed();
    // The run did what it is for: every kind was answered, refused while
    // another call of its kind waited, and the ring handed out messages.
    EXPECT_GT(reg_.answered.load(), 0);
    EXPECT_GT(read_.answered.load(), 0);
    EXPECT_GT(write_.answered.load(), 0);
    // Summed over the three kinds, since chance may leave one of them without a refusal.
    EXPECT_GT(read_.refused.load() + write_.refused.load() + reg_.refused.load(), 0);
    EXPECT_GT(seen_.size(), 0u);
    EXPECT_GT(connects_.load(), 0);
    // int64_t may be long or long long, so counts are cast to match %lld.
    auto n = [](const std::atomic<std::int64_t>& count) {
        return static_cast<long long>(count.load());
    };
    std::printf("stress: %d host threads for %lld s\n", hostThreads,
                static_cast<long long>(RunTime().count()));
    std::printf("stress: calls Mem_Reg %lld, Mem_Read %lld, Mem_Write %lld, Mem_TransData %lld, "
                "Mem_Receive %lld, Mem_Connect %d\n",
                n(reg_.calls), n(read_.calls), n(write_.calls), n(transDataCalls_),
                n(receiveCalls_), connects_.load());
    std::printf("stress: answers checked %lld (registration %lld, read %lld, write %lld); "
                "refused %lld %lld %lld; gave up %lld %lld %lld\n",
                n(reg_.answered) + n(read_.answered) + n(write_.answered), n(reg_.answered),
                n(read_.answered), n(write_.answered), n(reg_.refused), n(read_.refused),
                n(write_.refused), n(reg_.gaveUp), n(read_.gaveUp), n(write_.gaveUp));
    // Fewer messages checked than pushed does not fail the test, which asks only that at least one
    // arrived.
    std::printf("stress: ring messages checked %zu of %lld pushed; requests checked by the peer "
                "%lld, malformed %lld; faults %d\n",
                seen_.size(), static_cast<long long>(peer_.Pushed()),
                static_cast<long long>(peer_.Requests()), static_cast<long long>(peer_.Malformed()),
                findings_.Count());
}

} // namespace

// The window never overflows the session's own receive buffer: a full window
// of the largest reads, answered at once, fits the buffer a session sizes
// for it, and a smaller buffer holds requests back instead of losing their
// answers.
#include <fstream>
#include <sstream>

#include "session_fixture.h"

namespace tavrix::test {
namespace {

// Datagrams the system dropped at the socket bound to `port` for want of
// room (Linux: /proc/net/udp); -1 where it cannot tell.
long long SocketDrops(std::uint16_t port) {
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, field;
        fields >> slot >> local;
        if (std::stoul(local.substr(local.find(':') + 1), nullptr, 16) != port) continue;
        while (fields >> field) {
        }
        return std::stoll(field); // the last column
    }
    return -1;
}

// A peer that answers each read at once, or, with `burst`, holds the reads
// until `burst` of them are in and answers them all together; it notes the
// most reads that were out at once.
class BlockPeer {
  public:
    explicit BlockPeer(std::size_t burst) : burst_(burst) {
        server_.SetHook([this](const Datagram& d, ScriptedPeer& peer) {
            std::lock_guard<std::mutex> hold(lock_);
            held_.push_back(d);
            if (held_.size() > most_) most_ = held_.size();
            if (held_.size() >= burst_) {
                for (const Datagram& request : held_)
                    peer.Reply(request, ReferencePeer::ReadAnswer(1, request.bytes));
                held_.clear();
            }
            return true;
        });
    }
    std::uint16_t Port() { return server_.Port(); }
    std::size_t Count() { return server_.Peer().Count(); }
    std::size_t Most() {
        std::lock_guard<std::mutex> hold(lock_);
        return most_;
    }

  private:
    std::size_t burst_;
    std::mutex lock_;
    std::vector<Datagram> held_;
    std::size_t most_ = 0;
    ReferencePeer server_{1}; // last: its thread stops first
};

// Starts `count` reads of the largest block and takes them all.
std::int32_t ReadRound(std::int32_t session, std::int32_t count, std::vector<Bytes>& blocks) {
    std::int32_t answered = 0;
    for (std::int32_t i = 0; i < count; ++i)
        EXPECT_GT(Tavrix_StartRead(session, 1, static_cast<std::uint32_t>(i) * TAVRIX_MAX_BLOCK,
                                   TAVRIX_MAX_BLOCK, blocks[i].data(), 0),
                  0);
    for (std::int32_t taken = 0; taken < count;) {
        std::int32_t numbers[16], results[16];
        std::int32_t got = Tavrix_TakeCompleted(session, numbers, results, 16,
                                                static_cast<std::int32_t>(Margin(5000)));
        if (got <= 0) break;
        for (std::int32_t i = 0; i < got; ++i)
            answered += results[i] == TAVRIX_MAX_BLOCK;
        taken += got;
    }
    return answered;
}

using SessionAnswerRoom = SessionTest;

TEST_F(SessionAnswerRoom, AFullWindowOfTheLargestAnswersFitsTheDefaultBuffer) {
    constexpr std::int32_t WINDOW = TAVRIX_SESSION_SLOTS;
    constexpr int ROUNDS = 20;
    BlockPeer server(WINDOW);
    OpenSession session(server.Port());
    std::vector<Bytes> blocks(WINDOW, Bytes(TAVRIX_MAX_BLOCK));
    for (int round = 0; round < ROUNDS; ++round)
        ASSERT_EQ(ReadRound(session, WINDOW, blocks), WINDOW) << "round " << round;
    EXPECT_EQ(server.Count(), static_cast<std::size_t>(WINDOW * ROUNDS)) << "nothing resent";
    long long drops = SocketDrops(session.LocalPort());
    if (drops >= 0) {
        EXPECT_EQ(drops, 0) << "answers the socket had no room for";
    }
}

TEST_F(SessionAnswerRoom, ASmallBufferHoldsRequestsBackInsteadOfLosingAnswers) {
    BlockPeer server(1); // each read answered at once
    TavrixOptions options = Options();
    options.receiveBufferBytes = 30000;
    OpenSession session(server.Port(), &options);
    std::vector<Bytes> blocks(16, Bytes(TAVRIX_MAX_BLOCK));
    EXPECT_EQ(ReadRound(session, 16, blocks), 16);
    EXPECT_EQ(server.Count(), 16u) << "nothing resent";
    // 30000 asked is 60000 on Linux, where a full answer is charged 17 KiB:
    // three fit. (Elsewhere the system reports what it gives.)
    EXPECT_LE(server.Most(), 3u) << "more out than the buffer holds answers for";
    long long drops = SocketDrops(session.LocalPort());
    if (drops >= 0) {
        EXPECT_EQ(drops, 0);
    }
}

} // namespace
} // namespace tavrix::test
